// The forms that read the process's direction and rules file. Built only
// together with the rules library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {
namespace {

const char* const kRulesFile = R"json({
  "directions": {
    "en-fr": {
      "instructions": {"x": "Traduis."},
      "shots": {"x": [["Hello", "Bonjour"]]},
      "frame": "Texte :", "target": "Traduction :",
      "glossaryHeader": "G", "examplesHeader": "E", "avoidHeader": "A", "contextHeader": "C",
      "slop": [
        {"pattern": "^Franchement, ", "replacement": ""},
        {"pattern": "(unclosed", "replacement": "x"},
        {"pattern": "\\bplonger dans\\b", "replacement": "examiner"}
      ]
    }
  }
})json";

class ProcessWide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = ::testing::TempDir() + "korvi-cleanup-rules-" + std::to_string(::getpid()) + ".json";
    std::ofstream(path_) << kRulesFile;
    setCommandLine({"korvi-llm-translate", "--source", "EN", "--target", "fr", "--rules", path_});
    ASSERT_TRUE(std::holds_alternative<DirectionRules>(rulesResult()));
  }
  static void TearDownTestSuite() { std::remove(path_.c_str()); }
  static std::string path_;
};
std::string ProcessWide::path_;

TEST_F(ProcessWide, UsesTheDirectionOfTheCommandLine) {
  ASSERT_EQ(direction(), "en-fr");
  EXPECT_EQ(clean("Voici la traduction : À demain !", "See you tomorrow!"), "À demain !");
  auto answer = rejection("Je ne peux pas traduire ce texte.", "Text");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, "refusal");
}

TEST_F(ProcessWide, SlopComesFromTheRulesFileCompiledOnce) {
  EXPECT_EQ(compiledSlop().size(), 2u);  // the broken pattern is dropped
  EXPECT_EQ(slopHits("Franchement, il faut plonger dans le budget."),
            (std::vector<std::string>{"Franchement", "plonger dans"}));
  EXPECT_EQ(scrubSlop("Franchement, il faut plonger dans le budget."), "Il faut examiner le budget.");

  std::vector<const CompiledSlop*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &compiledSlop(); });
  for (auto& thread : threads) thread.join();
  for (const CompiledSlop* list : seen) EXPECT_EQ(list, &compiledSlop());
}

}  // namespace
}  // namespace korvi::llm
