#pragma once
// Event taps and run loops of the X11 backend.
//
// A tap has its own X connection. It observes every key and button through
// XInput2 raw events on the root window, and decides about the keys the key
// monitor names (setKeyInterest) through a synchronous passive grab of each:
// the keyboard stays frozen until the callback's verdict swallows the press
// (AsyncKeyboard) or passes it on (ReplayKeyboard). A watchdog replays a press
// whose verdict does not come in time, so the keyboard is never held up.
//
// A run loop is per thread: poll over its taps' connections and an eventfd.
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax::x11 {

class XKeyboard;

std::shared_ptr<EventTap> createTap(uint64_t eventMask, TapCallback callback, XKeyboard& keyboard);
bool setTapKeyInterest(const std::shared_ptr<EventTap>& tap, const std::vector<uint16_t>& keyCodes);
bool addTapToRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop);
void removeTapFromRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop);
void setTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled);
void invalidateTap(const std::shared_ptr<EventTap>& tap);

std::shared_ptr<RunLoop> currentLoop();
void runCurrentLoop();
void stopLoop(const std::shared_ptr<RunLoop>& loop);
void wakeUpLoop(const std::shared_ptr<RunLoop>& loop);

}  // namespace korvi::ax::x11
