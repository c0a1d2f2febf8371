// Random texts, context and pairs through userTurn with the example rules in
// both directions: no crash, no hang, and the turn always ends with the frame
// and the (trimmed, and in "fr-en" repaired) source.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "common/text.h"
#include "llm-translate/rules/prompt.h"

using namespace korvi::llm;
namespace fuzz = korvi::fuzz;

namespace {

struct Direction {
  DirectionRules rules;
  CompiledGlossary glossary;
  std::string name;
};

const Direction& loaded(const char* name) {
  static const Direction directions[2] = {
      [] {
        auto result = loadTranslationRules("fr-en", {KORVI_EXAMPLE_RULES});
        fuzz::require(std::holds_alternative<DirectionRules>(result), "the example rules load");
        auto rules = std::get<DirectionRules>(result);
        auto glossary = compileGlossary(rules.glossary);
        return Direction{std::move(rules), std::move(glossary), "fr-en"};
      }(),
      [] {
        auto result = loadTranslationRules("en-fr", {KORVI_EXAMPLE_RULES});
        fuzz::require(std::holds_alternative<DirectionRules>(result), "the example rules load");
        auto rules = std::get<DirectionRules>(result);
        auto glossary = compileGlossary(rules.glossary);
        return Direction{std::move(rules), std::move(glossary), "en-fr"};
      }(),
  };
  return std::string(name) == "fr-en" ? directions[0] : directions[1];
}

std::vector<TextPair> pairs(FuzzedDataProvider& input) {
  std::vector<TextPair> made(input.ConsumeIntegralInRange<size_t>(0, 12));
  for (auto& pair : made) {
    pair.first = input.ConsumeRandomLengthString(40);
    pair.second = input.ConsumeRandomLengthString(40);
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const Direction& direction = loaded(input.ConsumeBool() ? "fr-en" : "en-fr");
  std::string text = input.ConsumeRandomLengthString(3000);
  std::string context = input.ConsumeRandomLengthString(3000);
  std::vector<std::string> avoid(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& word : avoid) word = input.ConsumeRandomLengthString(30);
  auto examples = pairs(input);
  auto userGlossary = pairs(input);
  auto insist = pairs(input);
  auto socialWords = pairs(input);

  PromptRules prompt{direction.rules, direction.glossary, direction.name};
  std::string turn = userTurn(prompt, text, context, avoid, examples, userGlossary, insist, socialWords);

  std::string source = korvi::trimWhitespaceAndNewlines(text);
  if (direction.name == "fr-en") source = repairTranscript(source);
  fuzz::require(turn.ends_with(direction.rules.frame + "\n" + source), "the turn ends with the frame and the text");

  auto selected = userGlossaryFor(text, userGlossary);
  fuzz::require(selected.size() <= 8, "at most eight entries");
  auto missing = missingUserRenderings(text, userGlossary);
  fuzz::require(missing.size() <= userGlossary.size(), "missing renderings come from the glossary");
  return 0;
}
