// Binding text, modifier bookkeeping and key codes: the parser's table of
// valid and invalid texts, the modifier sets read from event flags, and the
// key-code lookup on and off the main thread under both keyboard layouts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_desktop.h"
#include "keymon/keymon.h"
#include "korvi_ax.h"

using namespace korvi::ax;

namespace {

KRKeyBinding chord(int32_t id, int64_t keyCode, uint32_t mods) { return {id, false, keyCode, mods}; }
KRKeyBinding modifier(int32_t id, int64_t keyCode) { return {id, true, keyCode, 0}; }

struct ParseCase {
  std::string text;
  std::vector<KRKeyBinding> expected;
};

TEST(BindingText, TableOfValidAndInvalidTexts) {
  const ParseCase cases[] = {
      {"", {}},
      {";;;", {}},
      {":::;::", {}},
      {"1:k:40:9;2:m:61:0", {chord(1, 40, 9), modifier(2, 61)}},
      // Empty records and fields are dropped before counting.
      {"3:k:40:9:", {chord(3, 40, 9)}},
      {";3:k:40:9;;", {chord(3, 40, 9)}},
      {"3::k:40:9", {chord(3, 40, 9)}},
      {"::3:k::40:9::", {chord(3, 40, 9)}},
      // Exactly four fields.
      {"3:k:40", {}},
      {"3:k:40:9:1", {}},
      // Ranges, each next to a valid record that stays.
      {"0:k:40:9;5:k:1:0", {chord(5, 1, 0)}},
      {"8388607:k:40:9;5:k:1:0", {chord(5, 1, 0)}},
      {"8388606:k:255:15", {chord(8388606, 255, 15)}},
      {"1:k:0:0", {chord(1, 0, 0)}},
      {"3:k:256:9;5:k:1:0", {chord(5, 1, 0)}},
      {"3:k:-1:9;5:k:1:0", {chord(5, 1, 0)}},
      {"3:k:40:16;5:k:1:0", {chord(5, 1, 0)}},
      {"3:k:40:-1", {}},
      {"-3:k:40:9", {}},
      {"2147483648:k:40:9", {}},
      {"99999999999999999999999999:k:40:9", {}},
      {"3:k:18446744073709551657:9", {}},  // 2^64 + 41 must not wrap to 41
      // Strict decimal integers: one optional sign, ASCII digits only.
      {"+7:k:+40:+9", {chord(7, 40, 9)}},
      {"007:k:0040:09", {chord(7, 40, 9)}},
      {"7:k:-0:-0", {chord(7, 0, 0)}},
      {"3:k: 40:9;5:k:1:0", {chord(5, 1, 0)}},
      {"3:k:40:9 ", {}},
      {" 3:k:40:9", {}},
      {"3:k:++40:9", {}},
      {"3:k:+-40:9", {}},
      {"3:k:+:9", {}},
      {"3:k:4a:9", {}},
      {"3:k:0x28:9", {}},
      {"3:k:40.0:9", {}},
      {"3:k:\xef\xbc\x94\x30:9", {}},  // full-width digit
      {"\xff:k:40:9", {}},
      // Modifier-only bindings: lower-case "m", a modifier key, a valid but ignored set.
      {"4:m:57:0", {}},
      {"4:m:40:0", {}},
      {"4:m:61:12", {modifier(4, 61)}},
      {"4:m:61:16", {}},
      {"4:M:61:0", {chord(4, 61, 0)}},
      {"4:mm:61:0", {chord(4, 61, 0)}},
      {"4:\xff:61:0", {chord(4, 61, 0)}},
      {"1:m:54:0;2:m:55:0;3:m:56:0;4:m:58:0;5:m:59:0;6:m:60:0;7:m:62:0;8:m:63:0",
       {modifier(1, 54), modifier(2, 55), modifier(3, 56), modifier(4, 58), modifier(5, 59), modifier(6, 60),
        modifier(7, 62), modifier(8, 63)}},
      // Duplicates are kept in order (the first one wins when matching).
      {"1:k:40:9;2:k:40:9", {chord(1, 40, 9), chord(2, 40, 9)}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseBindings(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(BindingText, ExportCountsWhatItInstalls) {
  EXPECT_EQ(kr_keymon_set_bindings("1:k:40:9;2:m:61:0;0:k:1:1;4:m:57:0"), 2);
  EXPECT_EQ(kr_keymon_set_bindings(nullptr), 0);
  EXPECT_EQ(kr_keymon_set_bindings(""), 0);
  std::string many;
  for (int i = 1; i <= 1000; ++i) many += std::to_string(i) + ":k:" + std::to_string(i % 256) + ":0;";
  EXPECT_EQ(kr_keymon_set_bindings(many.c_str()), 1000);
  EXPECT_EQ(kr_keymon_set_bindings(nullptr), 0);
}

TEST(ModifierFlags, EventModsCountOnlyTheFourModifiers) {
  EXPECT_EQ(krEventMods(0), 0u);
  EXPECT_EQ(krEventMods(kFlagCommand | kFlagShift), 9u);
  EXPECT_EQ(krEventMods(kFlagControl | kFlagOption), 6u);
  EXPECT_EQ(krEventMods(kFlagCommand | kFlagControl | kFlagOption | kFlagShift | kFlagSecondaryFn | 0x10000 | 0xFF),
            15u);
}

struct DownCase {
  uint64_t flags;
  int64_t changed;
  std::vector<int64_t> down;
};

TEST(ModifierFlags, KeysDownFromDeviceBitsOrTheKeyThatChanged) {
  const DownCase cases[] = {
      {0, 61, {}},
      {kFlagOption | 0x40, 61, {61}},
      {kFlagOption | 0x20, 61, {58}},  // the device bits win over the key that changed
      {kFlagOption | 0x20 | 0x40, 58, {58, 61}},
      {kFlagOption, 61, {61}},  // no side known: the key that changed
      {kFlagOption, 56, {58}},  // not of this family: the left key
      {kFlagCommand | kFlagShift | 0x4, 60, {55, 60}},
      {kFlagControl | 0x2000, 62, {62}},
      {kFlagControl | 0x1 | 0x2000, 62, {59, 62}},
      {0x2 | 0x40, 56, {}},  // device bits without their family count for nothing
      {kFlagSecondaryFn, 63, {63}},
      {kFlagSecondaryFn | kFlagShift | 0x2, 63, {56, 63}},
      {0x10000, 57, {}},  // Caps Lock is no modifier key here
  };
  for (const DownCase& c : cases) {
    ModifierKeySet got = krModifiersDown(c.flags, c.changed);
    std::vector<int64_t> down;
    for (int64_t k = 54; k <= 63; ++k) {
      if (got.contains(k)) down.push_back(k);
    }
    EXPECT_EQ(down, c.down) << std::hex << "flags 0x" << c.flags << std::dec << " key " << c.changed;
    EXPECT_EQ(got.size(), static_cast<int>(c.down.size()));
  }
}

void loadLayout(const char* layout) {
  std::string error;
  ASSERT_TRUE(sim::simDesktop().load(std::string(R"({"keyboardLayout":)") + layout + "}", error)) << error;
}

struct KeyCodeCase {
  const char* layout;  // JSON value
  const char* key;
  int32_t onMainThread;
  int32_t onOtherThread;
};

TEST(KeyCodes, NamesCharactersAndTheLayoutSearch) {
  const KeyCodeCase cases[] = {
      // Named keys, any case, any thread.
      {"\"us\"", "Space", 49, 49},
      {"\"us\"", "ESC", 53, 53},
      {"\"us\"", "PageDown", 121, 121},
      {"\"us\"", "enter", 36, 36},
      {"\"fr\"", "F17", 64, 64},
      {"\"fr\"", "f20", 90, 90},
      {"\"us\"", "f21", -1, -1},
      {"\"us\"", "", -1, -1},
      {"\"us\"", "ab", -1, -1},
      // One character: the current layout on the main thread, else the US table.
      {"\"us\"", "a", 0, 0},
      {"\"us\"", "A", 0, 0},
      {"\"fr\"", "a", 12, 0},
      {"\"fr\"", "q", 0, 12},
      {"\"fr\"", "m", 41, 46},
      {"\"fr\"", ";", 43, 41},
      {"\"fr\"", "=", 44, 24},  // the keypad "=" (81) is never the answer
      {"\"us\"", "=", 24, 24},
      {"\"fr\"", "1", 18, 18},  // only the keypad types "1" unshifted: the US table answers
      {"\"fr\"", "\xc3\xa9", 19, -1},  // é
      {"\"fr\"", "\xc3\x89", 19, -1},  // É matches the key that types é
      {"\"fr\"", "e\xcc\x81", 19, -1},  // e + combining acute: é once composed
      {"\"fr\"", "E\xcc\x81", 19, -1},
      {"\"us\"", "\xc3\xa9", -1, -1},
      {"\"us\"", "\\", 42, 42},
      {"\"us\"", "`", 50, 50},
      {"null", "a", 0, 0},  // no layout data: the US table
      {"null", "/", 44, 44},
      {"\"us\"", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", -1, -1},  // one character, no key
  };
  for (const KeyCodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.key);
    loadLayout(c.layout);
    EXPECT_EQ(kr_keymon_keycode(c.key), c.onMainThread);
    int32_t other = -100;
    std::thread([&] { other = kr_keymon_keycode(c.key); }).join();
    EXPECT_EQ(other, c.onOtherThread);
  }
  EXPECT_EQ(kr_keymon_keycode(nullptr), -1);
}

TEST(KeyCodes, LayoutSearchSkipsTheKeypad) {
  loadLayout("\"us\"");
  auto layout = platform().currentKeyboardLayout();
  ASSERT_NE(layout, nullptr);
  // Every character typed only on the keypad is unknown to the search.
  for (const char16_t* keypadOnly : {u"*", u"+", u"\x03"}) {
    EXPECT_EQ(krLayoutKeyCode(keypadOnly, layout.get()), -1);
  }
  EXPECT_EQ(krLayoutKeyCode(u".", layout.get()), 47);
  EXPECT_EQ(krLayoutKeyCode(u"A", layout.get()), 0);
  EXPECT_EQ(krLayoutKeyCode(u"a", layout.get()), -1) << "the target is upper-case";
  EXPECT_EQ(krLayoutKeyCode(u"A", nullptr), -1);
  for (int64_t k : {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92}) {
    EXPECT_TRUE(isKeypadKeyCode(k)) << k;
  }
  EXPECT_FALSE(isKeypadKeyCode(24));
}

}  // namespace
