#pragma once
// The one writer of korvi-llm-translate's output lines, and the service's own
// messages (those that carry "type").
#include <string>

#include "common/json_line.h"

namespace korvi::llm {

inline constexpr const char* kEngine = "apple-llm";

// Writes one message as a whole line, at once; safe from any thread. When
// standard output refuses it, the process ends (see emitLine).
void emit(const Json& message);

Json readyLine();
Json startFailureLine(const std::string& message);
Json invalidRequestLine();
Json inputErrorLine(const std::string& description);

}  // namespace korvi::llm
