#pragma once
// Positions for the library's fuzz targets: mostly small, now and then the
// ends of the 64-bit range, where the overflow guards matter.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace korvi::fuzz {

inline int64_t position(FuzzedDataProvider& in, int64_t low, int64_t high) {
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return INT64_MAX;
    case 1: return INT64_MIN;
    case 2: return in.ConsumeIntegral<int64_t>();
    default: return in.ConsumeIntegralInRange(low, high);
  }
}

}  // namespace korvi::fuzz
