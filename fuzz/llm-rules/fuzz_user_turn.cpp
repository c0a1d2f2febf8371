// Random texts, context and pairs through userTurn with the example rules in
// both directions: no crash, no hang, and the turn always ends with the frame
// and the (trimmed, and in fr-en repaired) source.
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

// The rules and compiled glossary for one direction, which are the three members a PromptRules is
// built from.
struct Loaded {
  DirectionRules rules;
  CompiledGlossary glossary;
  Direction direction;
};

// This reads the example rules file. A failed load trips the require straight away, so no input is
// ever fuzzed against missing rules.
Loaded load(Direction direction) {
  auto result = loadTranslationRules(direction, {KORVI_EXAMPLE_RULES});
  fuzz::require(std::holds_alternative<DirectionRules>(result), "the example rules load");
  auto rules = std::get<DirectionRules>(result);
  auto glossary = compileGlossary(rules.glossary);
  return Loaded{std::move(rules), std::move(glossary), direction};
}

// The static array is built on the first call only, so every later input reuses both loads. Index
// 0 is fr-en and index 1 is en-fr.
const Loaded& loaded(Direction direction) {
  static const Loaded directions[2] = {load(Direction::frEn), load(Direction::enFr)};
  return direction == Direction::frEn ? directions[0] : directions[1];
}

// This makes 0 to 12 pairs, each side up to 40 bytes. Once the data runs out, FuzzedDataProvider
// gives the range's minimum and empty strings, so short inputs yield no pairs.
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
  // The first byte decides the direction, so every seed exercises one direction's rules only.
  const Loaded& direction = loaded(input.ConsumeBool() ? Direction::frEn : Direction::enFr);
  std::string text = input.ConsumeRandomLengthString(3000);
  std::string context = input.ConsumeRandomLengthString(3000);
  std::vector<std::string> avoid(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& word : avoid) word = input.ConsumeRandomLengthString(30);
  auto examples = pairs(input);
  auto userGlossary = pairs(input);
  auto insist = pairs(input);
  auto socialWords = pairs(input);

  PromptRules prompt{direction.rules, direction.glossary, direction.direction};
  std::string turn = userTurn(prompt, text, context, avoid, examples, userGlossary, insist, socialWords);

  // The expected tail is built the way the turn must end: the text trimmed and, for fr-en only,
  // passed through repairTranscript.
  std::string source = korvi::trimWhitespaceAndNewlines(text);
  if (direction.direction == Direction::frEn) source = repairTranscript(source);
  fuzz::require(turn.ends_with(direction.rules.frame + "\n" + source), "the turn ends with the frame and the text");

  // The cap of eight holds even though the glossary passed in may hold up to twelve pairs.
  auto selected = userGlossaryFor(text, userGlossary);
  fuzz::require(selected.size() <= 8, "at most eight entries");
  auto missing = missingUserRenderings(text, userGlossary);
  fuzz::require(missing.size() <= userGlossary.size(), "missing renderings come from the glossary");
  return 0;
}
