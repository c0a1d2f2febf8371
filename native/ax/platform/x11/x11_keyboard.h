#pragma once
// Keyboard of an X11 session: the library's key codes (the host platform's
// virtual key codes) mapped to X key codes, the current layout through
// xkbcommon (reloaded when the server says the keymap changed), characters
// of keys with dead keys through the locale's compose table, and keystrokes
// posted through XTest.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvi::ax::x11 {

// Positional map: library key code -> evdev code (X key code - 8), -1 none.
int evdevCodeOf(uint16_t keyCode);
// The library key code of an X key code by position, or -1.
int libraryKeyCodeOf(uint8_t xKeyCode);

class XKeyboard {
 public:
  // connection is the backend's query connection (not owned).
  explicit XKeyboard(xcb_connection_t* connection);
  ~XKeyboard();

  // Whether an event of the query connection is an XKB event that changes
  // the keymap (then the keymap is loaded again at the next use).
  bool noteEvent(const xcb_generic_event_t* event);

  // X key code for the library key code: for letters the key whose current
  // symbol is that letter, else by position; none when it has no X key,
  // which is exactly when evdevCodeOf(keyCode) < 0.
  std::optional<uint8_t> xKeyCodeFor(uint16_t keyCode);

  std::shared_ptr<const KeyboardLayout> currentLayout();
  std::optional<std::u16string> translate(const KeyboardLayout& layout, uint16_t keyCode, KeyAction action,
                                          uint32_t modifierKeyState, uint32_t& deadKeyState, size_t maxLength);

  // Posts one key as typed: on key-down the modifiers of flags are pressed
  // (Command as Control) and any other held modifier is released first; on
  // key-up everything is put back as it was.
  void post(const KeyboardEvent& event);

 private:
  bool loadKeymap();  // caller holds mutex_
  xcb_connection_t* connection_;
  std::mutex mutex_;
  xkb_context* context_ = nullptr;
  int32_t deviceId_ = -1;
  uint8_t xkbEventBase_ = 0;
  bool stale_ = true;
  std::shared_ptr<const KeyboardLayout> layout_;
  struct Posted {
    uint8_t key = 0;
    std::vector<uint8_t> pressed;   // modifiers pressed for it
    std::vector<uint8_t> released;  // held modifiers released for it
  };
  std::vector<Posted> posted_;
};

}  // namespace korvi::ax::x11
