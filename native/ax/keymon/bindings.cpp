// Binding text and key codes: the parser of the host's binding text, the
// fixed key-code tables and the search of the current keyboard layout.
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>
#include <unordered_map>

#include "common/graphemes.h"
#include "text/text.h"
#include "keymon/keymon.h"

namespace korvi::ax {

namespace {

// Non-empty pieces of text between separators.
template <class F>
void forEachPiece(std::string_view text, char separator, F&& visit) {
  // The loop runs while start <= size so that the last piece is visited, and empty pieces from
  // adjacent separators are skipped. E.g. "a;;b" visits "a" and "b", and "" visits nothing.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// A decimal integer: ASCII digits after at most one "+" or "-", nothing else.
// Its value when it lies within [low, high].
std::optional<int64_t> decimalInRange(std::string_view field, int64_t low, int64_t high) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  // A lone sign or an empty field is rejected.
  if (field.empty()) return std::nullopt;
  // Every bound is far below 2^59, so accumulating stops once past it (ten
  // times it still fits 64 bits); leading zeros never overflow.
  constexpr int64_t kCeiling = int64_t{1} << 59;
  int64_t magnitude = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    if (magnitude < kCeiling) magnitude = magnitude * 10 + (c - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  // The sign is applied after accumulating, so "-0" gives 0 and "+7" within [1, 10] gives 7.
  if (value < low || value > high) return std::nullopt;
  return value;
}

constexpr int64_t kMaxBindingId = 8388606;  // 0x7FFFFE

// A record is id:kind:keyCode:mods with exactly four non-empty fields. Empty fields are dropped by
// forEachPiece, so "1::5:0" has three fields and fails.
std::optional<KRKeyBinding> bindingOfRecord(std::string_view record) {
  std::string_view fields[4];
  int count = 0;
  forEachPiece(record, ':', [&](std::string_view field) {
    // Counting goes on past four, so a record with extra fields is rejected rather than truncated.
    if (count < 4) fields[count] = field;
    ++count;
  });
  if (count != 4) return std::nullopt;
  const auto id = decimalInRange(fields[0], 1, kMaxBindingId);
  if (!id) return std::nullopt;
  const auto keyCode = decimalInRange(fields[2], 0, 255);
  if (!keyCode) return std::nullopt;
  const auto mods = decimalInRange(fields[3], 0, 15);
  if (!mods) return std::nullopt;
  // Any kind other than "m" makes a plain key binding; only "m" must name a modifier key code.
  const bool isModifier = fields[1] == "m";
  if (isModifier && !isModifierKeyCode(*keyCode)) return std::nullopt;
  // Modifier bindings store 0 mods whatever the record said, though the field must still parse
  // within 0..15.
  return KRKeyBinding{static_cast<int32_t>(*id), isModifier, *keyCode,
                      isModifier ? 0u : static_cast<uint32_t>(*mods)};
}

using KeyCodeTable = std::unordered_map<std::string_view, int64_t>;

// Built once, on the first call; keys are lower-case names.
const KeyCodeTable& krNamedKeyCodes() {
  static const KeyCodeTable table{
      {"space", 49},   {"return", 36},    {"enter", 36},     {"tab", 48},    {"backspace", 51},
      {"delete", 117}, {"escape", 53},    {"esc", 53},       {"up", 126},    {"down", 125},
      {"left", 123},   {"right", 124},    {"home", 115},     {"end", 119},   {"pageup", 116},
      {"pagedown", 121}, {"f1", 122},     {"f2", 120},       {"f3", 99},     {"f4", 118},
      {"f5", 96},      {"f6", 97},        {"f7", 98},        {"f8", 100},    {"f9", 101},
      {"f10", 109},    {"f11", 103},      {"f12", 111},      {"f13", 105},   {"f14", 107},
      {"f15", 113},    {"f16", 106},      {"f17", 64},       {"f18", 79},    {"f19", 80},
      {"f20", 90},
  };
  return table;
}

// Key positions on the US (ANSI) keyboard.
const KeyCodeTable& krAnsiKeyCodes() {
  static const KeyCodeTable table{
      {"A", 0},   {"S", 1},   {"D", 2},   {"F", 3},   {"H", 4},   {"G", 5},   {"Z", 6},   {"X", 7},
      {"C", 8},   {"V", 9},   {"B", 11},  {"Q", 12},  {"W", 13},  {"E", 14},  {"R", 15},  {"Y", 16},
      {"T", 17},  {"1", 18},  {"2", 19},  {"3", 20},  {"4", 21},  {"6", 22},  {"5", 23},  {"=", 24},
      {"9", 25},  {"7", 26},  {"-", 27},  {"8", 28},  {"0", 29},  {"]", 30},  {"O", 31},  {"U", 32},
      {"[", 33},  {"I", 34},  {"P", 35},  {"L", 37},  {"J", 38},  {"'", 39},  {"K", 40},  {";", 41},
      {"\\", 42}, {",", 43},  {"/", 44},  {"N", 45},  {"M", 46},  {".", 47},  {"`", 50},
  };
  return table;
}

// Key codes skipped when searching the keyboard layout.
constexpr int64_t krKeypadKeyCodes[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

std::u16string upperCased(std::u16string_view text) {
  // Read-only alias of the caller's UTF-16 data; ICU copies it before toUpper changes it, so the
  // input is left as it was. The root locale gives case mapping with no language-specific rules.
  icu::UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
  s.toUpper(icu::Locale::getRoot());
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

// Canonical composition: "e" + combining acute and "é" are one character.
std::u16string composed(std::u16string text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If ICU cannot give the normalizer, or normalizing fails, the text is compared as given.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
  icu::UnicodeString normal = nfc->normalize(s, status);
  if (U_FAILURE(status)) return text;
  return std::u16string(normal.getBuffer(), static_cast<size_t>(normal.length()));
}

std::u16string lowerCased(std::u16string_view text) {
  icu::UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
  s.toLower(icu::Locale::getRoot());
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

}  // namespace

// Invalid records are dropped one by one; the rest are kept in text order, duplicates included.
std::vector<KRKeyBinding> parseBindings(std::string_view text) {
  // Separators and valid fields are ASCII, so reading the bytes as they come
  // gives the same records as decoding the text first.
  std::vector<KRKeyBinding> bindings;
  forEachPiece(text, ';', [&](std::string_view record) {
    if (auto binding = bindingOfRecord(record)) bindings.push_back(*binding);
  });
  return bindings;
}

std::optional<int64_t> namedKeyCode(std::string_view lowerCaseName) {
  const auto& table = krNamedKeyCodes();
  auto it = table.find(lowerCaseName);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> ansiKeyCode(std::string_view upperCaseCharacter) {
  const auto& table = krAnsiKeyCodes();
  auto it = table.find(upperCaseCharacter);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

bool isKeypadKeyCode(int64_t keyCode) {
  for (int64_t keypad : krKeypadKeyCodes) {
    if (keypad == keyCode) return true;
  }
  return false;
}

// Tries every non-keypad key code from 0 to 127, each with a fresh dead-key state, and returns the
// lowest one whose displayed output, upper-cased and composed, equals the target. Gives -1 when no
// key matches or there is no layout.
int64_t krLayoutKeyCode(std::u16string_view upperCaseTarget, const KeyboardLayout* layout) {
  if (layout == nullptr) return -1;
  Platform& p = platform();
  const uint32_t keyboardType = p.keyboardType();
  for (uint16_t keyCode = 0; keyCode <= 127; ++keyCode) {
    if (isKeypadKeyCode(keyCode)) continue;
    uint32_t deadKeyState = 0;
    auto typed = p.translateKey(*layout, keyCode, KeyAction::display, 0, keyboardType, deadKeyState, 4);
    if (!typed || typed->empty()) continue;
    if (composed(upperCased(*typed)) == upperCaseTarget) return keyCode;
  }
  return -1;
}

int32_t keyCodeOf(std::u16string_view key) {
  // Named keys match first, case-insensitively, so "Escape" and "ESC" both give 53.
  if (auto named = namedKeyCode(toUtf8(lowerCased(key)))) return static_cast<int32_t>(*named);
  // Otherwise the key must be a single grapheme; "ab" gives -1.
  if (graphemeCount(key) != 1) return -1;
  // Characters are compared in NFC, whichever form the key and the layout use.
  const std::u16string upper = composed(upperCased(key));
  Platform& p = platform();
  // The current layout is consulted only on the main thread; on any other thread the ANSI table
  // alone decides.
  if (p.isMainThread()) {
    if (auto layout = p.currentKeyboardLayout()) {
      const int64_t code = krLayoutKeyCode(upper, layout.get());
      if (code >= 0) return static_cast<int32_t>(code);
    }
  }
  // Fallback when no layout key produces the character: "a", upper-cased to "A", gives 0.
  if (auto ansi = ansiKeyCode(toUtf8(upper))) return static_cast<int32_t>(*ansi);
  return -1;
}

}  // namespace korvi::ax
