#pragma once
// Text conversions of the library. Everything that counts or cuts text in
// UTF-16 code units (the accessibility interface's unit) or in user-perceived
// characters goes through here, on top of ICU.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::ax {

// NUL-terminated UTF-8 from the host, with every invalid sequence as U+FFFD.
std::u16string decodeInput(const char* text);

std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// UTF-16 offsets of the extended grapheme cluster boundaries, 0 and the
// length included: the text has boundaries.size() - 1 characters.
std::vector<int32_t> characterBoundaries(std::u16string_view text);
// Number of extended grapheme clusters.
int64_t characterCount(std::u16string_view text);
// UTF-16 length of the first n characters (all of the text when shorter).
size_t characterPrefixLength(std::u16string_view text, int64_t n);

// What one pass over a text finds: its number of characters and where every
// kStride-th character starts, so that any prefix is found again by walking
// fewer than kStride characters. Also valid for every prefix of the text
// that ends at a character boundary.
struct CharacterIndex {
  static constexpr int64_t kStride = 256;
  int64_t count = 0;
  std::vector<size_t> checkpoints;  // checkpoints[k]: UTF-16 offset of character k * kStride
};
CharacterIndex indexCharacters(std::u16string_view text);
// UTF-16 length of the first n characters of the indexed text.
size_t characterPrefixLength(std::u16string_view text, const CharacterIndex& index, int64_t n);

// Compact JSON, UTF-8 (invalid sequences replaced), "/" left unescaped.
std::string serialize(const nlohmann::json& document);

// Bytes of the text once serialised as a JSON string by serialize() (quotes
// included), counted without serialising it.
size_t jsonStringLength(std::u16string_view text);

// Number of leading bytes of valid UTF-8 text that fit in maxBytes without
// cutting a character.
size_t utf8CutAtCharacter(std::string_view utf8, size_t maxBytes);

}  // namespace korvi::ax
