#pragma once
// Unwanted phrases ("slop") from the rules file: finding them in a reply and
// rewriting them away.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

struct CompiledSlopRule {
  std::shared_ptr<const icu::RegexPattern> expression;  // case-insensitive; immutable, shareable
  icu::UnicodeString replacement;                       // template: "$1", "\" escapes
};

using CompiledSlop = std::vector<CompiledSlopRule>;

// Compiles the rules in order, case-insensitively; a rule whose pattern does
// not compile is left out without a message.
CompiledSlop compileSlop(const std::vector<SlopRule>& rules);

// The distinct phrases found, in rule order: the first match of each rule,
// with spaces and commas stripped from both ends; empty leftovers and repeats
// (compared case-sensitively) are not listed.
std::vector<std::string> slopHits(std::string_view text, const CompiledSlop& slop);

// Every rule applied in order, then, only if something changed: one pass of
// "  " -> " ", " ," -> ",", ",," -> ",", a trim, and the first character
// upper-cased when the input started with a capital and the result does not.
//
// A rule whose matching runs too long (catastrophic backtracking), whose
// template is bad or whose result would grow the text out of proportion is
// skipped: the text stays as it was before that rule.
std::string scrubSlop(std::string_view text, const CompiledSlop& slop);

}  // namespace korvi::llm
