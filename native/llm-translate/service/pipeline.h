#pragma once
// Serving one request of korvi-llm-translate: prewarm, clean and translation
// requests, a translation line by line with its model calls, retries,
// enforcement of the user's wording and clean-up.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_line.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/context.h"

namespace korvi::llm {

// "natural"; "social" in fr-en only; "x" for anything else.
std::string resolveStyle(const Json& style, Direction direction);

// Response token budget of a line of n user-perceived characters.
int responseTokenBudget(size_t characters);

// At most three (source, target) examples from the first three elements.
std::vector<TextPair> readExamples(const Json& examples, Direction direction);
// At most eight trimmed (source, target) pairs from the first eight elements
// ("userGlossary" and "socialWords").
std::vector<TextPair> readPairs(const Json& pairs);

struct Served {
  Json answer;
  std::optional<std::string> prewarmAfter;  // style to pre-warm once the answer is out
};

// The answer to one request line, with the context's direction, rules, pool and model.
Served serve(ServiceContext& context, std::string_view line, std::stop_token stop);

// serve(), then the answer written and the style pre-warmed.
void handle(ServiceContext& context, std::string_view line, std::stop_token stop);

}  // namespace korvi::llm
