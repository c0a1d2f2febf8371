#pragma once
// Small ICU helpers shared by the clean-up functions. Internal to this folder.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"

namespace korvi::llm::detail {

using korvi::toUnicode;
using korvi::toUtf8;

// White space and line breaks at both ends removed (same set as the common trim).
icu::UnicodeString trimmed(const icu::UnicodeString& text);

// The program's own patterns, compiled once per process by their callers.
inline std::unique_ptr<icu::RegexPattern> compileFixed(std::string_view pattern, uint32_t flags) {
  return compileFixedPattern(pattern, flags);
}

// Bounds for patterns that come from outside the program.
struct ReplaceLimits {
  int32_t timeLimit = 0;            // RegexMatcher::setTimeLimit units; 0 = none
  int32_t maxLength = INT32_MAX;    // longest result accepted, in UTF-16 units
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

// Boundaries of the extended grapheme clusters: 0, ..., text.length().
std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& text);
int64_t graphemeCount(const icu::UnicodeString& text);

// Case tests of one user-perceived character (a cluster): a single scalar is
// tested by its Uppercase/Lowercase property; a longer cluster is upper-case
// when upper-casing leaves it as it is and lower-casing changes it (and the
// other way round for lower-case).
bool isUppercaseCharacter(const icu::UnicodeString& cluster);
bool isLowercaseCharacter(const icu::UnicodeString& cluster);
icu::UnicodeString uppercased(const icu::UnicodeString& cluster);

}  // namespace korvi::llm::detail
