#pragma once
// Apertium's plain-text format handler (the apertium-destxt / apertium-retxt
// pair that `apertium` runs around every text), done in process so each
// request reaches the engine exactly as in a one-shot run:
// - characters with a meaning in the stream are escaped, so user text can
//   never become markup;
// - runs of blanks (space, tab, CR, LF and '~', which the post-generator
//   would otherwise take for its own mark) travel as format blocks, a lone
//   space as itself;
// - a paragraph break ends a sentence, and so does the end of the text:
//   ".[]" is put there, which flushes the engine's look-ahead, and every
//   ".[]" is taken out of the translation again.
#include <string>
#include <string_view>

namespace korvi::translate {

// NUL ends a request in the engine's stream: callers split the text on it,
// and any left is dropped.
std::string toApertiumStream(std::string_view text);
std::string fromApertiumStream(std::string_view stream);

}  // namespace korvi::translate
