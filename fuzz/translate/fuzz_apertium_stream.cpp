// User text framed for a translation pipeline always comes back as itself:
// no byte sequence can turn into stream markup.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "translate/apertium/stream_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string stream = korvi::translate::toApertiumStream(text);
  if (stream.find('\0') != std::string::npos) std::abort();
  std::string expected;
  for (char c : text) {
    if (c != '\0') expected.push_back(c);
  }
  if (korvi::translate::fromApertiumStream(stream) != expected) std::abort();
  return 0;
}
