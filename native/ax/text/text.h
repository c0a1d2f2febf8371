#pragma once
// Text conversions of the library: UTF-8 from the host and UTF-16 (the
// accessibility interface's unit), and the sizes of what goes back. Counting
// and cutting user-perceived characters is common/graphemes.h.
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

// Compact JSON, UTF-8 (invalid sequences replaced), "/" left unescaped.
std::string serialize(const nlohmann::json& document);

// Bytes of the text once serialised as a JSON string by serialize() (quotes
// included), counted without serialising it.
size_t jsonStringLength(std::u16string_view text);

// Number of leading bytes of valid UTF-8 text that fit in maxBytes without
// cutting a character.
size_t utf8CutAtCharacter(std::string_view utf8, size_t maxBytes);

}  // namespace korvi::ax
