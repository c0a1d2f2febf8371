// The rules of each direction as the service loads them from its command
// line, both directions in one process: the direction, the rules file found
// through "--rules", the compiled glossary shared by many threads, and the
// turns and base transcripts built from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "llm-translate/rules/prompt.h"

namespace korvi::llm {
namespace {

struct RulesContext {
  Direction direction;
  DirectionRules rules;
  CompiledGlossary glossary;
  PromptRules prompt() const { return PromptRules{rules, glossary, direction}; }
};

RulesContext contextFor(const std::vector<std::string>& args) {
  RulesContext context{directionFor(args), {}, {}};
  auto loaded = loadTranslationRules(context.direction,
                                     rulesCandidates(args, std::nullopt, "/proc/self/exe"));
  EXPECT_TRUE(std::holds_alternative<DirectionRules>(loaded));
  if (auto* rules = std::get_if<DirectionRules>(&loaded)) context.rules = std::move(*rules);
  context.glossary = compileGlossary(context.rules.glossary);
  return context;
}

TEST(RulesContextTest, EachDirectionFromItsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Direction direction;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {{"korvi-llm-translate", "--source", "fr", "--target", "en", "--rules", KORVI_EXAMPLE_RULES},
       Direction::frEn, "French:"},
      {{"korvi-llm-translate", "--source", "en", "--target", "fr", "--rules", KORVI_EXAMPLE_RULES},
       Direction::enFr, "Anglais :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(directionCode(c.direction));
    const RulesContext context = contextFor(c.args);
    EXPECT_EQ(context.direction, c.direction);
    EXPECT_EQ(context.rules.frame, c.frame);
    EXPECT_EQ(context.glossary.size(), context.rules.glossary.size());

    // One compiled glossary read by many threads gives the same turn.
    std::vector<std::string> turns(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < turns.size(); ++i) {
      threads.emplace_back([&, i] {
        turns[i] = userTurn(context.prompt(), "  un mail pour la réunion  ", "", {}, {}, {}, {}, {});
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& turn : turns) EXPECT_EQ(turn, turns[0]);
    EXPECT_TRUE(turns[0].ends_with(c.frame + "\nun mail pour la réunion")) << turns[0];

    Transcript x = baseTranscript(context.prompt(), "x");
    ASSERT_GE(x.entries.size(), 3u);
    EXPECT_EQ(x.entries[0].text(), context.rules.instructions.at("x"));
    EXPECT_TRUE(x.entries[1].text().starts_with(c.frame + "\n") || x.entries[1].text().starts_with("["));
  }
}

TEST(RulesContextTest, CandidatesOfTheCommandLine) {
  // "--rules" first, then beside the real executable.
  auto candidates = rulesCandidates({"korvi-llm-translate", "--rules", KORVI_EXAMPLE_RULES}, std::nullopt,
                                    "/proc/self/exe");
  ASSERT_GE(candidates.size(), 4u);
  EXPECT_EQ(candidates.front(), std::filesystem::path(KORVI_EXAMPLE_RULES));
  auto executable = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(candidates[candidates.size() - 3], executable.parent_path() / "translation-rules.json");
}

}  // namespace
}  // namespace korvi::llm
