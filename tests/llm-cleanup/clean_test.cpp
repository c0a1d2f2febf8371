#include <gtest/gtest.h>

#include <string>

#include "llm-translate/cleanup/clean.h"

namespace korvi::llm {
namespace {

struct CleanCase {
  const char* name;
  std::string reply;
  std::string source;
  std::string english;  // expected with direction fr-en
  std::string french;   // expected with direction en-fr
};

// One row per step, both directions side by side where they differ.
const CleanCase kCleanCases[] = {
    {"empty", "", "Bonjour", "", ""},
    {"only white space", " \n\t\u00A0\u2028 ", "Bonjour", "", ""},
    {"fence with language word", "```text\nHello\n```", "Bonjour", "Hello", "Hello"},
    {"bare fence", "```\nHello\n```", "Bonjour", "Hello", "Hello"},
    {"fence inside stays", "Use ``` here", "x", "Use ``` here", "Use ``` here"},
    {"double quote runs at the ends", "\"\"Hello\"\"", "x", "Hello", "Hello"},
    {"single quote pair is for the quote rule", "\"Hello\"", "x", "Hello", "Hello"},
    {"english preamble", "Sure! Here's the translation: See you tomorrow ?", "À demain ?",
     "See you tomorrow?", "Sure! Here's the translation: See you tomorrow ?"},
    {"french preamble", "Voici la traduction : À demain !", "See you tomorrow!",
     "Voici la traduction : À demain!", "À demain !"},
    {"english label-like preamble", "The translation: See you", "À plus", "See you", "The translation: See you"},
    {"french needs voici", "La traduction : À bientôt", "See you soon", "La traduction : À bientôt",
     "La traduction : À bientôt"},
    {"preamble only on the first line", "Hello\nHere is the translation: x", "a\nb", "Hello\nHere is the translation: x",
     "Hello\nHere is the translation: x"},
    {"ok preamble", "Okay, this is the English version:\n  Good night", "Bonne nuit", "Good night",
     "Okay, this is the English version: Good night"},
    {"bien sûr preamble", "Bien sûr ! Voilà ma réponse :\nBonne nuit", "Good night",
     "Bien sûr! Voilà ma réponse : Bonne nuit", "Bonne nuit"},
    {"trailing note", "Hello there.\n\nNote: I kept the informal tone.", "Salut.", "Hello there.", "Hello there."},
    {"note on the same line stays", "Hello there. Note: informal.", "Salut.", "Hello there. Note: informal.",
     "Hello there. Note: informal."},
    {"bracketed note", "Hi!\n(I translated it loosely)", "Salut !", "Hi!", "Hi!"},
    {"let me know", "Bye\n  *Let me know if you need more", "Ciao", "Bye", "Bye"},
    {"notes word must be whole", "Hi\nNotebook on the table", "a\nb", "Hi\nNotebook on the table",
     "Hi\nNotebook on the table"},
    {"N.B. note", "See you at 10.\nN.B. I kept the 24-hour time.", "À 10 h.", "See you at 10.", "See you at 10."},
    {"N.B. note with a colon", "Hello\n\n(N.B.: informal tone)", "Salut", "Hello", "Hello"},
    {"N.B. on the first line stays", "Hello. N.B. informal.", "Salut.", "Hello. N.B. informal.",
     "Hello. N.B. informal."},
    {"NBA is not a note", "Scores:\nNBA tonight", "Scores :\nNBA ce soir", "Scores:\nNBA tonight",
     "Scores:\nNBA tonight"},
    {"the writer's own label stays", "Version 2: faster", "Version 2 : plus rapide", "Version 2: faster",
     "Version 2: faster"},
    {"the writer's reply label stays", "My reply: no.", "Ma réponse : non.", "My reply: no.", "My reply: no."},
    {"the same label is a preamble for an unlabelled source", "My reply: no.", "Non.", "no.", "My reply: no."},
    {"french label of the writer stays", "Voici ma réponse : non.", "Here's my answer: no.",
     "Voici ma réponse : non.", "Voici ma réponse : non."},
    {"a time is not a label", "Here's the translation: Meeting at 10:30", "Réunion à 10:30", "Meeting at 10:30",
     "Here's the translation: Meeting at 10:30"},
    {"a link is not a label", "Here is the translation: see https://korvi.fr", "voir https://korvi.fr",
     "see https://korvi.fr", "Here is the translation: see https://korvi.fr"},
    {"a label needs a letter", "Here's the translation: 1: yes", "1 : oui", "1: yes",
     "Here's the translation: 1: yes"},
    {"a colon on a later source line is no label", "Here's the translation: Hi", "Salut\nObjet : test", "Hi",
     "Here's the translation: Hi"},
    {"english label", "English: Hello", "Bonjour", "Hello", "English: Hello"},
    {"french label", "Français : Bonjour", "Hello", "Français : Bonjour", "Bonjour"},
    {"fr label", "FR: Bonjour", "Hello", "FR: Bonjour", "Bonjour"},
    {"curly quotes stripped", "“Good morning”", "Bonjour", "Good morning", "Good morning"},
    {"curly quotes kept when the source opens with one", "“Good morning”", "“Bonjour”", "\"Good morning\"",
     "\"Good morning\""},
    {"curly quotes kept for a straight quoted source", "“Good morning”", "  \"Bonjour\"", "\"Good morning\"",
     "\"Good morning\""},
    {"apostrophes inside words", "'I don't know'", "Je sais pas", "I don't know", "I don't know"},
    {"two quoted pieces", "'yes' and 'no'", "oui et non", "'yes' and 'no'", "'yes' and 'no'"},
    {"closing mark inside", "“yes” and “no”", "oui et non", "\"yes\" and \"no\"", "\"yes\" and \"no\""},
    {"guillemets", "« Bonjour »", "Hello", "Bonjour", "Bonjour"},
    {"typographic marks", "It’s ‘fine’… really\u00A0!\u202F?", "x", "It's 'fine'... really!?",
     "It's 'fine'... really ! ?"},
    {"dash between digits", "pages 5 – 10", "pages 5 à 10", "pages 5-10", "pages 5-10"},
    {"em dash", "It was late — very late", "Il était tard", "It was late, very late", "It was late, very late"},
    {"double hyphen", "Wait -- what?", "Attends, quoi ?", "Wait, what?", "Wait, what?"},
    {"hyphen inside a word stays", "well-known - yes", "x", "well-known, yes", "well-known, yes"},
    {"comma after punctuation", "Yes!— really", "Oui !", "Yes! Really", "Yes! Really"},
    {"comma after a colon", "Note:— this", "x", "Note: this", "Note: this"},
    {"comma before sentence end", "Done — .", "Fini.", "Done.", "Done."},
    {"comma at both ends", "— Hello —", "Salut", "Hello", "Hello"},
    {"emoji removed", "Great news! 🎉🎉", "Bonne nouvelle !", "Great news!", "Great news!"},
    {"emoji kept when the source has one", "Great news! 🎉", "Bonne nouvelle ❤️", "Great news! 🎉",
     "Great news! 🎉"},
    {"text symbols are not emoji", "Call #1 © 2024 ™ ↔", "Appel", "Call #1 © 2024 ™", "Call #1 © 2024 ™"},
    {"flag with tag characters goes whole", "Go Scotland \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
     "Allez l'Écosse", "Go Scotland", "Go Scotland"},
    {"keycap goes whole, plain digits and # stay", "Step 1\uFE0F\u20E3 done, room #2 next",
     "Étape faite, salle 2 ensuite", "Step done, room #2 next", "Step done, room #2 next"},
    {"keycap without variation selector", "Step #\u20E3 then 3 \U0001F389", "Étape", "Step then 3",
     "Step then 3"},
    {"a digit with a variation selector alone stays a digit", "Line 1\uFE0F \U0001F389", "Ligne 1", "Line 1",
     "Line 1"},
    {"text symbol asking for emoji presentation", "\u00A9\uFE0F 2024 Korvi \u00A9", "2024 Korvi",
     "2024 Korvi ©", "2024 Korvi ©"},
    {"joined sequence and skin tone", "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family time \U0001F44D\U0001F3FD",
     "En famille", "Family time", "Family time"},
    {"stray joiner between letters", "a\u200Db \U0001F389", "ab", "ab", "ab"},
    {"hashtag removed", "Have a nice day #blessed", "Bonne journée", "Have a nice day",
     "Have a nice day"},
    {"leading hashtag stays", "#throwback to summer", "retour sur l'été", "#throwback to summer",
     "#throwback to summer"},
    {"hashtag kept when the source has one", "Nice day #blessed", "Belle journée #blessed",
     "Nice day #blessed", "Nice day #blessed"},
    {"hashtag followed by punctuation stays", "Nice day #blessed!", "Belle journée", "Nice day #blessed!",
     "Nice day #blessed!"},
    {"folded onto one line", "Line one\nLine two", "Ligne un", "Line one Line two", "Line one Line two"},
    {"lines kept for a multi-line source", "Line one\nLine two", "Ligne un\nLigne deux", "Line one\nLine two",
     "Line one\nLine two"},
    {"space runs", "a  \t b", "x", "a b", "a b"},
    {"capitalised after ? and !", "Are you sure? yes. of course", "x", "Are you sure? Yes. of course",
     "Are you sure? Yes. of course"},
    {"not capitalised without a capital at the start", "are you sure? yes", "x", "are you sure? yes",
     "are you sure? yes"},
};

TEST(Clean, TableOfCasesInBothDirections) {
  for (const CleanCase& c : kCleanCases) {
    EXPECT_EQ(clean(c.reply, c.source, Direction::frEn), c.english) << c.name;
    EXPECT_EQ(clean(c.reply, c.source, Direction::enFr), c.french) << c.name;
  }
}

TEST(Clean, AnchorsAreTheWholeTextNotLines) {
  // A fence or label on a later line is not at the start of the text.
  EXPECT_EQ(clean("Hello\n```\nworld", "a\nb\nc", Direction::frEn), "Hello\n```\nworld");
  EXPECT_EQ(clean("Hi\nEnglish: there", "a\nb", Direction::frEn), "Hi\nEnglish: there");
}

TEST(Clean, InvalidUtf8IsReplacedNotFatal) {
  EXPECT_EQ(clean("\xFF" "abc\xC3", "x", Direction::frEn), "\xEF\xBF\xBD" "abc\xEF\xBF\xBD");
}

struct QuoteCase {
  std::string text, source, expected;
};

TEST(StripWrappingQuotes, TableOfCases) {
  const QuoteCase cases[] = {
      {"\"Hi\"", "Salut", "Hi"},
      {"\"« Hi »\"", "Salut", "Hi"},  // two different wrappings in one call
      {"\"\"Hi\"\"", "Salut", "\"\"Hi\"\""},  // the inner text holds the mark itself
      {"'Hi'", "'Salut'", "'Hi'"},        // the source opens with the same mark
      {"'Hi'", "\"Salut\"", "'Hi'"},      // a straight double quote keeps every wrapping
      {"'Hi'", "« Salut »", "'Hi'"},
      {"“Hi”", "'Salut'", "Hi"},          // another opening mark keeps only its own pair
      {"\"", "x", "\""},                   // one character is not a wrapping
      {"\"\"", "x", ""},
      {"` code `", "x", "code"},
      {"‘Hi’", "x", "Hi"},
      {"\"Hi", "x", "\"Hi"},
      {"\"a\"b\"", "x", "\"a\"b\""},
      {"'a' b'", "x", "'a' b'"},
      {"\"e\u0301\"", "x", "e\u0301"},
      {"\"a\"\u0301", "x", "\"a\"\u0301"},  // the last character is a quote with an accent, not a quote
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(stripWrappingQuotes(c.text, c.source), c.expected) << c.text;
}

TEST(ContainsEmoji, ScalarRules) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"plain text 123 # *", false},
      {"© ® ‼ ⁉ ™ ℹ", false},           // Emoji below U+2190
      {"↔", true},                      // Emoji at U+2194
      {"☺", true},                      // Emoji, text presentation, above the threshold
      {"😀", true},                     // Emoji_Presentation
      {"1\uFE0F\u20E3", true},          // keycap: the variation selector counts
      {"a\u200Db", true},               // zero width joiner
      {"\uFE0E", false},                // text variation selector is not one
  };
  for (const auto& c : cases) EXPECT_EQ(containsEmoji(c.text), c.expected) << c.text;
}

TEST(CapitalizingSentences, TableOfCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Ok? yes! no", "Ok? Yes! No"},
      {"Ok?   yes", "Ok?   Yes"},
      {"Ok?yes", "Ok?yes"},                 // no space, no new sentence
      {"Ok. yes", "Ok. yes"},               // a period does not start one
      {"Ok?\nyes", "Ok?\nyes"},             // a line break is not a space
      {"Ok? 1 yes", "Ok? 1 yes"},           // the first character after the space decides
      {"Ok? ß", "Ok? SS"},                  // upper-case form may be longer
      {"Ok? éa", "Ok? Éa"},
      {"Ok? e\u0301", "Ok? E\u0301"},       // a cluster of two scalars
      {"É? à", "É? À"},
      {"É\u0301? à", "É\u0301? À"},
      {"1? a", "1? a"},                     // does not start with a capital
      {"Ok! \u00A0a", "Ok! \u00A0a"},       // only U+0020 counts as the space
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(capitalizingSentences(text), expected) << text;
}

}  // namespace
}  // namespace korvi::llm
