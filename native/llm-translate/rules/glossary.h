#pragma once
// Matching the built-in glossary and the user's own pairs against a source
// text, and checking a reply for the user's required renderings.
#include <unicode/regex.h>
#include <unicode/uniset.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

// Case and diacritics folded with French rules (ligatures such as "œ" stay),
// U+2019 turned into "'", then lower-cased.
std::string foldForGlossary(std::string_view text);
// Folded, white-space runs turned into one space, trimmed.
std::string glossaryNormalForm(std::string_view text);
// Glossary-normal form without . , ! ? ; : and straight double quotes.
std::string renderingForm(std::string_view text);

// The characters a regular expression's "\s" matches.
const icu::UnicodeSet& whiteSpace();

struct CompiledGlossaryEntry {
  std::shared_ptr<const icu::RegexPattern> expression;  // case-insensitive
  std::string hint;
};
using CompiledGlossary = std::vector<CompiledGlossaryEntry>;

// One entry per glossary row whose pattern compiles, in order; the others are
// left out.
CompiledGlossary compileGlossary(const std::vector<GlossaryEntry>& glossary);

// The built-in glossary section ("[" header ": " hints joined by " | " "]\n")
// for the text: the hints of the matching entries, each once, at most 12, in
// glossary order; the empty text when none matches.
std::string glossaryHints(std::string_view text, const CompiledGlossary& glossary, std::string_view header);

// The pairs whose left side occurs in the text as a whole expression (no
// letter or digit on either side, any run of white space where the left side
// has a space), longest left side first (stable), at most 8.
std::vector<TextPair> userGlossaryFor(std::string_view text, const std::vector<TextPair>& pairs);

// The pairs whose right side's rendering form does not occur in the output's.
std::vector<TextPair> missingUserRenderings(std::string_view output, const std::vector<TextPair>& pairs);

}  // namespace korvi::llm
