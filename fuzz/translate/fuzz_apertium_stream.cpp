// User text framed for a translation pipeline always comes back as itself:
// no byte sequence can turn into stream markup.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "translate/apertium/stream_format.h"

namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string stream = korvi::translate::toApertiumStream(text);
  fuzz::require(stream.find('\0') == std::string::npos, "no NUL reaches the engine");
  std::string expected;
  for (char c : text) {
    if (c != '\0') expected.push_back(c);
  }
  fuzz::require(korvi::translate::fromApertiumStream(stream) == expected, "the text comes back as itself");
  return 0;
}
