#include "common/unicode.h"

#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>

namespace korvi {

icu::UnicodeString toUnicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::BreakIterator& characterBreakIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) {
      std::fprintf(stderr, "korvi: no grapheme break iterator (%s)\n", u_errorName(status));
      std::abort();
    }
    return made;
  }();
  thread_local const std::unique_ptr<icu::BreakIterator> iterator(prototype->clone());
  return *iterator;
}

std::unique_ptr<icu::RegexPattern> compileFixedPattern(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(pattern), flags, where, status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "korvi: built-in pattern does not compile (%s at offset %d): %.*s\n", u_errorName(status),
                 where.offset, static_cast<int>(pattern.size()), pattern.data());
    std::abort();
  }
  return compiled;
}

}  // namespace korvi
