#include "bridge/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstring>
#include <memory>

namespace korvi::ax {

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

std::vector<int32_t> characterBoundaries(std::u16string_view text) {
  // The rules are compiled once; each thread keeps its own iterator because
  // an iterator holds the text it walks.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  std::vector<int32_t> boundaries;
  boundaries.push_back(0);
  if (text.empty()) return boundaries;
  if (!iterator) {  // no break rules: every code unit counts as a character
    for (size_t i = 1; i <= text.size(); ++i) boundaries.push_back(static_cast<int32_t>(i));
    return boundaries;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  iterator->setText(ut, status);
  for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
    boundaries.push_back(b);
  }
  utext_close(ut);
  // Leave no pointer to the caller's text behind.
  iterator->setText(icu::UnicodeString());
  return boundaries;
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
