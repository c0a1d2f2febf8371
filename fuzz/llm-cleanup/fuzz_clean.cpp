// clean, its helpers and rejection on any reply and source. Input: one byte
// for the direction, then the reply, a NUL, and the source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"

using namespace korvi::llm;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Direction direction = (data[0] & 1) ? Direction::enFr : Direction::frEn;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string_view reply = rest.substr(0, split);
  const std::string_view source = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const std::string cleaned = clean(reply, source, direction);
  fuzz::require(fuzz::isValidUtf8(cleaned), "clean gives valid UTF-8");
  // An invalid byte becomes U+FFFD (3 bytes); a dash (3 bytes) becomes ", ".
  fuzz::require(cleaned.size() <= 3 * reply.size(), "clean does not grow the text");
  fuzz::require(clean(cleaned, source, direction).size() <= cleaned.size() * 2 + 2, "clean again stays bounded");

  const auto answer = rejection(cleaned, source, direction);
  fuzz::require(!cleaned.empty() || (answer && answer->code == "empty"), "empty text is rejected as empty");
  if (answer) {
    fuzz::require(answer->code == "empty" || answer->code == "refusal" || answer->code == "runaway", "known code");
  }

  const std::string unquoted = stripWrappingQuotes(reply, source);
  fuzz::require(unquoted.size() <= 3 * reply.size(), "quotes stripped, nothing added");
  const std::string capitalised = capitalizingSentences(reply);
  fuzz::require(fuzz::isValidUtf8(capitalised), "capitalised text is valid UTF-8");
  (void)containsEmoji(reply);
  return 0;
}
