// slopHits and scrubSlop with a random slop list: patterns that do not
// compile, catastrophic ones, bad templates, empty matches.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "llm-translate/cleanup/slop.h"

using namespace korvi::llm;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<SlopRule> rules(input.ConsumeIntegralInRange<size_t>(0, 6));
  for (SlopRule& rule : rules) {
    rule.pattern = input.ConsumeRandomLengthString(64);
    rule.replacement = input.ConsumeRandomLengthString(32);
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  const CompiledSlop slop = compileSlop(rules);
  fuzz::require(slop.size() <= rules.size(), "no rule is invented");

  const std::vector<std::string> hits = slopHits(text, slop);
  fuzz::require(hits.size() <= slop.size(), "at most one phrase per rule");
  for (const std::string& hit : hits) {
    fuzz::require(!hit.empty() && hit.front() != ' ' && hit.front() != ',' && hit.back() != ' ' && hit.back() != ',',
                  "phrases are stripped of spaces and commas");
  }

  const std::string scrubbed = scrubSlop(text, slop);
  // Each rule's result is bounded by 4x the input plus 4096 UTF-16 units; in
  // UTF-8 that is at most 3 bytes per unit.
  fuzz::require(scrubbed.size() <= 3 * (4 * text.size() + 4096), "scrubbing never multiplies the text");
  fuzz::require(scrubbed == text || fuzz::isValidUtf8(scrubbed), "changed text is valid UTF-8");
  return 0;
}
