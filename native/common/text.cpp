/*
 * Trims UTF-8 text by whole code points, decoded with ICU's U8_NEXT and U8_PREV, so a multi-byte
 * character is tested as one value.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace korvi {

bool isWhitespaceOrNewline(int32_t c) {
  // U+0009 to U+000D and U+0085 are control characters (Cc), not category Z, so the mask alone
  // would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  int32_t mask = U_GET_GC_MASK(c);
  return (mask & U_GC_Z_MASK) != 0;
}

std::string trimEnds(std::string_view text, bool (*trims)(int32_t codePoint)) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // An invalid sequence decodes to a negative c and stops the scan, so it stays.
    if (c < 0 || !trims(c)) break;
    start = next;
  }
  int32_t end = length;
  // The back scan stops at start, so all-white-space text gives an empty string.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !trims(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimEnds(text, isWhitespaceOrNewline); }

}  // namespace korvi
