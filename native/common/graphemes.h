#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-16 text:
// the one place that counts and cuts them, for the services and the
// accessibility library alike. Boundaries are ICU's; runs of characters that
// can never join a neighbour are cut without ICU's iterator, which makes
// plain and CJK text several times faster than the iterator alone.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvi {

// UTF-16 offsets of the boundaries, 0 and the length included: the text has
// boundaries.size() - 1 characters.
std::vector<int32_t> graphemeBoundaries(std::u16string_view text);
int64_t graphemeCount(std::u16string_view text);
// UTF-16 length of the first n characters (all of the text when shorter).
size_t graphemePrefixLength(std::u16string_view text, int64_t n);

// What one pass over a text finds: its number of characters and where every
// kStride-th character starts, so that any prefix is found again by walking
// fewer than kStride characters. Also valid for every prefix of the text
// that ends at a character boundary.
struct GraphemeIndex {
  static constexpr int64_t kStride = 256;
  int64_t count = 0;
  std::vector<size_t> checkpoints;  // checkpoints[k]: UTF-16 offset of character k * kStride
};
GraphemeIndex indexGraphemes(std::u16string_view text);
// UTF-16 length of the first n characters of the indexed text.
size_t graphemePrefixLength(std::u16string_view text, const GraphemeIndex& index, int64_t n);

}  // namespace korvi
