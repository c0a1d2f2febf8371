#pragma once
// Apertium's stream format around plain text: characters with a meaning in
// the stream are escaped so user text can never become markup, and line
// breaks travel as format blocks so they survive translation. The text ends
// with an empty format block.
#include <string>
#include <string_view>

namespace korvi::translate {

std::string toApertiumStream(std::string_view text);
std::string fromApertiumStream(std::string_view stream);

}  // namespace korvi::translate
