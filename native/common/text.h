#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvi {

// Removes white space and newlines (general category Z, U+0009...U+000D and
// U+0085) from both ends of UTF-8 text.
std::string trimWhitespaceAndNewlines(std::string_view text);

// True when the code point belongs to that set.
bool isWhitespaceOrNewline(int32_t codePoint);

// Removes the code points trims() accepts from both ends of UTF-8 text; an
// invalid sequence is never removed and ends the trim on its side.
std::string trimEnds(std::string_view text, bool (*trims)(int32_t codePoint));

}  // namespace korvi
