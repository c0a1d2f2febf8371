/*
 * Tests how slop rules are compiled, reported and applied. compileSlop keeps, in order, only the
 * patterns that compile. slopHits reports the phrase each rule matches first, in rule order, with
 * no duplicates. scrubSlop applies the replacements one after another and then tidies spaces,
 * commas, trimming and the first capital. Two further tests expect patterns that backtrack without
 * end, and rules that would blow the text up, to be skipped without harming the other rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm-translate/cleanup/slop.h"

namespace korvi::llm {
namespace {

using Hits = std::vector<std::string>;

// Wraps compileSlop so that the table rows below can give their rules as braced lists.
CompiledSlop slopOf(std::vector<SlopRule> rules) { return compileSlop(rules); }

TEST(CompileSlop, DropsPatternsThatDoNotCompileAndKeepsOrder) {
  // "a(" has an unclosed group and "[z" an unclosed class; the two rules that survive must keep
  // their relative order, which the replacements show.
  CompiledSlop slop = slopOf({{"a(", "x"}, {"delve", "dig"}, {"[z", ""}, {"tapestry", "mix"}});
  ASSERT_EQ(slop.size(), 2u);
  EXPECT_EQ(slop[0].replacement, icu::UnicodeString(u"dig"));
  EXPECT_EQ(slop[1].replacement, icu::UnicodeString(u"mix"));
}

// Each row compiles its own rules. In "spaces and commas stripped at the ends", ",? ?honestly, "
// matches ", honestly, " in "Well, honestly, no" and is reported as "honestly". Duplicate phrases
// are merged only when they are exactly equal, so "delve" and "Delve" count as two hits.
TEST(SlopHits, TableOfCases) {
  struct Case {
    const char* name;
    std::vector<SlopRule> rules;
    std::string text;
    Hits expected;
  } cases[] = {
      {"no rules", {}, "We delve into it.", {}},
      {"only broken rules", {{"(", ""}, {"a{2,1}", ""}}, "We delve into it.", {}},
      {"case-insensitive, as written in the text", {{"delve into", "explore"}}, "We DELVE into it.", {"DELVE into"}},
      {"rule order, not text order", {{"tapestry", ""}, {"delve", ""}}, "delve into the tapestry", {"tapestry", "delve"}},
      {"first match of a rule only", {{"\\b(foo|bar)\\b", ""}}, "bar and foo", {"bar"}},
      {"same phrase from two rules once", {{"rich tapestry", ""}, {"rich\\s+tapestry", ""}}, "a rich tapestry",
       {"rich tapestry"}},
      {"case differences are separate phrases", {{"delve", ""}, {"DELVE(?=!)", ""}}, "delve or Delve!", {"delve", "Delve"}},
      {"spaces and commas stripped at the ends", {{",? ?honestly, ", ""}}, "Well, honestly, no", {"honestly"}},
      {"a match of only spaces and commas is not reported", {{" ,+ ", ""}}, "a ,, b", {}},
      {"nothing found", {{"delve", ""}}, "plain text", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(slopHits(c.text, slopOf(c.rules)), c.expected) << c.name;
}

// Text with no match comes back untouched, double spaces included. After a replacement, space and
// commas are tidied: removing "kind of" from "Well kind of, ok" leaves "Well , ok", which becomes
// "Well, ok"; "a,truly, b" leaves "a,, b", which becomes "a, b"; three spaces shrink to two.
TEST(ScrubSlop, TableOfCases) {
  struct Case {
    const char* name;
    std::vector<SlopRule> rules;
    std::string text, expected;
  } cases[] = {
      {"no rules keeps everything", {}, "  a  b  ", "  a  b  "},
      {"no match keeps inner and outer white space", {{"delve", "x"}}, "  a  b\n", "  a  b\n"},
      {"leading phrase and capital", {{"^Honestly, ", ""}}, "Honestly, this is great.", "This is great."},
      {"no capital when the input had none", {{"^honestly, ", ""}}, "honestly, this is great.",
       "this is great."},
      {"three spaces left become two", {{"very", ""}}, "It is very  nice", "It is  nice"},
      {"space before comma and doubled comma", {{"\\bkind of\\b", ""}}, "Well kind of, ok", "Well, ok"},
      {"doubled comma", {{"truly", ""}}, "a,truly, b", "a, b"},
      {"trimmed after a change", {{"Ultimately\\.", ""}}, "  Done. Ultimately.", "Done."},
      {"group template", {{"\\b(delve|dive) into\\b", "explore ($1)"}}, "We delve into it", "We explore (delve) it"},
      {"backslash escapes the dollar", {{"cost", "\\$5"}}, "the cost", "the $5"},
      {"rules apply in order on the result", {{"a", "b"}, {"b", "c"}}, "xa", "xc"},
      {"bad template leaves the text for that rule only", {{"delve", "$9"}, {"into", "in"}}, "We delve into", "We delve in"},
      {"unknown named group", {{"delve", "${nope}"}, {"into", "in"}}, "We delve into", "We delve in"},
      {"trailing dollar", {{"delve", "x$"}}, "We delve", "We delve"},
      {"upper-case form of an accented first letter", {{"^Bon, ", ""}}, "Bon, été chaud", "Été chaud"},
      {"first character a cluster", {{"^Ok, ", ""}}, "Ok, e\u0301te\u0301", "E\u0301te\u0301"},
      {"only white space left", {{"[a-z]+", ""}}, "Word", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubSlop(c.text, slopOf(c.rules)), c.expected) << c.name;
}

// The text is "Hello ", then 40 a's, then "!", so "$" never follows the run and both grouped
// patterns try every split of it; the expected result has "Hi" applied and the a's untouched.
TEST(ScrubSlop, CatastrophicPatternIsBoundedAndLeavesTheTextForThatRule) {
  // Exponential backtracking on a run of a's that does not end the text.
  std::string text = "Hello " + std::string(40, 'a') + "!";
  CompiledSlop slop = slopOf({{"(a+)+$", "x"}, {"(a|aa)+b", "x"}, {"Hello", "Hi"}});
  // All three patterns are valid and compile; the danger is only in how they match.
  ASSERT_EQ(slop.size(), 3u);
  EXPECT_EQ(scrubSlop(text, slop), "Hi " + std::string(40, 'a') + "!");
  EXPECT_EQ(slopHits(text, slop), Hits{"Hello"});
}

TEST(ScrubSlop, RuleThatWouldMultiplyTheTextIsSkipped) {
  // An empty match everywhere with a long template: each rule would multiply the text.
  std::vector<SlopRule> rules(8, SlopRule{"", "0123456789"});
  rules.push_back({"tail", "end"});
  const std::string text(2000, 'x');
  // An empty pattern matches at every position: on the 2005-character input one such rule would
  // insert "0123456789" 2006 times, giving 22065 characters. The eight rules must be skipped while
  // "tail" is still replaced.
  EXPECT_EQ(scrubSlop(text + " tail", slopOf(rules)), text + " end");
  // A modest expansion still goes through.
  EXPECT_EQ(scrubSlop("ok", slopOf({{"", "-"}})), "-o-k-");
}

}  // namespace
}  // namespace korvi::llm
