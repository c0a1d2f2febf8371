#pragma once
// The simulated desktop: a complete backend of the platform layer that lives
// in memory, described by a JSON fixture (format: docs/ax-sim.md) and driven
// by the krsim_ test-support exports.
//
// It holds running applications, the frontmost one, trust, the window list,
// elements with static attributes, failing reads and refusing writes, live
// text fields (value, selection, a monospaced text layout answering bounds for
// ranges and text markers, with the faulty answers some applications give),
// the pasteboard with its change count, US and French keyboard layouts, event
// taps serviced by per-thread run loops, a record of posted keystrokes and a
// clock of its own for fixed waits.
//
// Posted keystrokes act on the frontmost application as a real one would:
// Command+V pastes the pasteboard's text into its focused field, Command+C
// copies the field's selection (after the application's copy delay), Delete
// removes the selection or the character before the caret.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvi::ax::sim {

class SimDesktop final : public Platform {
 public:
  SimDesktop();
  ~SimDesktop() override;

  // Test support. Each returns false with a message in error on bad input and
  // then leaves the desktop as it was.
  bool load(std::string_view fixtureJson, std::string& error);
  bool loadFile(const std::string& path, std::string& error);
  // Replaces the pasteboard's items as another application would (the change
  // count grows). itemsJson: an array of items in the fixture's form.
  bool setPasteboard(std::string_view itemsJson, std::string& error);
  void setTrusted(bool trusted);
  // Delivers an event to the newest enabled event tap through its run loop.
  // 1 swallowed, 0 passed, -1 no enabled tap, -2 the tap's thread did not
  // answer within the wait.
  int32_t injectEvent(const TapEvent& event, std::chrono::milliseconds wait);
  // Disables the newest enabled tap as the system does (by time-out or by user
  // input) and tells its callback; same results as injectEvent.
  int32_t reportTapDisabled(bool byTimeout, std::chrono::milliseconds wait);
  // The current state as compact JSON.
  std::string dump();
  std::string lastError();
  void setLastError(std::string error);

  // Platform.
  bool isProcessTrusted() override;
  bool requestTrust(bool prompt) override;
  Element systemWideElement() override;
  Element applicationElement(int32_t pid) override;
  AxError setMessagingTimeout(const Element& element, float seconds) override;
  std::optional<int32_t> elementPid(const Element& element) override;
  AttributeResult copyAttribute(const Element& element, std::string_view name) override;
  AttributeResult copyParameterizedAttribute(const Element& element, std::string_view name,
                                             const Value& parameter) override;
  AxError setAttribute(const Element& element, std::string_view name, const Value& value) override;
  std::optional<std::vector<double>> colorInSRGB(const Color& color) override;
  std::optional<KeyboardEvent> createKeyboardEvent(EventSourceState source, uint16_t keyCode,
                                                   bool keyDown) override;
  void postKeyboardEvent(EventTapLocation tap, const KeyboardEvent& event) override;
  std::shared_ptr<EventTap> createEventTap(uint64_t eventMask, TapCallback callback) override;
  bool setEventTapKeyInterest(const std::shared_ptr<EventTap>& tap, const std::vector<uint16_t>& keyCodes) override;
  bool addEventTapToRunLoop(const std::shared_ptr<EventTap>& tap,
                            const std::shared_ptr<RunLoop>& loop) override;
  void removeEventTapFromRunLoop(const std::shared_ptr<EventTap>& tap,
                                 const std::shared_ptr<RunLoop>& loop) override;
  void setEventTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled) override;
  void invalidateEventTap(const std::shared_ptr<EventTap>& tap) override;
  std::shared_ptr<RunLoop> currentRunLoop() override;
  void runCurrentRunLoop() override;
  void stopRunLoop(const std::shared_ptr<RunLoop>& loop) override;
  void wakeUpRunLoop(const std::shared_ptr<RunLoop>& loop) override;
  bool mainRunLoopIsRunning() override;
  bool isMainThread() override;
  std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override;
  uint32_t keyboardType() override;
  std::optional<std::u16string> translateKey(const KeyboardLayout& layout, uint16_t keyCode,
                                             KeyAction action, uint32_t modifierKeyState,
                                             uint32_t keyboardType, uint32_t& deadKeyState,
                                             size_t maxLength) override;
  int64_t pasteboardChangeCount() override;
  size_t pasteboardItemCount() override;
  std::vector<std::string> pasteboardItemTypes(size_t item) override;
  std::optional<std::string> pasteboardItemData(size_t item, std::string_view type) override;
  std::optional<std::string> pasteboardString() override;
  int64_t clearPasteboard() override;
  bool writePasteboardItems(const std::vector<PasteboardItem>& items) override;
  bool setPasteboardString(std::string_view text) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(int32_t pid) override;
  std::vector<RunningApplication> runningApplications(std::string_view bundleId) override;
  bool activateApplication(int32_t pid) override;
  std::vector<WindowInfo> windowList(uint32_t options) override;
  void sleepFor(std::chrono::milliseconds duration) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The process-wide simulated desktop. At first use it loads the fixture file
// named by KORVI_AX_SIM; without one (or when it cannot be loaded, see
// lastError) the desktop is empty and untrusted.
SimDesktop& simDesktop();

}  // namespace korvi::ax::sim
