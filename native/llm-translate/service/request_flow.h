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
#include "llm-translate/service/request.h"

namespace korvi::llm {

// Response token budget of a line of n user-perceived characters.
int responseTokenBudget(size_t characters);

struct Served {
  Json answer;
  std::optional<std::string> prewarmAfter;  // style to pre-warm once the answer is out
};

// The answer to one request, with the context's direction, rules, pool and model.
Served serve(ServiceContext& context, const Request& request, std::stop_token stop);

// serve(), then the answer written and the style pre-warmed.
void handle(ServiceContext& context, const Request& request, std::stop_token stop);

}  // namespace korvi::llm
