#include "platform/x11/x11_event_tap.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/x11/xcb_xkb.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/x11/x11_keyboard.h"

namespace korvi::ax::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// A grabbed press whose verdict takes longer is replayed to the application.
constexpr auto kVerdictTimeout = std::chrono::milliseconds(300);

// Modifier keys by library key code: family flag and the left/right flag.
struct ModifierKey {
  int keyCode;
  uint64_t family;
  uint64_t deviceBit;
};
constexpr std::array<ModifierKey, 8> kModifiers{{
    {55, kFlagCommand, 0x8},
    {54, kFlagCommand, 0x10},
    {56, kFlagShift, 0x2},
    {60, kFlagShift, 0x4},
    {59, kFlagControl, 0x1},
    {62, kFlagControl, 0x2000},
    {58, kFlagOption, 0x20},
    {61, kFlagOption, 0x40},
}};

const ModifierKey* modifierOf(int keyCode) {
  for (const auto& m : kModifiers) {
    if (m.keyCode == keyCode) return &m;
  }
  return nullptr;
}

struct XTap final : EventTap {
  ~XTap() override {
    stopWatchdog();
    if (connection) xcb_disconnect(connection);
  }

  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  uint8_t xiOpcode = 0;
  uint64_t mask = 0;
  TapCallback callback;
  XKeyboard* keyboard = nullptr;

  std::mutex mutex;  // everything below
  bool enabled = false;
  bool invalid = false;
  std::vector<uint8_t> interest;  // X key codes decided per press
  bool grabbed = false;
  std::set<uint8_t> modifiersDown;  // library key codes
  std::set<uint8_t> keysDown;       // X key codes seen going down

  // The watchdog: a press waiting for its verdict.
  std::condition_variable pendingChanged;
  bool pending = false;
  xcb_timestamp_t pendingTime = 0;
  Clock::time_point pendingDeadline;
  bool quitWatchdog = false;
  std::thread watchdog;

  void startWatchdog() {
    watchdog = std::thread([this] {
      std::unique_lock lock(mutex);
      while (!quitWatchdog) {
        if (!pending) {
          pendingChanged.wait(lock);
          continue;
        }
        if (pendingChanged.wait_until(lock, pendingDeadline) == std::cv_status::timeout && pending &&
            Clock::now() >= pendingDeadline) {
          // The callback is late: the press goes to the application.
          xcb_allow_events(connection, XCB_ALLOW_REPLAY_KEYBOARD, pendingTime);
          xcb_flush(connection);
          pending = false;
        }
      }
    });
  }

  void stopWatchdog() {
    {
      std::lock_guard lock(mutex);
      quitWatchdog = true;
    }
    pendingChanged.notify_all();
    if (watchdog.joinable()) watchdog.join();
  }

  uint64_t flags() const {  // caller holds mutex
    uint64_t f = 0;
    for (uint8_t code : modifiersDown) {
      if (const ModifierKey* m = modifierOf(code)) f |= m->family | m->deviceBit;
    }
    return f;
  }

  // Grabs (or releases) every key of interest. Caller holds mutex. False
  // when another client holds one of them; then nothing stays grabbed.
  bool grab(bool on) {
    for (uint8_t key : interest) xcb_ungrab_key(connection, key, root, XCB_MOD_MASK_ANY);
    grabbed = false;
    if (!on || interest.empty()) {
      xcb_flush(connection);
      return true;
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (uint8_t key : interest) {
      cookies.push_back(xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_ANY, key, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_SYNC));
    }
    bool ok = true;
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        ok = false;
        free(error);
      }
    }
    if (!ok) {
      for (uint8_t key : interest) xcb_ungrab_key(connection, key, root, XCB_MOD_MASK_ANY);
      xcb_flush(connection);
      return false;
    }
    grabbed = true;
    return true;
  }

  bool wants(uint32_t type) const { return type < 64 && (mask & (uint64_t{1} << type)) != 0; }

  TapVerdict deliver(const TapEvent& event) {
    if (!wants(event.type) || !callback) return TapVerdict::pass;
    return callback(event);
  }

  void onRaw(const xcb_generic_event_t* event) {
    auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (ge->extension != xiOpcode) return;
    auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
    const uint8_t xKey = static_cast<uint8_t>(raw->detail);
    TapEvent tapEvent;
    {
      std::lock_guard lock(mutex);
      if (!enabled) return;
      if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
        const uint32_t button = raw->detail;
        if (button >= 4 && button <= 7) return;  // the wheel
        tapEvent.type = button == 1 ? kEventLeftMouseDown : button == 3 ? kEventRightMouseDown : kEventOtherMouseDown;
        tapEvent.flags = flags();
      } else {
        const bool down = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
        const int code = libraryKeyCodeOf(xKey);
        const bool isInterest = std::find(interest.begin(), interest.end(), xKey) != interest.end();
        if (const ModifierKey* m = code >= 0 ? modifierOf(code) : nullptr) {
          if (down) {
            modifiersDown.insert(static_cast<uint8_t>(code));
          } else {
            modifiersDown.erase(static_cast<uint8_t>(code));
          }
          (void)m;
          tapEvent = TapEvent{kEventFlagsChanged, code, 0, flags()};
        } else {
          if (code < 0) return;
          // A grabbed key's press is decided on its grab event instead.
          if (down && isInterest && grabbed) return;
          if (down) {
            tapEvent = TapEvent{kEventKeyDown, code, keysDown.count(xKey) ? 1 : 0, flags()};
            keysDown.insert(xKey);
          } else {
            if (!keysDown.erase(xKey)) return;
            tapEvent = TapEvent{kEventKeyUp, code, 0, flags()};
          }
        }
      }
    }
    deliver(tapEvent);  // observed only: it cannot be held back
  }

  void onGrabbed(const xcb_key_press_event_t* event, bool down) {
    const int code = libraryKeyCodeOf(event->detail);
    TapEvent tapEvent;
    bool live = false;
    {
      std::lock_guard lock(mutex);
      live = enabled && code >= 0;
      if (down) {
        const bool repeat = keysDown.count(event->detail) != 0;
        keysDown.insert(event->detail);
        tapEvent = TapEvent{kEventKeyDown, code, repeat ? 1 : 0, flags()};
        pending = true;
        pendingTime = event->time;
        pendingDeadline = Clock::now() + kVerdictTimeout;
      } else {
        keysDown.erase(event->detail);
        tapEvent = TapEvent{kEventKeyUp, code, 0, flags()};
      }
    }
    if (down) pendingChanged.notify_all();
    const TapVerdict verdict = live ? deliver(tapEvent) : TapVerdict::pass;
    if (!down) return;
    std::lock_guard lock(mutex);
    if (!pending) return;  // the watchdog has replayed it already
    pending = false;
    xcb_allow_events(connection,
                     verdict == TapVerdict::swallow ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD,
                     event->time);
    xcb_flush(connection);
  }

  void dispatch() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_GE_GENERIC) {
        onRaw(event);
      } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        onGrabbed(reinterpret_cast<const xcb_key_press_event_t*>(event), type == XCB_KEY_PRESS);
      }
      free(event);
    }
  }

  void selectRaw(bool on) {
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } masks{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
            on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                          XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS)
               : 0u};
    xcb_input_xi_select_events(connection, root, 1, &masks.head);
    xcb_flush(connection);
  }
};

struct XRunLoop final : RunLoop {
  XRunLoop() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~XRunLoop() override {
    if (wake >= 0) ::close(wake);
  }
  int wake;
  std::mutex mutex;
  bool stopRequested = false;
  std::vector<std::shared_ptr<XTap>> taps;
};

std::shared_ptr<XRunLoop>& threadLoop() {
  thread_local std::shared_ptr<XRunLoop> loop = std::make_shared<XRunLoop>();
  return loop;
}

void signal(XRunLoop& loop) {
  const uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(loop.wake, &one, sizeof one);
}

}  // namespace

std::shared_ptr<EventTap> createTap(uint64_t eventMask, TapCallback callback, XKeyboard& keyboard) {
  if (!callback) return nullptr;
  auto tap = std::make_shared<XTap>();
  tap->connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(tap->connection)) return nullptr;
  tap->root = xcb_setup_roots_iterator(xcb_get_setup(tap->connection)).data->root;
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(tap->connection, &xcb_input_id);
  if (!xi || !xi->present) return nullptr;
  tap->xiOpcode = xi->major_opcode;
  xcb_input_xi_query_version_reply_t* version =
      xcb_input_xi_query_version_reply(tap->connection, xcb_input_xi_query_version(tap->connection, 2, 2), nullptr);
  const bool xi22 = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
  free(version);
  if (!xi22) return nullptr;
  // Auto-repeat without releases in between, so a repeat is told from a press.
  free(xcb_xkb_use_extension_reply(tap->connection, xcb_xkb_use_extension(tap->connection, 1, 0), nullptr));
  free(xcb_xkb_per_client_flags_reply(
      tap->connection,
      xcb_xkb_per_client_flags(tap->connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
      nullptr));
  tap->mask = eventMask;
  tap->callback = std::move(callback);
  tap->keyboard = &keyboard;
  tap->startWatchdog();
  return tap;
}

bool setTapKeyInterest(const std::shared_ptr<EventTap>& tap, const std::vector<uint16_t>& keyCodes) {
  auto t = std::dynamic_pointer_cast<XTap>(tap);
  if (!t) return false;
  std::vector<uint8_t> keys;
  for (uint16_t code : keyCodes) {
    if (auto x = t->keyboard->xKeyCodeFor(code); x && std::find(keys.begin(), keys.end(), *x) == keys.end()) {
      keys.push_back(*x);
    }
  }
  std::lock_guard lock(t->mutex);
  if (t->invalid) return false;
  // Release the old grabs first; then try the new ones.
  t->grab(false);
  t->interest = keys;
  const bool ok = t->grab(true);
  if (!ok) {
    t->interest.clear();
    return false;
  }
  if (!t->enabled) t->grab(false);  // no key may stay frozen while disabled
  return true;
}

bool addTapToRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop) {
  auto t = std::dynamic_pointer_cast<XTap>(tap);
  auto l = std::dynamic_pointer_cast<XRunLoop>(loop);
  if (!t || !l || l->wake < 0) return false;
  {
    std::lock_guard lock(t->mutex);
    if (t->invalid) return false;
  }
  std::lock_guard lock(l->mutex);
  if (std::find(l->taps.begin(), l->taps.end(), t) == l->taps.end()) l->taps.push_back(t);
  signal(*l);
  return true;
}

void removeTapFromRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop) {
  auto t = std::dynamic_pointer_cast<XTap>(tap);
  auto l = std::dynamic_pointer_cast<XRunLoop>(loop);
  if (!t || !l) return;
  std::lock_guard lock(l->mutex);
  std::erase(l->taps, t);
  signal(*l);
}

void setTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled) {
  auto t = std::dynamic_pointer_cast<XTap>(tap);
  if (!t) return;
  std::lock_guard lock(t->mutex);
  if (t->invalid || t->enabled == enabled) return;
  t->enabled = enabled;
  t->selectRaw(enabled);
  t->grab(enabled);
  if (!enabled) {
    t->modifiersDown.clear();
    t->keysDown.clear();
    if (t->pending) {
      xcb_allow_events(t->connection, XCB_ALLOW_REPLAY_KEYBOARD, t->pendingTime);
      t->pending = false;
    }
  }
  xcb_flush(t->connection);
}

void invalidateTap(const std::shared_ptr<EventTap>& tap) {
  auto t = std::dynamic_pointer_cast<XTap>(tap);
  if (!t) return;
  std::lock_guard lock(t->mutex);
  if (t->invalid) return;
  t->invalid = true;
  t->enabled = false;
  t->grab(false);
  t->selectRaw(false);
  t->interest.clear();
}

std::shared_ptr<RunLoop> currentLoop() { return threadLoop(); }

void runCurrentLoop() {
  std::shared_ptr<XRunLoop> loop = threadLoop();
  for (;;) {
    std::vector<std::shared_ptr<XTap>> taps;
    {
      std::lock_guard lock(loop->mutex);
      if (loop->stopRequested) {
        loop->stopRequested = false;
        return;
      }
      taps = loop->taps;
    }
    std::vector<pollfd> fds{{loop->wake, POLLIN, 0}};
    for (auto& t : taps) {
      t->dispatch();  // events xcb has read already
      fds.push_back({xcb_get_file_descriptor(t->connection), POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), -1);
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      [[maybe_unused]] auto r = ::read(loop->wake, &n, sizeof n);
    }
    for (size_t i = 0; i < taps.size(); ++i) {
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) taps[i]->dispatch();
    }
  }
}

void stopLoop(const std::shared_ptr<RunLoop>& loop) {
  auto l = std::dynamic_pointer_cast<XRunLoop>(loop);
  if (!l) return;
  {
    std::lock_guard lock(l->mutex);
    l->stopRequested = true;
  }
  signal(*l);
}

void wakeUpLoop(const std::shared_ptr<RunLoop>& loop) {
  if (auto l = std::dynamic_pointer_cast<XRunLoop>(loop)) signal(*l);
}

}  // namespace korvi::ax::x11
