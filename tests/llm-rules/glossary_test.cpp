/*
 * Checks the glossary helpers one at a time: folding text for glossary matching, the white-space
 * set, normal and rendering forms, hint sections built from compiled patterns, selection of the
 * user's own term pairs, and detection of user renderings absent from an output. Each test builds
 * its inputs inline and compares exact strings or counts. The folded form is what glossary
 * patterns see, so the folding cases here also explain why the hint tests write their patterns in
 * lowercase, unaccented, straight-apostrophe text.
 */
#include "llm-translate/rules/glossary.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvi::llm {
namespace {

// Folding lowercases, strips accents whether precomposed or decomposed, and turns the typographic
// apostrophe into "'". It keeps ligatures such as œ, ß and the fi ligature, keeps composed Hangul
// composed, leaves white space as it is, and maps empty input to empty output.
TEST(FoldForGlossaryTest, FoldsCaseDiacriticsAndApostrophes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"J’ai reçu l’Email", "j'ai recu l'email"},
      {"Élève", "eleve"},
      {"e\u0301le\u0300ve", "eleve"},          // decomposed accents
      {"ŒUVRE d’Œdipe", "œuvre d'œdipe"},      // the ligature stays
      {"ÇA CÔTOIE L’ÎLE", "ca cotoie l'ile"},
      {"\uFB01n", "\uFB01n"},                  // other ligatures stay too
      {"Straße", "straße"},
      {"한국어 NFC", "한국어 nfc"},              // composed scripts stay composed
      {"  Deux   espaces\n", "  deux   espaces\n"},  // no collapsing here
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(foldForGlossary(c.input), c.expected) << c.input;
}

// Walks every code point except surrogates and compares ICU's \s with whiteSpace(). Only the first
// four differences are reported, since ++differences < 5 is true for counts 1 to 4, while the
// total count still fails the test.
TEST(FoldForGlossaryTest, WhiteSpaceIsWhatRegularExpressionsCallWhiteSpace) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(u"\\s", 0, status));
  ASSERT_TRUE(U_SUCCESS(status));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    icu::UnicodeString one(c);
    matcher->reset(one);
    bool matches = matcher->matches(status);
    if (matches != static_cast<bool>(whiteSpace().contains(c)) && ++differences < 5) ADD_FAILURE() << std::hex << c;
  }
  EXPECT_EQ(differences, 0);
}

TEST(FoldForGlossaryTest, NormalAndRenderingForms) {
  EXPECT_EQ(glossaryNormalForm("  Rendez \t\n  Vous\u00A0là  "), "rendez vous la");
  EXPECT_EQ(glossaryNormalForm("\u2028A\u3000\u0085b\r\n"), "a b");
  EXPECT_EQ(glossaryNormalForm(" \t "), "");
  EXPECT_EQ(glossaryNormalForm("a\u200Bb"), "a\u200Bb");  // a zero-width space is no white space
  EXPECT_EQ(renderingForm("Hello, World!"), "hello world");
  // Punctuation is removed only after white space was collapsed, so in `dit-il : "non"` the colon
  // between two spaces leaves a double space before "non", while the guillemets and the hyphen
  // stay.
  EXPECT_EQ(renderingForm("« Oui », dit-il : \"non\"; l’eau?"), "« oui » dit-il  non l'eau");  // removal comes after collapsing
  EXPECT_EQ(renderingForm(" ..?? "), "");
}

CompiledGlossary compile(std::vector<GlossaryEntry> entries) { return compileGlossary(entries); }

TEST(GlossaryHintsTest, MatchesTheFoldedText) {
  auto glossary = compile({{"j'ai recu l'email", "email = courriel"}});
  EXPECT_EQ(glossaryHints("J’ai reçu l’Email hier", glossary, "Glossaire"), "[Glossaire: email = courriel]\n");
  EXPECT_EQ(glossaryHints("Rien à voir", glossary, "Glossaire"), "");
}

// "chat" listed twice and "cha", which matches inside "chat", all give "cat", which appears once.
// Hints follow glossary order, not text order, and "oiseau" does not occur, so the section holds
// two hints.
TEST(GlossaryHintsTest, EachHintOnceInGlossaryOrder) {
  auto glossary = compile({{"chat", "cat"}, {"chien", "dog"}, {"chat", "cat"}, {"cha", "cat"}, {"oiseau", "bird"}});
  EXPECT_EQ(glossaryHints("un chat, un chien", glossary, "G"), "[G: cat | dog]\n");
}

// All 20 entries match "mot", but only the first twelve in glossary order, hint 0 to hint 11, are
// kept.
TEST(GlossaryHintsTest, AtMostTwelveHints) {
  std::vector<GlossaryEntry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"mot", "hint " + std::to_string(i)});
  auto section = glossaryHints("un mot", compile(entries), "G");
  EXPECT_EQ(section,
            "[G: hint 0 | hint 1 | hint 2 | hint 3 | hint 4 | hint 5 | hint 6 | hint 7 | hint 8 | hint 9 | "
            "hint 10 | hint 11]\n");
}

TEST(GlossaryHintsTest, PatternsThatDoNotCompileAreLeftOut) {
  // The unclosed group and the reversed range fail to compile and are dropped, leaving one entry.
  // "\bmail\b" still matches "un MAIL" because the text is folded to lowercase first.
  auto glossary = compile({{"(unclosed", "bad"}, {"[z-a]", "bad too"}, {"\\bmail\\b", "mail = email"}});
  ASSERT_EQ(glossary.size(), 1u);
  EXPECT_EQ(glossaryHints("un MAIL", glossary, "G"), "[G: mail = email]\n");
}

TEST(GlossaryHintsTest, AccentedPatternsNeverMatch) {
  auto glossary = compile({{"reçu", "received"}, {"l’email", "email"}, {"recu", "folded"}});
  EXPECT_EQ(glossaryHints("J’ai reçu l’email", glossary, "G"), "[G: folded]\n");
}

// After the leading "aaa ", the text holds 64 a's before a "!" and 64 x's with no "y", which makes
// the first two patterns backtrack without end. The matching bound stops them and they yield no
// hint, while "\baaa" still fires on the leading word.
TEST(GlossaryHintsTest, PathologicalPatternGivesUpAndOthersStillMatch) {
  auto glossary = compile({{"(a+)+$", "catastrophic"}, {"(x|xx)+y", "also catastrophic"}, {"\\baaa", "plain"}});
  std::string text = "aaa " + std::string(64, 'a') + "! " + std::string(64, 'x');
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(glossaryHints(text, glossary, "G"), "[G: plain]\n");
  // Unbounded backtracking would take longer than the universe; the bound ends it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A left side is selected only as a whole expression: no letter or digit may touch it on either
// side, any white-space run in the text matches its single spaces, regex metacharacters count as
// plain text, and both sides are folded before comparing. A left side that is empty or all spaces
// is skipped.
TEST(UserGlossaryForTest, SelectsWholeExpressions) {
  struct Case {
    const char* text;
    const char* left;
    bool selected;
  };
  const Case cases[] = {
      {"mon e-mail", "e-mail", true},
      {"mes e-mails", "e-mail", false},   // a letter follows
      {"ce-mail", "e-mail", false},       // a letter precedes
      {"Rendez   vous demain", "rendez vous", true},
      {"rendez\nvous", "rendez vous", true},
      {"rendez-vous", "rendez vous", false},
      {"J’ai reçu", "j'ai recu", true},   // both sides folded
      {"la version v23", "v2", false},    // a digit follows
      {"la version v2.", "v2", true},
      {"j'aime le C++ !", "C++", true},   // metacharacters are literal
      {"axb", "a.b", false},
      {"(ok) merci", "(ok)", true},
      {"prix: 5$ ou 10$", "5$", true},
      {"a|b", "a|b", true},
      {"ab", "a|b", false},
      {"back\\slash", "back\\slash", true},
      {"[x]", "[x]", true},
      {"x", "[x]", false},
      {"un café", "CAFÉ", true},
      {"texte", "   ", false},          // only spaces: skipped
      {"texte", "", false},
  };
  for (const auto& c : cases) {
    auto selected = userGlossaryFor(c.text, {{c.left, "R"}});
    EXPECT_EQ(selected.size(), c.selected ? 1u : 0u) << c.text << " / " << c.left;
  }
}

// Selection is sorted longest first and capped at eight. Equal lengths keep input order, so the
// two 9-character sides give "2" then "3", and the two 4-character ones give "5" then "6". The
// 3-character "abc" and the 2-character "zz" fall past the cap.
TEST(UserGlossaryForTest, LongestFirstStableAndCapped) {
  // Left sides of 3, 9, 9, 5, 4, 4, 6, 7, 8, 2 characters, all in the text.
  std::vector<TextPair> pairs = {{"abc", "1"},     {"abcdefghi", "2"}, {"jklmnopqr", "3"}, {"stuvw", "4"},
                                 {"xyzé", "5"},    {"éèàù", "6"},      {"bcdefg", "7"},    {"cdefghi", "8"},
                                 {"defghijk", "9"}, {"zz", "10"}};
  std::string text;
  for (const auto& pair : pairs) text += pair.first + " ";
  auto selected = userGlossaryFor(text, pairs);
  std::vector<std::string> order;
  for (const auto& pair : selected) order.push_back(pair.second);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "9", "8", "7", "4", "5", "6"}));
}

TEST(UserGlossaryForTest, CountsUserPerceivedCharacters) {
  // "e" + combining accent is one character: "e\u0301te" has 3, "abcd" has 4.
  auto selected = userGlossaryFor("e\u0301te abcd", {{"e\u0301te", "1"}, {"abcd", "2"}});
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].second, "2");
}

// Output and right side are compared in rendering form, so case, accents and punctuation do not
// matter. A right side whose rendering is empty always counts as missing, composed Hangul equals
// its conjoining jamo, and missing pairs come back in input order.
TEST(MissingUserRenderingsTest, ComparesRenderingForms) {
  struct Case {
    const char* output;
    const char* right;
    bool missing;
  };
  const Case cases[] = {
      {"Hello, World!", "World", false},
      {"our co-founder", "cofounder", true},
      {"Elle a dit « oui ».", "« Oui »", false},
      {"anything", ".?.?", true},             // empty rendering is always missing
      {"anything", "", true},
      {"Le café est prêt", "CAFE", false},
      {"un   deux", "un deux", false},
      {"\uD55C\uAD6D", "\u1112\u1161\u11AB\u1100\u116E\u11A8", false},  // composed vs conjoining jamo
  };
  for (const auto& c : cases) {
    auto missing = missingUserRenderings(c.output, {{"left", c.right}});
    EXPECT_EQ(missing.size(), c.missing ? 1u : 0u) << c.output << " / " << c.right;
  }
  EXPECT_TRUE(missingUserRenderings("text", {}).empty());
  auto missing = missingUserRenderings("alpha gamma", {{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}, {"d", "delta"}});
  EXPECT_EQ(missing, (std::vector<TextPair>{{"b", "beta"}, {"d", "delta"}}));
}

}  // namespace
}  // namespace korvi::llm
