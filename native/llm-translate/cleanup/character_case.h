#pragma once
// The trim and the case tests of user-perceived characters used by the
// clean-up functions, and the common ICU helpers they call. Internal to this
// folder.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"

namespace korvi::llm::detail {

using korvi::compileFixedPattern;
using korvi::firstGraphemeLength;
using korvi::graphemeBoundaries;
using korvi::graphemeCount;
using korvi::replaceAll;
using korvi::replaceAllInto;
using korvi::ReplaceLimits;
using korvi::toUnicode;
using korvi::toUtf8;

// White space and line breaks at both ends removed (same set as the common trim).
icu::UnicodeString trimmed(const icu::UnicodeString& text);

// Case tests of one user-perceived character (a cluster): a single scalar is
// tested by its Uppercase/Lowercase property; a longer cluster is upper-case
// when upper-casing leaves it as it is and lower-casing changes it (and the
// other way round for lower-case).
bool isUppercaseCharacter(const icu::UnicodeString& cluster);
bool isLowercaseCharacter(const icu::UnicodeString& cluster);
icu::UnicodeString uppercased(const icu::UnicodeString& cluster);

}  // namespace korvi::llm::detail
