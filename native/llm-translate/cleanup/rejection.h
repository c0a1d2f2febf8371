#pragma once
// Whether a finished translation may be returned at all.
#include <optional>
#include <string>
#include <string_view>

#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

struct Rejection {
  std::string code;     // "empty", "refusal" or "runaway"
  std::string message;  // French text for the user
};

// Checks, in this order: the text is empty; it opens like a refusal (English
// pattern always, French pattern too for en-fr) and the trimmed source does
// not itself open with an apology; it has more than 2 x (characters of the
// source) + 80 characters. Characters are grapheme clusters.
std::optional<Rejection> rejection(std::string_view text, std::string_view source, Direction direction);

}  // namespace korvi::llm
