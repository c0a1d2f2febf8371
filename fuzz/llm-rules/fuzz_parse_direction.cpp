// Arbitrary JSON as a direction object: parsing never crashes, an error
// always names one of the checked keys, and parsed rules can build prompts
// whatever patterns they hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "llm-translate/rules/prompt.h"

using namespace korvi::llm;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // glossary patterns are compiled below; keep each input quick
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded()) return 0;

  auto result = parseDirection(json);
  if (const auto* error = std::get_if<RulesError>(&result)) {
    static const std::string_view keys[] = {"instructions", "shots", "frame", "target", "glossaryHeader",
                                            "examplesHeader", "avoidHeader", "contextHeader"};
    bool known = false;
    for (auto key : keys) known = known || error->payload == key;
    fuzz::require(error->kind == RulesError::Kind::invalid && known, "a refused file is invalid with a known message");
    return 0;
  }
  const auto& rules = std::get<DirectionRules>(result);
  auto glossary = compileGlossary(rules.glossary);
  PromptRules prompt{rules, glossary, Direction::frEn};
  std::string turn = userTurn(prompt, "J’ai reçu ton mail, on se voit de main ?", "contexte", {}, {}, {}, {}, {});
  fuzz::require(turn.ends_with(rules.frame + "\nJ’ai reçu ton mail, on se voit demain ?"), "the turn ends with the frame and the text");
  for (const char* style : {"x", "natural", "social"}) {
    auto transcript = baseTranscript(prompt, style);
    fuzz::require(!transcript.entries.empty() && transcript.entries.size() % 2 == 1, "instructions then pairs of shots");
  }
  return 0;
}
