// The patterns clean uses are tuned for linear time on runs of white space,
// quotes and punctuation. Each must give exactly what its plain form gives;
// here both run on many generated texts built from the characters that matter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "llm-translate/cleanup/clean_patterns.h"
#include "llm-translate/cleanup/character_case.h"

namespace korvi::llm::detail {
namespace {

struct Equivalence {
  const char* name;
  const char* plain;
  const char* tuned;
  const char16_t* plainReplacement;
  const char16_t* tunedReplacement;
  std::vector<std::string> alphabet;
};

std::vector<Equivalence> equivalences() {
  const std::vector<std::string> space = {" ", "\n", "\t", "\r", "a", "1"};
  return {
      {"fence", R"re(^```[a-z]*\s*|\s*```$)re", kFencePattern, u"", u"", {" ", "\n", "`", "```", "x", "```"}},
      {"double quotes", R"re(^"{2,}\s*|\s*"{2,}$)re", kDoubleQuoteRunsPattern, u"", u"", {" ", "\n", "\"", "\"", "x"}},
      {"french preamble",
       R"re(^(bien s[uû]r|d'accord|ok)?[,!. ]*(voici|voil[aà])[^\n:]{0,48}\b(traduction|version|message|r[ée]ponse)\b[^\n:]{0,24}:\s*)re",
       kFrenchPreamblePattern, u"", u"", {"ok", ",", "!", ".", " ", "voici", "la ", "traduction", ":", "\n", "x"}},
      {"english preamble",
       R"re(^(sure|okay|ok|certainly|of course)?[,!. ]*(here(['’]s| is)|this is)?[^\n:]{0,48}\b(translation|translated|english( version)?|reply|version|message)\b[^\n:]{0,24}:\s*)re",
       kEnglishPreamblePattern, u"", u"",
       {"ok", "sure", ",", "!", ".", " ", "here's", "this is", "the ", "translation", "english", ":", "\n", "x"}},
      {"trailing note",
       R"re(\n+\s*[(\[*_]*((note|notes|explanation|translation note|i (translated|kept|removed|used|changed)|this (translation|keeps|version)|let me know|here, i)\b|n\.b\.)[\s\S]*$)re",
       kTrailingNotePattern, u"", u"$1",
       {"\n", " ", "\r", "\t", "(", "*", "note", "notes", "i kept", "x", ".", "n.b.", "N.B", "b."}},
      {"dash", R"re(\s*[—–]\s*)re", kDashPattern, u", ", u", ", {" ", "\n", "—", "–", "x", "1"}},
      {"spaced hyphen", R"re(\s+-{1,2}\s+)re", kSpacedHyphenPattern, u", ", u", ", {" ", "\n", "-", "x"}},
      {"hashtag", R"re(\s+#[A-Za-z][A-Za-z0-9_]*(?=\s|$))re", kHashtagPattern, u"", u"", {" ", "\n", "#", "a", "1", "_", "!"}},
      {"line breaks", R"re(\s*\n+\s*)re", kLineBreaksPattern, u" ", u" ", space},
  };
}

TEST(CleanPatterns, TunedFormsMatchExactlyLikeThePlainOnes) {
  std::mt19937 random(20240611);
  for (const Equivalence& e : equivalences()) {
    const auto plain = compileFixedPattern(e.plain, UREGEX_CASE_INSENSITIVE);
    const auto tuned = compileFixedPattern(e.tuned, UREGEX_CASE_INSENSITIVE);
    std::uniform_int_distribution<size_t> piece(0, e.alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    int differences = 0;
    for (int i = 0; i < 20000 && differences < 5; ++i) {
      std::string text;
      for (int n = length(random); n > 0; --n) text += e.alphabet[piece(random)];
      const icu::UnicodeString input = toUnicode(text);
      const icu::UnicodeString expected = replaceAll(*plain, input, icu::UnicodeString(e.plainReplacement));
      const icu::UnicodeString actual = replaceAll(*tuned, input, icu::UnicodeString(e.tunedReplacement));
      if (expected != actual) {
        ++differences;
        ADD_FAILURE() << e.name << " differs on [" << text << "]: [" << toUtf8(expected) << "] vs ["
                      << toUtf8(actual) << "]";
      }
    }
  }
}

}  // namespace
}  // namespace korvi::llm::detail
