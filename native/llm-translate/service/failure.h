#pragma once
// What the host is told about a failed model call.
#include <string>

#include "llm-translate/model/model.h"

namespace korvi::llm {

struct FailureDescription {
  std::string code;  // "context", "busy", "guardrail", "refusal", "language", "unavailable", "error"
  bool fatal = false;
  std::string message;  // the error's localized description
};

// By the error's case where the backend gives it, else by the words of its
// textual description.
FailureDescription describe(const ModelError& error);

// Codes after which a model call is never tried again.
bool isFinalCode(const std::string& code);

}  // namespace korvi::llm
