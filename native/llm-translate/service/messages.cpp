/*
 * Builds the service's own JSON lines and writes messages through emitLine, dropping anything that
 * is not a JSON object.
 */
#include "llm-translate/service/messages.h"

namespace korvi::llm {

void emit(const Json& message) {
  if (message.is_object()) emitLine(message);
}

Json readyLine() { return {{"type", "ready"}, {"engine", kEngine}}; }

Json startFailureLine(const std::string& message) {
  return {{"type", "error"}, {"engine", kEngine}, {"code", "unavailable"}, {"error", message}};
}

Json invalidRequestLine() {
  return {{"type", "error"}, {"id", nullptr}, {"code", "request"}, {"error", "Requête invalide"}};
}

// Both request-side error lines carry a null id, while startFailureLine carries the engine
// instead.
Json inputErrorLine(const std::string& description) {
  return {{"type", "error"}, {"id", nullptr}, {"code", "stdin"}, {"error", description}};
}

}  // namespace korvi::llm
