#pragma once
// Inner state of the simulated desktop, shared by its source files.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_desktop.h"

namespace korvi::ax::sim {

using Json = nlohmann::json;

// Monospaced layout of a live text element, and the faulty answers some
// applications give (see docs/ax-sim.md, "layout").
struct TextLayout {
  double originX = 0, originY = 0;
  double charWidth = 8, lineHeight = 16;
  bool zeroOrigin = false;           // every rectangle answered at (0, 0)
  bool zeroHeight = false;           // every rectangle answered with height 0
  double tallHeight = 0;             // > 0: character rectangles answered this tall
  bool emptyRangeOneLineUp = false;  // empty ranges answered one line too high
  bool noRangeBounds = false;        // "AXBoundsForRange" unsupported
  bool lineBreakSpansLines = false;  // a line break's bounds cover its line and the next
};

struct SimElementHandle : ElementHandle {
  enum class Kind { systemWide, application, node };
  Kind kind = Kind::node;
  int32_t pid = 0;          // application elements
  std::string id;           // elements: the fixture's id
  uint64_t generation = 0;  // 0 in fixture values: stamped when read
  float timeout = 0;        // messaging time-out in seconds, 0 for the default
};

// One element, an application element or the system-wide element.
struct SimNode {
  std::string id;
  std::optional<int32_t> pid;
  std::string parent;  // id of the "AXParent" element, "" for none
  std::map<std::string, Value, std::less<>> attributes;
  std::map<std::string, AxError, std::less<>> errors;
  std::map<std::string, Value, std::less<>> parameterized;
  std::map<std::string, AxError, std::less<>> parameterizedErrors;
  std::set<std::string, std::less<>> settable;
  std::map<std::string, AxError, std::less<>> writeErrors;
  // Live text.
  bool live = false;
  std::u16string value;
  Range selection;
  bool markers = false;  // answers text markers
  TextLayout layout;
  std::vector<AttributeRun> runs;  // attributes of the characters
};

struct SimApp {
  RunningApplication info;
  bool responds = true;     // false: every request to its elements times out
  bool activates = true;    // what an activation request answers
  bool pastes = true;       // Command+V pastes into its focused field
  bool copies = true;       // Command+C copies its focused field's selection
  int64_t copyDelayMs = 0;  // time before a copy lands on the pasteboard
  std::string focused;      // id of its focused element
  std::string focusedWindow;
  SimNode node;  // the application element
};

struct SimWindow {
  WindowInfo info;
  bool onScreen = true;
  bool desktopElement = false;
};

struct SimPasteboardEntry {
  std::string type;
  std::optional<std::string> data;  // none: the type is listed without data
};
struct SimPasteboardItem {
  std::vector<SimPasteboardEntry> entries;
};

struct PostedKey {
  KeyboardEvent event;
  EventTapLocation tap = EventTapLocation::hid;
};

struct SimRunLoop : RunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopRequested = false;
  bool running = false;
};

struct SimTap : EventTap {
  uint64_t mask = 0;
  TapCallback callback;
  bool enabled = false;
  bool invalidated = false;
  std::weak_ptr<SimRunLoop> loop;
  std::vector<uint16_t> keyInterest;  // as the key monitor last named them
};

struct Fixture {
  bool trusted = false;
  bool trustOnPrompt = false;
  bool mainRunLoopRunning = true;
  bool realTime = false;
  std::optional<int32_t> frontmost;           // workspace's frontmost pid
  std::optional<int32_t> focusedApplication;  // "AXFocusedApplication"; default frontmost
  std::vector<SimApp> apps;
  std::vector<SimWindow> windows;
  std::vector<SimNode> nodes;
  std::map<std::string, size_t, std::less<>> nodeIndex;
  SimNode systemWide;
  std::vector<SimPasteboardItem> pasteboard;
  int64_t changeCount = 1;
  // Changes another application makes at a time on the desktop's clock.
  std::vector<std::pair<int64_t, std::vector<SimPasteboardItem>>> scheduledPasteboards;
  // Changes another application makes right after the n-th read of item data.
  std::vector<std::pair<int64_t, std::vector<SimPasteboardItem>>> pasteboardsAfterReads;
  bool refuseItemWrites = false;
  bool refuseStringWrites = false;
  std::string keyboardLayout = "us";  // "us", "fr" or "" (no layout data)
  uint32_t keyboardType = 40;
  bool refuseEvents = false;
  int64_t eventBudget = -1;  // events that can still be made; -1 unlimited
  bool refuseTap = false;
  bool refuseTapSource = false;
  int64_t tapCreateDelayMs = 0;  // real time a tap takes to be created
  int64_t tapRemoveDelayMs = 0;  // real time a tap takes to leave its run loop
};

struct SimDesktop::State {
  std::mutex mutex;
  Fixture fx;
  uint64_t generation = 1;  // elements of an earlier fixture become invalid
  std::string lastError;
  // Record.
  int64_t trustPrompts = 0;
  int64_t clockMs = 0;
  float globalTimeout = 0;         // set on the system-wide element; 0 for the default
  int64_t pasteboardDataReads = 0;
  std::deque<PostedKey> keys;
  int64_t keyCount = 0;
  std::deque<Json> activations;
  std::deque<Json> writes;
  std::vector<std::pair<int64_t, std::function<void()>>> pending;  // due time, effect
  std::vector<std::shared_ptr<SimTap>> taps;
};

// Fixture parsing (sim_fixture.cpp). Throw std::runtime_error on bad input.
Fixture parseFixture(const Json& root);
std::vector<SimPasteboardItem> parsePasteboardItems(const Json& items);
Value valueFromJson(const Json& j);
Json valueToJson(const Value& v);
Json pasteboardToJson(const std::vector<SimPasteboardItem>& items);

// Keyboard layouts (sim_keyboard.cpp): the unshifted characters of a key, ""
// for none.
std::u16string layoutCharacters(std::string_view layout, uint16_t keyCode);

}  // namespace korvi::ax::sim
