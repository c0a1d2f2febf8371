#include "platform/x11/x11_keyboard.h"

#include "platform/x11/xcb_xkb.h"
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-compose.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>

#include "text/text.h"

namespace korvi::ax::x11 {

namespace {

// Library key code (index) -> evdev code; -1 where the keyboard has no such key.
constexpr std::array<int16_t, 128> kEvdev = [] {
  std::array<int16_t, 128> t{};
  for (auto& v : t) v = -1;
  const int16_t pairs[][2] = {
      {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
      {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},
      {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},
      {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},
      {36, 28},  {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},
      {45, 49},  {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {54, 126},
      {55, 125}, {56, 42},  {57, 58},  {58, 56},  {59, 29},  {60, 54},  {61, 100}, {62, 97},  {64, 187},
      {65, 83},  {67, 55},  {69, 78},  {71, 69},  {75, 98},  {76, 96},  {78, 74},  {81, 117}, {82, 82},
      {83, 79},  {84, 80},  {85, 81},  {86, 75},  {87, 76},  {88, 77},  {89, 71},  {91, 72},  {92, 73},
      {96, 63},  {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {105, 183}, {106, 186},
      {107, 184}, {109, 68}, {111, 88}, {113, 185}, {114, 138}, {115, 102}, {116, 104}, {117, 111},
      {118, 62}, {119, 107}, {120, 60}, {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108}, {126, 103},
  };
  for (const auto& p : pairs) t[static_cast<size_t>(p[0])] = p[1];
  return t;
}();

// Letters' library key codes, a..z.
constexpr std::array<uint16_t, 26> kLetterKeys = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                 45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};

// Every evdev code fits an X key code and every letter has one, so a key code
// has an X key exactly when it has an evdev code (createKeyboardEvent relies on it).
static_assert([] {
  for (int16_t evdev : kEvdev) {
    if (evdev + 8 > 255) return false;
  }
  for (uint16_t letter : kLetterKeys) {
    if (kEvdev[letter] < 0) return false;
  }
  return true;
}());

constexpr uint8_t kControlL = 29 + 8;
constexpr uint8_t kShiftL = 42 + 8;
constexpr uint8_t kAltL = 56 + 8;
// Modifier keys that may be held while a keystroke is posted.
constexpr std::array<uint8_t, 10> kModifierKeys = {37, 105, 50, 62, 64, 108, 133, 134, 92, 203};

struct XLayout final : KeyboardLayout {
  XLayout(xkb_keymap* k, xkb_layout_index_t g) : keymap(k), group(g) {}
  ~XLayout() override { xkb_keymap_unref(keymap); }
  xkb_keymap* keymap;
  xkb_layout_index_t group;
};

// The spacing character a dead key shows on its own.
char32_t deadKeyCharacter(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave: return U'`';
    case XKB_KEY_dead_acute: return U'\u00B4';
    case XKB_KEY_dead_circumflex: return U'^';
    case XKB_KEY_dead_tilde: return U'~';
    case XKB_KEY_dead_diaeresis: return U'\u00A8';
    case XKB_KEY_dead_cedilla: return U'\u00B8';
    case XKB_KEY_dead_abovering: return U'\u02DA';
    case XKB_KEY_dead_caron: return U'\u02C7';
    default: return 0;
  }
}

bool isDead(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek; }

std::u16string fromCodePoint(char32_t c) {
  std::u16string out;
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

xkb_compose_table* composeTable(xkb_context* context) {
  static xkb_compose_table* table = [&] {
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale) locale = std::getenv("LANG");
    xkb_compose_table* t = nullptr;
    if (locale && *locale && std::string_view(locale) != "C" && std::string_view(locale) != "C.UTF-8") {
      t = xkb_compose_table_new_from_locale(context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    }
    // The C locale has no compose table; the US one holds the dead keys.
    if (!t) t = xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    return t;
  }();
  return table;
}

}  // namespace

int evdevCodeOf(uint16_t keyCode) { return keyCode < kEvdev.size() ? kEvdev[keyCode] : -1; }

int libraryKeyCodeOf(uint8_t xKeyCode) {
  static const std::array<int16_t, 256> reverse = [] {
    std::array<int16_t, 256> r{};
    r.fill(-1);
    for (size_t i = 0; i < kEvdev.size(); ++i) {
      if (kEvdev[i] >= 0 && kEvdev[i] + 8 < 256 && r[static_cast<size_t>(kEvdev[i] + 8)] < 0) {
        r[static_cast<size_t>(kEvdev[i] + 8)] = static_cast<int16_t>(i);
      }
    }
    return r;
  }();
  return reverse[xKeyCode];
}

XKeyboard::XKeyboard(xcb_connection_t* connection) : connection_(connection) {
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  uint8_t base = 0;
  if (xkb_x11_setup_xkb_extension(connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base, nullptr)) {
    xkbEventBase_ = base;
    deviceId_ = xkb_x11_get_core_keyboard_device_id(connection_);
    // New keymaps make the cached keymap stale. (The group is asked when
    // needed: state events would pile up on this connection with every key.)
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection_, static_cast<xcb_xkb_device_spec_t>(deviceId_), events, 0, events, 0xFF, 0xFF,
                          nullptr);
    xcb_flush(connection_);
  }
}

XKeyboard::~XKeyboard() {
  layout_.reset();
  if (context_) xkb_context_unref(context_);
}

bool XKeyboard::noteEvent(const xcb_generic_event_t* event) {
  if (deviceId_ < 0 || (event->response_type & 0x7F) != xkbEventBase_) return false;
  // The XKB event's own type is the second byte.
  const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
  std::lock_guard lock(mutex_);
  if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) stale_ = true;
  return true;
}

bool XKeyboard::loadKeymap() {
  if (deviceId_ < 0 || !context_) return false;
  if (!stale_ && layout_) {
    // The same keymap in another group (a layout switch): one round trip.
    auto* current = static_cast<const XLayout*>(layout_.get());
    xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(
        connection_, xcb_xkb_get_state(connection_, static_cast<xcb_xkb_device_spec_t>(deviceId_)), nullptr);
    if (!state) return true;
    const xkb_layout_index_t group = state->group;
    free(state);
    if (group != current->group) layout_ = std::make_shared<XLayout>(xkb_keymap_ref(current->keymap), group);
    return true;
  }
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_, deviceId_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_, deviceId_);
  xkb_layout_index_t group = 0;
  if (state) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  layout_ = std::make_shared<XLayout>(keymap, group);
  stale_ = false;
  return true;
}

std::shared_ptr<const KeyboardLayout> XKeyboard::currentLayout() {
  std::lock_guard lock(mutex_);
  if (!loadKeymap()) return nullptr;
  return layout_;
}

std::optional<uint8_t> XKeyboard::xKeyCodeFor(uint16_t keyCode) {
  const int evdev = evdevCodeOf(keyCode);
  std::lock_guard lock(mutex_);
  auto letter = std::find(kLetterKeys.begin(), kLetterKeys.end(), keyCode);
  if (letter != kLetterKeys.end() && loadKeymap()) {
    auto* layout = static_cast<const XLayout*>(layout_.get());
    const xkb_keysym_t wanted = XKB_KEY_a + static_cast<xkb_keysym_t>(letter - kLetterKeys.begin());
    // Prefer the key at the letter's own position when it still types it.
    std::vector<xkb_keycode_t> candidates;
    if (evdev >= 0) candidates.push_back(static_cast<xkb_keycode_t>(evdev + 8));
    for (xkb_keycode_t k = xkb_keymap_min_keycode(layout->keymap); k <= xkb_keymap_max_keycode(layout->keymap) && k < 256;
         ++k) {
      candidates.push_back(k);
    }
    for (xkb_keycode_t k : candidates) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(layout->keymap, k, layout->group, 0, &syms);
      if (n == 1 && xkb_keysym_to_lower(syms[0]) == wanted) return static_cast<uint8_t>(k);
    }
  }
  if (evdev < 0 || evdev + 8 > 255) return std::nullopt;
  return static_cast<uint8_t>(evdev + 8);
}

std::optional<std::u16string> XKeyboard::translate(const KeyboardLayout& layout, uint16_t keyCode, KeyAction action,
                                                   uint32_t modifierKeyState, uint32_t& deadKeyState,
                                                   size_t maxLength) {
  auto* xl = dynamic_cast<const XLayout*>(&layout);
  const int evdev = evdevCodeOf(keyCode);
  if (!xl || evdev < 0) return std::nullopt;
  const xkb_keycode_t key = static_cast<xkb_keycode_t>(evdev + 8);
  xkb_state* state = xkb_state_new(xl->keymap);
  if (!state) return std::nullopt;
  // Carbon-style modifier bits: 0x02 Shift, 0x04 Caps Lock, 0x08 Option (the
  // third level on Linux layouts).
  xkb_mod_mask_t depressed = 0, locked = 0;
  auto bit = [&](const char* name) -> xkb_mod_mask_t {
    const xkb_mod_index_t i = xkb_keymap_mod_get_index(xl->keymap, name);
    return i == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << i);
  };
  if (modifierKeyState & 0x02) depressed |= bit(XKB_MOD_NAME_SHIFT);
  if (modifierKeyState & 0x08) depressed |= bit("Mod5");
  if (modifierKeyState & 0x04) locked |= bit(XKB_MOD_NAME_CAPS);
  xkb_state_update_mask(state, depressed, 0, locked, 0, 0, xl->group);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key);
  std::u16string out;
  if (isDead(sym)) {
    if (action == KeyAction::display) {
      if (char32_t c = deadKeyCharacter(sym)) out = fromCodePoint(c);
    } else if (deadKeyState == 0) {
      deadKeyState = sym;  // waits for the next key
    } else {
      deadKeyState = 0;
    }
  } else if (deadKeyState != 0 && action != KeyAction::display && action != KeyAction::up) {
    const xkb_keysym_t dead = deadKeyState;
    deadKeyState = 0;
    xkb_compose_state* compose = composeTable(context_) ? xkb_compose_state_new(composeTable(context_), XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;
    bool composed = false;
    if (compose) {
      xkb_compose_state_feed(compose, dead);
      xkb_compose_state_feed(compose, sym);
      if (xkb_compose_state_get_status(compose) == XKB_COMPOSE_COMPOSED) {
        char buffer[64];
        const int n = xkb_compose_state_get_utf8(compose, buffer, sizeof buffer);
        if (n > 0) {
          out = toUtf16(std::string_view(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1))));
          composed = true;
        }
      }
      xkb_compose_state_unref(compose);
    }
    if (!composed) {
      // No composition: the dead key's own character, then the key's.
      if (char32_t c = deadKeyCharacter(dead)) out = fromCodePoint(c);
      if (const uint32_t c = xkb_keysym_to_utf32(sym); c >= 0x20) out += fromCodePoint(c);
    }
  } else {
    char buffer[64];
    const int n = xkb_state_key_get_utf8(state, key, buffer, sizeof buffer);
    if (n > 0) out = toUtf16(std::string_view(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1))));
  }
  xkb_state_unref(state);
  if (out.size() > maxLength) return std::nullopt;
  return out;
}

void XKeyboard::post(const KeyboardEvent& event) {
  auto key = xKeyCodeFor(event.keyCode);
  if (!key) return;
  auto fake = [&](uint8_t type, uint8_t code) {
    xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  };
  std::lock_guard lock(mutex_);
  if (!event.keyDown) {
    auto it = std::find_if(posted_.begin(), posted_.end(), [&](const Posted& p) { return p.key == *key; });
    fake(XCB_KEY_RELEASE, *key);
    if (it != posted_.end()) {
      for (auto m = it->pressed.rbegin(); m != it->pressed.rend(); ++m) fake(XCB_KEY_RELEASE, *m);
      for (uint8_t m : it->released) fake(XCB_KEY_PRESS, m);
      posted_.erase(it);
    }
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return;
  }
  // Which modifiers the user holds right now.
  std::vector<uint8_t> held;
  if (xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr)) {
    for (uint8_t m : kModifierKeys) {
      if (keymap->keys[m / 8] & (1u << (m % 8))) held.push_back(m);
    }
    free(keymap);
  }
  std::vector<uint8_t> wanted;
  if (event.flags & (kFlagCommand | kFlagControl)) wanted.push_back(kControlL);
  if (event.flags & kFlagOption) wanted.push_back(kAltL);
  if (event.flags & kFlagShift) wanted.push_back(kShiftL);
  Posted record;
  record.key = *key;
  for (uint8_t m : held) {
    if (std::find(wanted.begin(), wanted.end(), m) == wanted.end()) {
      fake(XCB_KEY_RELEASE, m);
      record.released.push_back(m);
    }
  }
  for (uint8_t m : wanted) {
    if (std::find(held.begin(), held.end(), m) == held.end()) {
      fake(XCB_KEY_PRESS, m);
      record.pressed.push_back(m);
    }
  }
  fake(XCB_KEY_PRESS, *key);
  posted_.push_back(std::move(record));
  // A round trip: the server has taken the keys when this returns.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace korvi::ax::x11
