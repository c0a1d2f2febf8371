// The process-wide direction, rules and compiled glossary: computed once, from
// the command line, even when many threads ask at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "llm-translate/rules/prompt.h"

namespace korvi::llm {
namespace {

// The direction this binary is built for, given by the build as KORVI_TEST_DIRECTION; it is
// compared with direction() as a string and checked against "fr-en" further down.
const char* kDirection = KORVI_TEST_DIRECTION;

std::vector<std::string> commandLineFor(const std::string& direction) {
  // Any direction other than "en-fr" gets the French-to-English command line. Both command lines
  // point "--rules" at the example rules file, so the first candidate is always that file.
  if (direction == "en-fr") return {"korvi-llm-translate", "--source", "en", "--target", "fr", "--rules", KORVI_EXAMPLE_RULES};
  return {"korvi-llm-translate", "--source", "fr", "--target", "en", "--rules", KORVI_EXAMPLE_RULES};
}

TEST(ProcessRulesTest, ComputedOnceForAllThreads) {
  // This must run before any thread reads rules(), so that the first computation sees this command
  // line.
  setCommandLine(commandLineFor(kDirection));

  std::vector<std::thread> threads;
  std::vector<const DirectionRules*> seenRules(8);
  std::vector<const CompiledGlossary*> seenGlossaries(8);
  std::vector<std::string> turns(8);
  for (size_t i = 0; i < 8; ++i) {
    // Each thread writes only its own slot i of the three vectors. The vectors are sized before
    // any thread starts, so they are never resized and the writes need no lock.
    threads.emplace_back([&, i] {
      seenRules[i] = &rules();
      seenGlossaries[i] = &compiledGlossary();
      // This overload takes no rules argument and builds the turn from the process-wide rules and
      // glossary, so every thread should get the same string.
      turns[i] = userTurn("  un mail pour la réunion  ", "", {}, {}, {}, {}, {});
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(direction(), kDirection);
  ASSERT_TRUE(std::holds_alternative<DirectionRules>(rulesResult()));
  for (size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(seenRules[i], seenRules[0]);
    EXPECT_EQ(seenGlossaries[i], seenGlossaries[0]);
    EXPECT_EQ(turns[i], turns[0]);
  }
  EXPECT_EQ(compiledGlossary().size(), rules().glossary.size());
  // A French-to-English build frames the text with "French:". Any other build frames it with
  // "Anglais :".
  std::string frame = std::string(kDirection) == "fr-en" ? "French:" : "Anglais :";
  EXPECT_EQ(rules().frame, frame);
  EXPECT_TRUE(turns[0].ends_with(frame + "\nun mail pour la réunion")) << turns[0];

  // Later command lines change nothing.
  setCommandLine(commandLineFor(std::string(kDirection) == "fr-en" ? "en-fr" : "fr-en"));
  // The direction is still the first one, because it was fixed before the second setCommandLine.
  EXPECT_EQ(direction(), kDirection);
  EXPECT_EQ(rules().frame, frame);

  // The process's own candidates: "--rules" first, then beside the real executable.
  auto candidates = rulesCandidates();
  ASSERT_GE(candidates.size(), 4u);
  EXPECT_EQ(candidates.front(), std::filesystem::path(KORVI_EXAMPLE_RULES));
  auto executable = std::filesystem::canonical("/proc/self/exe");
  // The entry beside the canonical executable sits third from the end, which leaves two more
  // candidates after it.
  EXPECT_EQ(candidates[candidates.size() - 3], executable.parent_path() / "translation-rules.json");

  Transcript x = baseTranscript("x");
  ASSERT_GE(x.entries.size(), 3u);
  EXPECT_EQ(x.entries[0].text(), rules().instructions.at("x"));
  // The first shot prompt starts either with the frame or with a bracketed section line kept above
  // the frame.
  EXPECT_TRUE(x.entries[1].text().starts_with(frame + "\n") || x.entries[1].text().starts_with("["));
}

}  // namespace
}  // namespace korvi::llm
