#pragma once
// The platform layer of libKorviAX.
//
// Every piece of the library that needs the desktop (accessibility trust and
// elements, attribute reads and writes, synthetic keystrokes, event taps and
// run loops, keyboard layouts, the general pasteboard, running applications,
// the window list) talks to this one interface and to nothing else. A backend
// implements it: today the simulated desktop (platform/sim/), driven by a JSON
// fixture and by the krsim_ test-support exports; later a real Linux desktop
// backend behind the same calls.
//
// Rules every backend keeps, and every caller may rely on:
// - An attribute read succeeds only with error 0 (AxError::success); the value
//   is used only then, and only after a test of its kind (Value::kind()).
//   A successful read may still carry no value (ValueKind::none).
// - A write answered with error 0 has taken effect.
// - Ranges are (location, length) in UTF-16 code units of the element's value.
// - Element, event-tap and run-loop handles are reference counted; a backend
//   releases what they hold when the last copy goes away.
// - The pasteboard's change count grows with every change by anyone; an
//   unchanged count means unchanged contents.
// - Calls may come from any thread. Backends guard their own state; the
//   event-tap callback runs on the thread that runs the tap's run loop.
// - sleepFor is the only way library code waits for a fixed time, so a backend
//   can let time pass on a clock of its own.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvi::ax {

// Error codes of attribute requests. The numbers are the ones the host's
// platform reports, so diagnostic lines read the same everywhere.
enum class AxError : int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidElement = -25202,
  cannotComplete = -25204,  // also what a request that timed out answers
  attributeUnsupported = -25205,
  notImplemented = -25208,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
};

// ---- Value kinds -------------------------------------------------------------

struct Range {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const Range&) const = default;
};
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A number as the platform boxes it: integral numbers keep their integer value.
struct Number {
  double value = 0;
  bool integral = false;
};

// A colour in a named colour space ("sRGB", "gray", "displayP3", ...), with
// its components in that space and alpha last.
struct Color {
  std::string space;
  std::vector<double> components;
};

// Opaque position in an element's text; only the backend that made it reads
// its bytes.
struct TextMarker {
  std::string data;
  bool operator==(const TextMarker&) const = default;
};
struct TextMarkerRange {
  TextMarker start;
  TextMarker end;
};

class ElementHandle {
 public:
  virtual ~ElementHandle() = default;
};
// An accessibility element; empty means none.
struct Element {
  std::shared_ptr<ElementHandle> handle;
  explicit operator bool() const { return handle != nullptr; }
};

struct Value;

// Keys with values, in the order the platform gave them.
struct Dictionary {
  std::vector<std::string> keys;
  std::vector<Value> values;
  const Value* find(std::string_view key) const;
  void set(std::string key, Value value);
};

// Attributes of a run of characters of an attributed string.
struct AttributeRun {
  int64_t location = 0;  // UTF-16 code units
  int64_t length = 0;
  Dictionary attributes;
};
struct AttributedString {
  std::u16string text;
  std::vector<AttributeRun> runs;
  // Attributes in force at a UTF-16 index (empty when none).
  const Dictionary* attributesAt(int64_t index) const;
};

struct ValueList {
  std::vector<Value> items;
};

enum class ValueKind {
  none,
  string,
  attributedString,
  number,
  boolean,
  range,
  point,
  size,
  rect,
  element,
  textMarker,
  textMarkerRange,
  color,
  dictionary,
  list,
};

struct Value {
  std::variant<std::monostate, std::u16string, AttributedString, Number, bool, Range, Point, Size,
               Rect, Element, TextMarker, TextMarkerRange, Color, Dictionary, ValueList>
      data;

  Value() = default;
  // Values box implicitly, like the platform's; pointers never do (a string
  // literal must not become a boolean).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value> && !std::is_pointer_v<std::decay_t<T>>)
  Value(T v) : data(std::move(v)) {}  // NOLINT
  ValueKind kind() const { return static_cast<ValueKind>(data.index()); }
  template <class T>
  const T* as() const { return std::get_if<T>(&data); }
  // The characters of a string or of an attributed string; null for other kinds.
  const std::u16string* text() const;
};

struct AttributeResult {
  AxError error = AxError::failure;
  Value value;
  bool ok() const { return error == AxError::success; }
};

// ---- Synthetic input, event taps and run loops ----------------------------------

// Event flag bits the library sets and reads.
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagSecondaryFn = 0x800000;

enum class EventSourceState : int32_t { privateState = -1, combinedSession = 0, hidSystem = 1 };
enum class EventTapLocation : int32_t { hid = 0, session = 1, annotatedSession = 2 };

// One synthetic keyboard event, as created and then posted.
struct KeyboardEvent {
  EventSourceState source = EventSourceState::privateState;
  uint16_t keyCode = 0;
  bool keyDown = true;
  uint64_t flags = 0;
};

// Event types a tap sees.
inline constexpr uint32_t kEventLeftMouseDown = 1;
inline constexpr uint32_t kEventRightMouseDown = 3;
inline constexpr uint32_t kEventKeyDown = 10;
inline constexpr uint32_t kEventKeyUp = 11;
inline constexpr uint32_t kEventFlagsChanged = 12;
inline constexpr uint32_t kEventOtherMouseDown = 25;
inline constexpr uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFF;

struct TapEvent {
  uint32_t type = 0;
  int64_t keyCode = 0;     // keyboard events only
  int64_t autorepeat = 0;  // key-down only: non-zero for a repeat
  uint64_t flags = 0;
};

enum class TapVerdict { pass, swallow };
using TapCallback = std::function<TapVerdict(const TapEvent&)>;

class EventTap {
 public:
  virtual ~EventTap() = default;
};
class RunLoop {
 public:
  virtual ~RunLoop() = default;
};

// ---- Keyboard layouts ---------------------------------------------------------

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
};

enum class KeyAction : uint16_t { down = 0, up = 1, autoKey = 2, display = 3 };

// ---- Pasteboard -------------------------------------------------------------

inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";

struct PasteboardEntry {
  std::string type;
  std::string data;
};
// One item: its types in order, each with its data.
struct PasteboardItem {
  std::vector<PasteboardEntry> entries;
};

// ---- Applications and windows -------------------------------------------------

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
  int32_t pid = 0;
  std::optional<std::string> name;      // localized name
  std::optional<std::string> bundleId;  // bundle identifier
  ActivationPolicy policy = ActivationPolicy::regular;
  bool terminated = false;
};

inline constexpr uint32_t kWindowListOnScreenOnly = 1;
inline constexpr uint32_t kWindowListExcludeDesktopElements = 16;

struct WindowInfo {
  int32_t layer = 0;
  int32_t ownerPid = 0;
  Rect bounds;
  std::string ownerName;
  std::string title;
};

// ---- The interface -------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Accessibility trust. requestTrust never waits for the user; with prompt it
  // asks the system to show its permission dialog when not trusted.
  virtual bool isProcessTrusted() = 0;
  virtual bool requestTrust(bool prompt) = 0;

  // Elements. A request to an application that does not answer fails with
  // AxError::cannotComplete after the element's messaging time-out; an
  // element without one of its own uses the time-out last set on the
  // system-wide element, which is the process's default (0 restores the
  // backend's own default).
  virtual Element systemWideElement() = 0;
  virtual Element applicationElement(int32_t pid) = 0;
  virtual AxError setMessagingTimeout(const Element& element, float seconds) = 0;
  virtual std::optional<int32_t> elementPid(const Element& element) = 0;

  // Attributes.
  virtual AttributeResult copyAttribute(const Element& element, std::string_view name) = 0;
  virtual AttributeResult copyParameterizedAttribute(const Element& element,
                                                     std::string_view name,
                                                     const Value& parameter) = 0;
  virtual AxError setAttribute(const Element& element, std::string_view name,
                               const Value& value) = 0;

  // Colour conversion to sRGB: the components (red, green, blue, alpha), or
  // none when the colour cannot be converted.
  virtual std::optional<std::vector<double>> colorInSRGB(const Color& color) = 0;

  // Synthetic input. createKeyboardEvent answers none when the event cannot
  // be made; postKeyboardEvent delivers it as if typed, with exactly its flags.
  virtual std::optional<KeyboardEvent> createKeyboardEvent(EventSourceState source,
                                                           uint16_t keyCode, bool keyDown) = 0;
  virtual void postKeyboardEvent(EventTapLocation tap, const KeyboardEvent& event) = 0;

  // Event taps and run loops. createEventTap answers null when the system
  // refuses the tap; addEventTapToRunLoop answers false when its run-loop
  // source cannot be made. The callback runs on the thread running that loop.
  virtual std::shared_ptr<EventTap> createEventTap(uint64_t eventMask, TapCallback callback) = 0;
  // The key codes whose presses the tap must be able to swallow (the keys of
  // chord bindings). Desktops that cannot hold back every key decide only
  // about these; false when they cannot be reserved (another client holds
  // one), which makes the tap as good as refused.
  virtual bool setEventTapKeyInterest(const std::shared_ptr<EventTap>& tap,
                                      const std::vector<uint16_t>& keyCodes) = 0;
  virtual bool addEventTapToRunLoop(const std::shared_ptr<EventTap>& tap,
                                    const std::shared_ptr<RunLoop>& loop) = 0;
  virtual void removeEventTapFromRunLoop(const std::shared_ptr<EventTap>& tap,
                                         const std::shared_ptr<RunLoop>& loop) = 0;
  virtual void setEventTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled) = 0;
  virtual void invalidateEventTap(const std::shared_ptr<EventTap>& tap) = 0;
  // The calling thread's run loop (made on first use).
  virtual std::shared_ptr<RunLoop> currentRunLoop() = 0;
  // Runs the calling thread's run loop until stopRunLoop; a stop that arrives
  // before the loop runs ends the next run at once.
  virtual void runCurrentRunLoop() = 0;
  virtual void stopRunLoop(const std::shared_ptr<RunLoop>& loop) = 0;
  virtual void wakeUpRunLoop(const std::shared_ptr<RunLoop>& loop) = 0;
  // Whether the main thread's run loop is running (has a current mode).
  virtual bool mainRunLoopIsRunning() = 0;
  // Whether the caller runs on the main thread (the process's initial thread).
  virtual bool isMainThread() = 0;

  // Keyboard layouts: the current layout (null when its data is unavailable),
  // the physical keyboard type, and the characters a key types. translateKey
  // answers none when the translation fails; deadKeyState carries dead keys
  // between calls.
  virtual std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() = 0;
  virtual uint32_t keyboardType() = 0;
  virtual std::optional<std::u16string> translateKey(const KeyboardLayout& layout,
                                                     uint16_t keyCode, KeyAction action,
                                                     uint32_t modifierKeyState,
                                                     uint32_t keyboardType,
                                                     uint32_t& deadKeyState,
                                                     size_t maxLength) = 0;

  // The general pasteboard.
  virtual int64_t pasteboardChangeCount() = 0;
  virtual size_t pasteboardItemCount() = 0;
  virtual std::vector<std::string> pasteboardItemTypes(size_t item) = 0;
  // The data of one type of one item; none when the type has no data.
  virtual std::optional<std::string> pasteboardItemData(size_t item, std::string_view type) = 0;
  // The plain-text string of the pasteboard, if any.
  virtual std::optional<std::string> pasteboardString() = 0;
  // Clears the contents; returns the new change count.
  virtual int64_t clearPasteboard() = 0;
  // (Another application may change the contents between any two of these
  // calls; the library reads the change count around a snapshot to notice.)
  // Writes the items in one call; false when the pasteboard refused them.
  virtual bool writePasteboardItems(const std::vector<PasteboardItem>& items) = 0;
  // Sets the plain-text string directly; false when refused.
  virtual bool setPasteboardString(std::string_view text) = 0;

  // Workspace and running applications.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  virtual std::optional<RunningApplication> runningApplication(int32_t pid) = 0;
  // Running applications with that bundle identifier, in the platform's order.
  virtual std::vector<RunningApplication> runningApplications(std::string_view bundleId) = 0;
  // Asks the application to come to the front (no options); its answer.
  virtual bool activateApplication(int32_t pid) = 0;
  // The window list, front to back.
  virtual std::vector<WindowInfo> windowList(uint32_t options) = 0;

  // Waits for a fixed time (the library's only kind of wait).
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The process-wide backend, chosen at first use: the simulated desktop when
// KORVI_AX_SIM is set (even empty); else the Linux desktop (X11 and AT-SPI2)
// when the display and the accessibility bus answer; else the empty,
// untrusted simulated desktop.
Platform& platform();

}  // namespace korvi::ax
