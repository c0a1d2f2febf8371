#pragma once
// Checks shared by the clean-up fuzz targets: a broken invariant aborts, which
// libFuzzer reports with the input.
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvi::llm::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline bool isValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace korvi::llm::fuzz
