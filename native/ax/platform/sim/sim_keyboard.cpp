// Unshifted characters of the keys of the two simulated keyboard layouts:
// US (ANSI) and French AZERTY, by virtual key code.
#include <array>

#include "platform/sim/sim_state.h"

namespace korvi::ax::sim {

namespace {

struct KeyChars {
  uint16_t keyCode;
  const char16_t* us;
  const char16_t* fr;
};

// Keys that type the same on both layouts are listed once with the same text.
constexpr KeyChars kKeys[] = {
    {0, u"a", u"q"},    {1, u"s", u"s"},     {2, u"d", u"d"},   {3, u"f", u"f"},    {4, u"h", u"h"},
    {5, u"g", u"g"},    {6, u"z", u"w"},     {7, u"x", u"x"},   {8, u"c", u"c"},    {9, u"v", u"v"},
    {10, u"", u"@"},    {11, u"b", u"b"},    {12, u"q", u"a"},  {13, u"w", u"z"},   {14, u"e", u"e"},
    {15, u"r", u"r"},   {16, u"y", u"y"},    {17, u"t", u"t"},  {18, u"1", u"&"},   {19, u"2", u"é"},
    {20, u"3", u"\""},  {21, u"4", u"'"},    {22, u"6", u"§"},  {23, u"5", u"("},   {24, u"=", u"-"},
    {25, u"9", u"ç"},   {26, u"7", u"è"},    {27, u"-", u")"},  {28, u"8", u"!"},   {29, u"0", u"à"},
    {30, u"]", u"$"},   {31, u"o", u"o"},    {32, u"u", u"u"},  {33, u"[", u"^"},   {34, u"i", u"i"},
    {35, u"p", u"p"},   {36, u"\r", u"\r"},  {37, u"l", u"l"},  {38, u"j", u"j"},   {39, u"'", u"ù"},
    {40, u"k", u"k"},   {41, u";", u"m"},    {42, u"\\", u"`"}, {43, u",", u";"},   {44, u"/", u"="},
    {45, u"n", u"n"},   {46, u"m", u","},    {47, u".", u":"},  {48, u"\t", u"\t"}, {49, u" ", u" "},
    {50, u"`", u"<"},   {51, u"\b", u"\b"},  {53, u"\x1b", u"\x1b"},
    // Keypad.
    {65, u".", u","},   {67, u"*", u"*"},    {69, u"+", u"+"},  {71, u"\x1b", u"\x1b"}, {75, u"/", u"/"},
    {76, u"\x03", u"\x03"}, {78, u"-", u"-"}, {81, u"=", u"="}, {82, u"0", u"0"},   {83, u"1", u"1"},
    {84, u"2", u"2"},   {85, u"3", u"3"},    {86, u"4", u"4"},  {87, u"5", u"5"},   {88, u"6", u"6"},
    {89, u"7", u"7"},   {91, u"8", u"8"},    {92, u"9", u"9"},
    // Navigation keys type control characters.
    {115, u"\x01", u"\x01"}, {116, u"\x0b", u"\x0b"}, {117, u"\x7f", u"\x7f"}, {119, u"\x04", u"\x04"},
    {121, u"\x0c", u"\x0c"}, {123, u"\x1c", u"\x1c"}, {124, u"\x1d", u"\x1d"}, {125, u"\x1f", u"\x1f"},
    {126, u"\x1e", u"\x1e"},
};

}  // namespace

std::u16string layoutCharacters(std::string_view layout, uint16_t keyCode) {
  for (const KeyChars& k : kKeys) {
    if (k.keyCode == keyCode) return layout == "fr" ? k.fr : k.us;
  }
  // Function keys type the function-key character.
  static constexpr std::array<uint16_t, 20> kFunctionKeys{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                          103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
  for (uint16_t f : kFunctionKeys) {
    if (f == keyCode) return u"\x10";
  }
  return u"";
}

}  // namespace korvi::ax::sim
