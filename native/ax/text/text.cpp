#include "text/text.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

namespace korvi::ax {

std::string serialize(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::u16string decodeInput(const char* text) {
  return toUtf16(std::string_view(text, std::strlen(text)));
}

std::u16string toUtf16(std::string_view utf8) {
  icu::UnicodeString decoded =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(decoded.getBuffer(), static_cast<size_t>(decoded.length()));
}

std::string toUtf8(std::u16string_view utf16) {
  icu::UnicodeString wrapped(false, utf16.data(), static_cast<int32_t>(utf16.size()));
  std::string out;
  wrapped.toUTF8String(out);
  return out;
}

size_t jsonStringLength(std::u16string_view text) {
  // How the serializer writes each ASCII character, learnt from it once.
  static const std::array<uint8_t, 128> asciiLength = [] {
    std::array<uint8_t, 128> lengths{};
    for (int c = 0; c < 128; ++c) {
      lengths[static_cast<size_t>(c)] =
          static_cast<uint8_t>(serialize(nlohmann::json(std::string(1, static_cast<char>(c)))).size() - 2);
    }
    return lengths;
  }();
  size_t length = 2;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    char16_t unit = text[i];
    if (unit < 0x80) {
      length += asciiLength[unit];
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, size, c);
    // Other characters go out as UTF-8; an unpaired surrogate as U+FFFD.
    length += U_IS_SURROGATE(c) ? 3 : static_cast<size_t>(U8_LENGTH(c));
  }
  return length;
}

size_t utf8CutAtCharacter(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  size_t cut = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that would be cut.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace korvi::ax
