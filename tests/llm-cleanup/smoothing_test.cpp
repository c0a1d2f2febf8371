/*
 * Tests two rewrite passes and the gerund helper they rely on. smoothFrenchStructures rewrites a
 * fixed set of English constructions: "not going to lie" at a sentence start, cleft sentences "It
 * was (by) -ing that", "after," at a sentence start, "stop to" plus a verb, present tense with
 * "since", and "everyone does their own thing". smoothEnglishStructures rewrites French phrasings
 * such as "je suis excité", "Actuellement," and "Éventuellement". gerund builds the -ing form that
 * the "stop to" rewrite inserts. Text that matches nothing must come back byte for byte, even when
 * it is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "llm-translate/cleanup/smoothing.h"

namespace korvi::llm {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(SmoothFrenchStructures, TableOfCases) {
  const Cases cases = {
      // not gonna lie, at a sentence start only
      {"Well, I'm not going to lie to you, it hurt.", "Not gonna lie, it hurt."},
      {"It was hard. I won't lie, it hurt.", "It was hard. Not gonna lie, it hurt."},
      {"ok,I will not lie", "Not gonna lie"},
      {"He said I'm not gonna lie", "He said I'm not gonna lie"},
      // cleft
      {"It was by working every day that we succeeded.", "After working every day, we succeeded."},
      {"Yes. it was through reading that She learned.", "Yes. After reading, She learned."},
      {"it was working that I liked", "After working, I liked"},
      {"It was by working. That we know.", "It was by working. That we know."},  // no sentence end inside
      {"It was ringing that I heard.", "After ringing, I heard."},  // "ring" is excluded, "ringing" is not
      // "after" at a sentence start
      {"After, I'm not saying it's easy.", "That said, I'm not saying it's easy."},
      {"Fine. after that, not saying much", "Fine. That said, not saying much"},
      {"Later after dinner", "Later after dinner"},
      // stop to
      {"He stopped to smoke last year.", "He stopped smoking last year."},
      {"Stop to lie!", "Stop lying!"},
      {"stop to see", "stop seeing"},
      {"stop to be", "stop being"},
      {"STOPS TO EAT", "STOPS EATing"},
      {"stop to make it, stop to lie", "stop making it, stop lying"},
      {"unstop to go", "unstop to go"},
      // since
      {"He is married since two years", "He has been married for two years"},
      {"They are here since three days", "They've been here for three days"},
      {"They are married since two years.", "They've been married for two years."},
      {"She IS here since hours", "She has been here for hours"},
      {"I am working since two years", "I have been working for two years"},
      {"we are living since months", "we've been living for months"},
      {"You have been great", "You've been great"},
      // you do you
      {"Everyone does their own thing.", "You do you."},
      {"So, everyone does what they want.", "So, you do you."},
      {"Fine! everyone can do what they want", "Fine! You do you"},
      {"But, everyone does their own thing", "But, you do you"},
      {"and everyone does their own thing", "and you do you"},
  };
  // The input is printed with each failure, so the failing row can be told apart.
  for (const auto& [text, expected] : cases) EXPECT_EQ(smoothFrenchStructures(text), expected) << text;
}

// The cleft rewrite needs a real gerund after "It was" (or "It was by"); words ending in -ing that
// act as prepositions, pronouns, nouns or adjectives must leave the sentence as it is.
TEST(SmoothFrenchStructures, CleftNeedsAGerund) {
  // Prepositions, nouns and adjectives in -ing: honest sentences that stay.
  const std::string honest[] = {
      "It was during the meeting that we decided.",
      "It was nothing that you did wrong.",
      "It was something that I said?",
      "It was anything that they wanted.",
      "It was everything that we hoped for.",
      "It was following the call that we decided.",
      "it was morning that we left",
      "It was evening that she called.",
      "It was spring that we met.",
      "It was surprising that she came.",
      "It was amazing that you came!",
      "It was interesting that they agreed.",
      "It was a wedding that we will never forget.",
  };
  for (const std::string& text : honest) EXPECT_EQ(smoothFrenchStructures(text), text);
  // "meeting her" takes an object, so it is read as a gerund and rewritten, while "It was a
  // wedding" and "during the meeting" above stay.
  EXPECT_EQ(smoothFrenchStructures("It was meeting her that we remembered."), "After meeting her, we remembered.");
  EXPECT_EQ(smoothFrenchStructures("It was by listening that I learned."), "After listening, I learned.");
}

// "stop", "stopped" and "stopping" all trigger the rewrite, and the verb after "to" is doubled
// where gerund doubles it: "They stopped to swim." becomes "They stopped swimming.".
TEST(SmoothFrenchStructures, StopToDoublesFinalConsonantAndKeepsStopping) {
  const Cases cases = {
      {"stop to run", "stop running"},
      {"They stopped to swim.", "They stopped swimming."},
      {"She is stopping to drink", "She is stopping drinking"},
      {"Stopping to stop", "Stopping stopping"},
      {"stop to eat", "stop eating"},
      {"stop to fix", "stop fixing"},
      {"stop to play", "stop playing"},
      {"stop to visit", "stop visiting"},
      {"stop to sew", "stop sewing"},
      {"stop to go", "stop going"},
      {"stop to RUN", "stop RUNNing"},
      {"Stop to quit", "Stop quitting"},
      {"They stopped to commit on Fridays.", "They stopped committing on Fridays."},
      {"stop to begin, stop to forget", "stop beginning, stop forgetting"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(smoothFrenchStructures(text), expected) << text;
}

// Expected spelling rules: a final "e" is dropped ("make" gives "making"), but not in "see" or
// "be"; "ie" becomes "y" ("lie" gives "lying"). A single final consonant after a single vowel is
// doubled in one syllable ("run" gives "running") but not when it is w, x or y. "qu" counts as a
// consonant ("quit" gives "quitting"). In longer verbs the consonant is doubled only when the
// stress is on the last syllable ("begin" gives "beginning", "open" gives "opening").
TEST(Gerund, Rules) {
  const Cases cases = {
      {"lie", "lying"}, {"die", "dying"},   {"make", "making"}, {"smoke", "smoking"}, {"see", "seeing"},
      {"be", "being"},  {"eat", "eating"},  {"run", "running"}, {"swim", "swimming"}, {"stop", "stopping"},
      {"fix", "fixing"}, {"play", "playing"}, {"show", "showing"}, {"visit", "visiting"}, {"go", "going"},
      {"ski", "skiing"}, {"up", "upping"}, {"be", "being"},
      // "qu" counts as a consonant
      {"quit", "quitting"}, {"quiz", "quizzing"}, {"squat", "squatting"}, {"quote", "quoting"},
      // stressed final syllable
      {"begin", "beginning"}, {"forget", "forgetting"}, {"admit", "admitting"}, {"refer", "referring"},
      {"prefer", "preferring"}, {"occur", "occurring"}, {"commit", "committing"}, {"omit", "omitting"},
      {"permit", "permitting"}, {"regret", "regretting"}, {"submit", "submitting"}, {"control", "controlling"},
      {"patrol", "patrolling"}, {"equip", "equipping"}, {"Begin", "Beginning"},
      // stress elsewhere: no doubling
      {"open", "opening"}, {"offer", "offering"}, {"happen", "happening"}, {"enter", "entering"},
  };
  for (const auto& [verb, expected] : cases) EXPECT_EQ(gerund(verb), expected) << verb;
}

// "Je suis", an optional adverb and any form of "excité" become "J'ai ... hâte", and a following
// "par" or "à propos de" becomes "pour". The adjective must be followed by a plain space or by the
// end of the text, so the no-break space and the all-capitals rows stay. "Actuellement," is
// rewritten only with its capital at a sentence start, and "Éventuellement, nous verrons" stays
// while the rows followed by "on a" or "nous avons" change.
TEST(SmoothEnglishStructures, TableOfCases) {
  const Cases cases = {
      {"Je suis tellement excitée de te voir", "J'ai tellement hâte de te voir"},
      {"je suis excité !", "j'ai hâte !"},
      {"Je suis excité par le projet.", "J'ai hâte pour le projet."},
      {"Je suis super excités à propos de demain", "J'ai super hâte pour demain"},
      {"Je suis excitées", "J'ai hâte"},
      {"Je suis excitant", "Je suis excitant"},
      {"JE SUIS EXCITÉ", "JE SUIS EXCITÉ"},
      {"Je suis excité\u00A0!", "Je suis excité\u00A0!"},  // only a plain space follows the adjective
      {"Elle a hâte par moments", "Elle a hâte pour moments"},  // literal, anywhere
      {"Actuellement, nous testons.", "En fait, nous testons."},
      {"Oui. Actuellement, non", "Oui. En fait, non"},
      {"actuellement, nous testons.", "actuellement, nous testons."},
      {"Eventuellement on a trouvé.", "Au final, on a trouvé."},
      {"Éventuellement, nous avons fini", "Au final, nous avons fini"},
      {"Éventuellement, nous verrons", "Éventuellement, nous verrons"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(smoothEnglishStructures(text), expected) << text;
}

// The inputs include the empty string, tabs and CRLF, and the bytes 0xFF 0xFE, which are not valid
// UTF-8; when nothing matches, neither pass may change them.
TEST(Smoothing, UntouchedTextComesBackByteForByte) {
  const std::string texts[] = {"", "  plain\ttext \n", "caf\xC3\xA9 \xFF\xFE broken", "a\r\nb"};
  for (const std::string& text : texts) {
    EXPECT_EQ(smoothFrenchStructures(text), text);
    EXPECT_EQ(smoothEnglishStructures(text), text);
  }
}

}  // namespace
}  // namespace korvi::llm
