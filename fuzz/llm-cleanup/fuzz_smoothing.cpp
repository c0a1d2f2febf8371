// Both structure-smoothing passes on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "llm-translate/cleanup/smoothing.h"

using namespace korvi::llm;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& smoothed : {smoothFrenchStructures(text), smoothEnglishStructures(text)}) {
    fuzz::require(smoothed == text || fuzz::isValidUtf8(smoothed), "changed text is valid UTF-8");
    // The longest rewrite ("stop to be" -> "stop being") adds a few bytes per match.
    fuzz::require(smoothed.size() <= 3 * text.size() + 16, "smoothing stays bounded");
  }
  return 0;
}
