#pragma once
// UTF-16 forms of the clean-up steps, so that a caller holding an
// icu::UnicodeString converts once. Internal to this folder.
#include <unicode/unistr.h>

#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm::detail {

icu::UnicodeString cleanText(const icu::UnicodeString& text, const icu::UnicodeString& source,
                             Direction direction);
icu::UnicodeString stripWrappingQuotes(const icu::UnicodeString& text,
                                       const icu::UnicodeString& trimmedSource);
bool containsEmoji(const icu::UnicodeString& text);
icu::UnicodeString capitalizingSentences(const icu::UnicodeString& text);

}  // namespace korvi::llm::detail
