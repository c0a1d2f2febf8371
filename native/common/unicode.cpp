/*
 * Converts between UTF-8 and ICU UnicodeString and builds the shared text helpers on that
 * conversion. Grapheme counts and prefixes pass the UTF-16 view to common/graphemes.h and get
 * their lengths back in UTF-16 units, so text is cut before it is converted back to UTF-8. Regex
 * replacement drives an ICU RegexMatcher match by match, with an optional time limit and a cap on
 * result length.
 */
#include "common/unicode.h"

#include <unicode/regex.h>

#include <algorithm>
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

std::unique_ptr<icu::RegexPattern> compileFixedPattern(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(pattern), flags, where, status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "korvi: built-in pattern does not compile (%s at offset %d): %.*s\n", u_errorName(status),
                 where.offset, static_cast<int>(pattern.size()), pattern.data());
    // Aborting instead of returning null lets callers dereference the result without a check.
    std::abort();
  }
  return compiled;
}

size_t graphemeCount(std::string_view utf8) {
  return static_cast<size_t>(graphemeCount(utf16View(toUnicode(utf8))));
}

std::string graphemePrefix(std::string_view utf8, size_t limit) {
  icu::UnicodeString text = toUnicode(utf8);
  // The limit is clamped to INT64_MAX before the signed cast, so a huge size_t cannot turn
  // negative.
  const size_t length = graphemePrefixLength(utf16View(text), static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
  return toUtf8(text.tempSubString(0, static_cast<int32_t>(length)));
}

bool replaceAllInto(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                    const icu::UnicodeString& replacement, icu::UnicodeString& out,
                    const ReplaceLimits& limits) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return false;
  // A time limit of 0 is skipped and leaves the matcher with ICU's default of no limit.
  if (limits.timeLimit > 0) matcher->setTimeLimit(limits.timeLimit, status);
  // With no first match the function returns false, and replaceAll then returns the original text.
  if (!matcher->find(status) || U_FAILURE(status)) return false;
  icu::UnicodeString result;
  do {
    matcher->appendReplacement(result, replacement, status);
    // The length is checked after each append, so an oversized result stops the loop early instead
    // of being built whole.
    if (U_FAILURE(status) || result.length() > limits.maxLength) return false;
  } while (matcher->find(status));
  if (U_FAILURE(status)) return false;
  matcher->appendTail(result);
  if (result.length() > limits.maxLength) return false;
  // out is assigned only here, so every failure path leaves it untouched.
  out = std::move(result);
  return true;
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement) {
  icu::UnicodeString out;
  return replaceAllInto(pattern, text, replacement, out) ? out : text;
}

}  // namespace korvi
