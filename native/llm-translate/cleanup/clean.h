#pragma once
// Turns one raw model reply into the text the service returns: fences,
// wrapping quotes, preambles, trailing notes, labels, typographic marks,
// dashes, emoji and hashtags the source does not have, stray line breaks.
#include <string>
#include <string_view>

#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

// Cleans a reply for the translation direction: en-fr means French output,
// fr-en English output (with the French space before ? and ! removed).
std::string clean(std::string_view text, std::string_view source, Direction direction);

// Removes the quotation marks that wrap the whole text, unless the source
// itself opens with them.
std::string stripWrappingQuotes(std::string_view text, std::string_view source);

// True when one scalar of the text is an emoji scalar: Emoji_Presentation; or
// Emoji at U+2190 or above (so digits, #, *, (c), (R), TM stay text); or
// U+FE0F / U+200D.
bool containsEmoji(std::string_view text);

// Upper-cases the first lower-case character after "?" or "!" and at least one
// space, only in text that itself starts with a capital. A period does not
// start a sentence here (abbreviations, decimal numbers).
std::string capitalizingSentences(std::string_view text);

}  // namespace korvi::llm
