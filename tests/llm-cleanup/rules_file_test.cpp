// The clean-up steps with the direction and slop rules of a rules file, as the
// service passes them down; one compiled slop list shared by many threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/rules/direction_rules.h"
#include "support/test_files.h"

namespace korvi::llm {
namespace {

// The file has one direction, en-fr, whose slop list holds three patterns; the middle one has an
// unclosed group and cannot compile, so the compiled list made from it below is expected to hold
// two.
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

// Writes the rules file once for the whole suite; path_ names a file inside dir_, so it stays
// usable only until TearDownTestSuite resets dir_.
class FromRulesFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<korvi::testing::TempDir>();
    // The path is kept as a string because each test passes it on the command line after --rules.
    path_ = dir_->write("korvi-cleanup-rules.json", kRulesFile).string();
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // The direction of the command line and its rules, as runService reads them.
  static std::pair<Direction, DirectionRules> load(const std::vector<std::string>& args) {
    // The direction comes from --source and --target; the first test passes "EN" in upper case and
    // still expects enFr.
    const Direction direction = directionFor(args);
    auto loaded = loadTranslationRules(direction, rulesCandidates(args, std::nullopt, {}));
    // When loading gives anything but DirectionRules, the expectation records the failure and an
    // empty DirectionRules is returned, so the test goes on instead of crashing inside std::get.
    EXPECT_TRUE(std::holds_alternative<DirectionRules>(loaded));
    auto* rules = std::get_if<DirectionRules>(&loaded);
    return {direction, rules ? std::move(*rules) : DirectionRules{}};
  }
  static std::unique_ptr<korvi::testing::TempDir> dir_;
  static std::string path_;
};
std::unique_ptr<korvi::testing::TempDir> FromRulesFile::dir_;
std::string FromRulesFile::path_;

TEST_F(FromRulesFile, UsesTheDirectionOfTheCommandLine) {
  auto [direction, rules] = load({"korvi-llm-translate", "--source", "EN", "--target", "fr", "--rules", path_});
  ASSERT_EQ(direction, Direction::enFr);
  // The "Voici la traduction :" lead-in is expected to be cut from the reply, leaving only the
  // translated sentence.
  EXPECT_EQ(clean("Voici la traduction : À demain !", "See you tomorrow!", direction), "À demain !");
  auto answer = rejection("Je ne peux pas traduire ce texte.", "Text", direction);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, "refusal");
}

TEST_F(FromRulesFile, SlopComesFromTheRulesFileCompiledOnce) {
  auto [direction, rules] = load({"korvi-llm-translate", "--source", "en", "--target", "fr", "--rules", path_});
  const CompiledSlop slop = compileSlop(rules.slop);
  EXPECT_EQ(slop.size(), 2u);  // the broken pattern is dropped
  EXPECT_EQ(slopHits("Franchement, il faut plonger dans le budget.", slop),
            (std::vector<std::string>{"Franchement", "plonger dans"}));
  // After the leading phrase is removed, the first letter is upper-cased again: "il faut" becomes
  // "Il faut".
  EXPECT_EQ(scrubSlop("Franchement, il faut plonger dans le budget.", slop), "Il faut examiner le budget.");

  // One compiled list read by many threads at once.
  std::vector<std::string> scrubbed(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scrubbed.size(); ++i) {
    // Every thread writes only its own slot i, so no two threads share an output string; the
    // compiled slop list is read by all of them at once.
    threads.emplace_back([&, i] { scrubbed[i] = scrubSlop("Franchement, il faut plonger dans le budget.", slop); });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& text : scrubbed) EXPECT_EQ(text, "Il faut examiner le budget.");
}

}  // namespace
}  // namespace korvi::llm
