#pragma once
// One request line of korvi-llm-translate, parsed once by the read loop into
// typed values that the queue carries to the request flow.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_line.h"
#include "llm-translate/rules/direction_rules.h"

namespace korvi::llm {

enum class RequestType { translate, prewarm, clean };

struct Request {
  Json id;
  RequestType type = RequestType::translate;
  std::string style;                // resolved: "x", "natural" or "social"
  std::optional<std::string> text;  // empty when "text" is missing or not a string
  std::string source;               // clean requests: the source of the reply
  std::string context;
  std::vector<TextPair> examples;
  std::vector<TextPair> userGlossary;
  std::vector<TextPair> socialWords;
};

struct CancelRequest {
  Json id;
};

// A line that is not an object with an "id".
struct InvalidLine {};

using ParsedLine = std::variant<Request, CancelRequest, InvalidLine>;

ParsedLine parseRequestLine(std::string_view line, Direction direction);

// "natural"; "social" in fr-en only; "x" for anything else.
std::string resolveStyle(const Json& style, Direction direction);

// At most three (source, target) examples from the first three elements.
std::vector<TextPair> readExamples(const Json& examples, Direction direction);
// At most eight trimmed (source, target) pairs from the first eight elements
// ("userGlossary" and "socialWords").
std::vector<TextPair> readPairs(const Json& pairs);

}  // namespace korvi::llm
