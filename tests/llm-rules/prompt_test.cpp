/*
 * Checks how prompts are built from a direction's rules: the order and content of the sections in
 * a user turn, the cut of long context, the repairs applied to French dictation, and the base
 * transcript of instructions and example pairs, with its fallback to the "x" style. Fixture owns a
 * DirectionRules and the glossary compiled from it, and prompt() hands both, together with the
 * direction, to each userTurn or baseTranscript call. One test loads the example rules file,
 * checks that its glossary patterns are written in folded form, and checks which hints they add to
 * a real sentence.
 */
#include "llm-translate/rules/prompt.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/unicode.h"

namespace korvi::llm {
namespace {

// Short labels so the expected turns can be written out in full.
DirectionRules smallRules() {
  DirectionRules rules;
  rules.frame = "FR:";
  rules.targetFrame = "EN:";
  rules.glossaryHeader = "Gloss";
  rules.examplesHeader = "Ex";
  rules.avoidHeader = "Avoid";
  rules.contextHeader = "Ctx";
  rules.userGlossaryHeader = "Mine";
  rules.userGlossaryRetryHeader = "Must";
  rules.socialHeader = "Social";
  rules.instructions = {{"x", "Translate."}, {"natural", "Translate naturally."}};
  // The three "x" shots cover padding that gets trimmed, a bracketed first line kept above the
  // frame, and an unclosed bracket treated as plain text. "natural" has instructions but an empty
  // shot list.
  rules.shots = {{"x", {{"  Bonjour  ", "Hello"}, {"[Ctx: mail]\nMerci", "Thanks"}, {"[pas fermé\n x", "y"}}},
                 {"natural", {}}};
  // The pattern uses word boundaries, so the hint "mail = email" is added only when "mail" stands
  // as a whole word in the text.
  rules.glossary = {{"\\bmail\\b", "mail = email"}};
  return rules;
}

struct Fixture {
  // The member this->rules is needed here: the parameter rules has already been moved from. The
  // glossary can be compiled from the member because rules is declared, and so initialised, before
  // glossary.
  explicit Fixture(DirectionRules rules, Direction direction)
      : rules(std::move(rules)), glossary(compileGlossary(this->rules.glossary)), direction(direction) {}
  PromptRules prompt() const { return PromptRules{rules, glossary, direction}; }
  DirectionRules rules;
  CompiledGlossary glossary;
  Direction direction;
};

TEST(UserTurnTest, PlainTurnIsFrameAndTrimmedText) {
  Fixture fixture(smallRules(), Direction::enFr);
  // Spaces, tabs and newlines are trimmed from both ends of the text. A context made only of
  // whitespace adds no section, and empty text still gives the frame and its newline.
  EXPECT_EQ(userTurn(fixture.prompt(), "  \n Hello there \t\n", "", {}, {}, {}, {}, {}), "FR:\nHello there");
  EXPECT_EQ(userTurn(fixture.prompt(), "", " \n ", {}, {}, {}, {}, {}), "FR:\n");
}

TEST(UserTurnTest, EverySectionInItsPlace) {
  Fixture fixture(smallRules(), Direction::enFr);
  // The arguments are the text, the context, the words to avoid, the example pairs, the user
  // glossary, the must-use terms and the social words. The user glossary keeps only entries found
  // in the text, so "absent" is dropped. The must-use terms are all kept, even when absent from
  // the text. Social words keep only matches, so "to" stays and "nope" goes.
  std::string turn = userTurn(fixture.prompt(), " my mail to the team ", "\n Earlier: hi \n", {"delve", "tapestry"},
                              {{"un", "one"}, {"deux", "two"}},
                              {{"team", "équipe"}, {"absent", "x"}, {"my mail", "mon courriel"}},
                              {{"not in text", "obligatoire"}, {"b", "aussi"}}, {{"to", "2"}, {"nope", "n"}});
  // The fixed section order is context, examples, user glossary, must-use terms, social words,
  // rule glossary, words to avoid, then the frame. The user glossary lists "my mail" before
  // "team", which is not the order it was given in.
  EXPECT_EQ(turn,
            "[Ctx: Earlier: hi]\n"
            "[Ex:\nFR: un\nEN: one\nFR: deux\nEN: two]\n"
            "[Mine: my mail = mon courriel | team = équipe]\n"
            "[Must: \"obligatoire\", \"aussi\"]\n"
            "[Social: to = 2]\n"
            "[Gloss: mail = email]\n"
            "[Avoid: delve, tapestry]\n"
            "FR:\nmy mail to the team");
}

TEST(UserTurnTest, ContextIsCutToTwelveHundredCharacters) {
  Fixture fixture(smallRules(), Direction::enFr);
  std::string context;
  // Each pair is one character made of two code points, so the 5000 pairs hold 10000 code points.
  // The cut keeps 1200 characters, which is 2400 code points, and never splits a pair.
  for (int i = 0; i < 5000; ++i) context += "e\u0301";  // one character, two code points
  std::string turn = userTurn(fixture.prompt(), "x", context, {}, {}, {}, {}, {});
  std::string expectedBody;
  for (int i = 0; i < 1200; ++i) expectedBody += "e\u0301";
  EXPECT_EQ(turn, "[Ctx: " + expectedBody + "]\nFR:\nx");
}

TEST(UserTurnTest, UnmatchedSocialWordsAndEmptyListsAddNothing) {
  Fixture fixture(smallRules(), Direction::enFr);
  // The one social word "bye" is absent from "hello", and every other list is empty, so only the
  // frame and the text remain.
  EXPECT_EQ(userTurn(fixture.prompt(), "hello", "", {}, {}, {{"bye", "x"}}, {}, {{"lol", "mdr"}}), "FR:\nhello");
}

struct RepairCase {
  const char* input;
  const char* repaired;
};

TEST(RepairTranscriptTest, FrenchDictationRepairs) {
  // Covered cases: "de main" is joined into "demain" except in fixed expressions. A capitalised
  // "Depuis", "Pendant" or "Il y a" after a full stop is merged into the sentence, but a lowercase
  // word after the stop is not. "passé(es) de <number>" becomes "à". "cache" after suis or être
  // becomes "cash" in any case. "qui" is added after "les gens" and "Les devs". Empty input stays
  // empty.
  const RepairCase cases[] = {
      {"on se voit de main", "on se voit demain"},
      {"On se voit De Main matin", "On se voit demain matin"},
      {"un coup de main", "un coup de main"},
      {"une poignée de main", "une poignée de main"},
      {"passer de main en main", "passer de main en main"},
      {"un homme de main", "un homme de main"},
      {"un travail de main de maître", "un travail de main de maître"},
      {"la main-d'œuvre de main d'œuvre", "la main-d'œuvre de main d'œuvre"},
      {"Je code. Depuis dix ans.", "Je code depuis dix ans."},
      {"Je dors. Pendant la réunion.", "Je dors pendant la réunion."},
      {"Il est parti. Il y a deux jours.", "Il est parti il y a deux jours."},
      {"Je code. depuis dix ans.", "Je code. depuis dix ans."},  // case-sensitive
      {"il est passé de 10 000 abonnés.", "il est passé à 10 000 abonnés."},
      {"elles sont passées de 5k par mois", "elles sont passées à 5k par mois"},
      {"je suis cache", "je suis cash"},
      {"il faut être CACHE avec eux", "il faut être cash avec eux"},
      {"la cache du site", "la cache du site"},
      {"les gens disent ça ne marche pas", "les gens qui disent ça ne marche pas"},
      {"Les devs pensent cela n'existe pas", "Les devs qui pensent cela n'existe pas"},
      {"Bonjour Depuis Paris", "Bonjour depuis Paris"},
      {"", ""},
  };
  // The input is streamed with each failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(repairTranscript(c.input), c.repaired) << c.input;
}

// The "de main" repair is only tried where "de main" stands; it must agree
// with a plain replace-all of the pattern on any text.
TEST(RepairTranscriptTest, DeMainAgreesWithAPlainReplaceAll) {
  // The lookbehinds reject "de main" after the listed words, and the lookahead rejects it before
  // the listed endings. Matching ignores case.
  auto pattern = compileFixedPattern(
      "\\b(?<!coup )(?<!coups )(?<!poignée )(?<!poignées )(?<!tour )(?<!homme )(?<!hommes )(?<!changer )"
      "(?<!changé )(?<!change )(?<!passer )(?<!passé )(?<!passe )(?<!frein )(?<!jeu )(?<!jeux )(?<!bagage )"
      "(?<!bagages )de main\\b(?! (?:de maître|en main|d'œuvre|d'oeuvre|forte|droite|gauche|courante))",
      UREGEX_CASE_INSENSITIVE);
  // The pieces mix case variants, exception words, near misses such as "de mains", a non-ASCII
  // code point and separators. Random joins of them place "de main" in many contexts.
  const char* pieces[] = {"de main", "De Main", "DE MAIN", "coup ", "Poignée ", "de maître", " en main", "x", " ",
                          "d'œuvre", "s", "é", "\u017F", "e", "de mains", "jeu ", ".", "\n", "main", "dE mAiN"};
  // The fixed seed makes every run produce the same 3000 texts, so a failure repeats.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Each text is made of 1 to 8 pieces.
    int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    // The expected text comes from the same pattern applied through ICU across the whole text.
    std::string expected = toUtf8(replaceAll(*pattern, toUnicode(text), icu::UnicodeString(u"demain")));
    // Texts without the other repairs' triggers: only this repair can apply.
    EXPECT_EQ(repairTranscript(text), expected) << text;
  }
}

TEST(RepairTranscriptTest, OnlyInFrenchToEnglish) {
  Fixture french(smallRules(), Direction::frEn);
  Fixture english(smallRules(), Direction::enFr);
  const char* inputs[] = {" on se voit de main ", "Je code. Depuis dix ans.", "je suis cache",
                          "les gens disent ça ne marche pas"};
  for (const char* input : inputs) {
    // Trimming spaces by hand matches userTurn's trimming here only because these inputs are
    // padded with spaces alone.
    std::string trimmed = std::string(input).substr(std::string(input).find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    EXPECT_EQ(userTurn(english.prompt(), input, "", {}, {}, {}, {}, {}), "FR:\n" + trimmed) << input;
    // Only the French-to-English direction runs the repair on the trimmed text.
    EXPECT_EQ(userTurn(french.prompt(), input, "", {}, {}, {}, {}, {}), "FR:\n" + repairTranscript(trimmed))
        << input;
    // Each input must really change under the repair; otherwise the two directions above could not
    // be told apart.
    EXPECT_NE(repairTranscript(trimmed), trimmed) << input;
  }
}

TEST(BaseTranscriptTest, InstructionsThenShotPairs) {
  Fixture fixture(smallRules(), Direction::frEn);
  Transcript transcript = baseTranscript(fixture.prompt(), "x");
  // One instructions entry plus three shots of prompt and response gives 1 + 3 × 2 = 7 entries.
  ASSERT_EQ(transcript.entries.size(), 7u);
  EXPECT_EQ(transcript.entries[0].role, TranscriptRole::instructions);
  EXPECT_EQ(transcript.entries[0].text(), "Translate.");
  const std::pair<TranscriptRole, std::string> expected[] = {
      {TranscriptRole::prompt, "FR:\nBonjour"},
      {TranscriptRole::response, "Hello"},
      {TranscriptRole::prompt, "[Ctx: mail]\nFR:\nMerci"},  // bracketed first line kept above the frame
      {TranscriptRole::response, "Thanks"},
      {TranscriptRole::prompt, "FR:\n[pas fermé\n x"},      // no "]\n": an ordinary turn
      {TranscriptRole::response, "y"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(transcript.entries[i + 1].role, expected[i].first) << i;
    EXPECT_EQ(transcript.entries[i + 1].text(), expected[i].second) << i;
    // The shot entries carry default GenerationOptions, not the options of a live request.
    EXPECT_EQ(transcript.entries[i + 1].options, GenerationOptions{}) << i;
  }
  std::set<std::string> ids;
  for (const auto& entry : transcript.entries) {
    // Every entry and every segment has its own id: 7 entries × 2 ids = 14 distinct values.
    ASSERT_EQ(entry.segments.size(), 1u);
    ids.insert(entry.id);
    ids.insert(entry.segments[0].id);
    // The 36-character form with '4' at index 14 is the text layout of a version-4 UUID.
    EXPECT_EQ(entry.id.size(), 36u);
    EXPECT_EQ(entry.id[14], '4');  // version 4 UUID
  }
  EXPECT_EQ(ids.size(), 14u);
  // The two transcripts differ only by their freshly drawn ids, which makes them unequal.
  EXPECT_NE(baseTranscript(fixture.prompt(), "x"), transcript);  // fresh identifiers every time
}

TEST(BaseTranscriptTest, FallsBackToTheXStyle) {
  Fixture fixture(smallRules(), Direction::frEn);
  // "natural" has its own instructions and its own empty shot list, so none of the "x" shots are
  // borrowed.
  Transcript natural = baseTranscript(fixture.prompt(), "natural");
  ASSERT_EQ(natural.entries.size(), 1u);
  EXPECT_EQ(natural.entries[0].text(), "Translate naturally.");

  // "social" has neither instructions nor shots, so both come from "x", giving the same 7 entries.
  Transcript social = baseTranscript(fixture.prompt(), "social");
  ASSERT_EQ(social.entries.size(), 7u);
  EXPECT_EQ(social.entries[0].text(), "Translate.");

  DirectionRules withoutX = smallRules();
  withoutX.instructions.erase("x");
  withoutX.shots.erase("x");
  Fixture bare(withoutX, Direction::frEn);
  // With no "x" style to fall back on, the transcript is a single instructions entry with empty
  // text.
  Transcript empty = baseTranscript(bare.prompt(), "social");
  ASSERT_EQ(empty.entries.size(), 1u);
  EXPECT_EQ(empty.entries[0].role, TranscriptRole::instructions);
  EXPECT_EQ(empty.entries[0].text(), "");
}

TEST(UserTurnTest, ExampleRulesGiveGlossaryHints) {
  // Loads the French-to-English rules with the example file as the only candidate.
  auto loaded = loadTranslationRules(Direction::frEn, {KORVI_EXAMPLE_RULES});
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(loaded));
  Fixture fixture(std::get<DirectionRules>(loaded), Direction::frEn);
  EXPECT_EQ(fixture.glossary.size(), fixture.rules.glossary.size()) << "every example pattern compiles";
  for (const auto& entry : fixture.rules.glossary) {
    // Folding a pattern must give the same result as lowercasing its ASCII letters, which holds
    // only if the pattern is written already folded.
    EXPECT_EQ(foldForGlossary(entry.pattern), [&] {
      std::string lower = entry.pattern;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }()) << "pattern written in folded form: " << entry.pattern;
  }
  // Four glossary entries match this sentence. The direction is French-to-English, so the frame is
  // "French:".
  std::string turn = userTurn(fixture.prompt(), "Je te relance pour le devis, du coup on en parle à la réunion.", "",
                              {}, {}, {}, {}, {});
  EXPECT_EQ(turn,
            "[Glossary for this text: relancer (un client) = follow up with | devis = quote | réunion = meeting | "
            "du coup = so]\nFrench:\nJe te relance pour le devis, du coup on en parle à la réunion.");
}

}  // namespace
}  // namespace korvi::llm
