#pragma once
// ICU plumbing shared by the services' text code.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/graphemes.h"

namespace korvi {

// Invalid UTF-8 becomes U+FFFD; nothing downstream ever sees a bad sequence.
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Compiles one of the program's own patterns (callers keep the result in a
// static). They are known to be valid: a failure is a programming error and
// stops the process with a message.
std::unique_ptr<icu::RegexPattern> compileFixedPattern(std::string_view pattern, uint32_t flags);

// The text's UTF-16 code units, as common/graphemes.h reads them.
inline std::u16string_view utf16View(const icu::UnicodeString& text) {
  return {text.getBuffer(), static_cast<size_t>(text.length())};
}

// User-perceived characters (common/graphemes.h) of ICU and UTF-8 text.
inline std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& text) {
  return graphemeBoundaries(utf16View(text));
}
inline int64_t graphemeCount(const icu::UnicodeString& text) { return graphemeCount(utf16View(text)); }
// UTF-16 length of the first user-perceived character; 0 for empty text.
inline int32_t firstGraphemeLength(const icu::UnicodeString& text) {
  return static_cast<int32_t>(graphemePrefixLength(utf16View(text), 1));
}
size_t graphemeCount(std::string_view utf8);
// The first limit user-perceived characters of the text.
std::string graphemePrefix(std::string_view utf8, size_t limit);

// Bounds for patterns that come from outside the program.
struct ReplaceLimits {
  int32_t timeLimit = 0;          // RegexMatcher::setTimeLimit units; 0 = none
  int32_t maxLength = INT32_MAX;  // longest result accepted, in UTF-16 units
};

// Every non-overlapping match, left to right, replaced by the template ("$1",
// "\" escapes). Returns true with the new text in out when something matched
// and the replacement went through; false (out untouched) when nothing
// matched, the template is bad, the engine gave up (time or stack limit) or
// the result would exceed maxLength.
bool replaceAllInto(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                    const icu::UnicodeString& replacement, icu::UnicodeString& out,
                    const ReplaceLimits& limits = {});
// replaceAllInto for the program's own patterns: the text as it was when
// nothing matched (or, never expected, the engine failed).
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement);

}  // namespace korvi
