/*
 * Turns a model error into a code, a fatal flag and the localized message. It uses the backend's
 * typed case when one is given; otherwise it searches the textual description for known words.
 */
#include "llm-translate/service/failure.h"

#include <array>
#include <utility>

namespace korvi::llm {

namespace {

// Rate limits, timeouts and concurrent requests all map to "busy"; only missing assets are fatal,
// and the three "other" cases fall through to "error".
FailureDescription byCase(ModelErrorCase errorCase, std::string message) {
  switch (errorCase) {
    case ModelErrorCase::contextSizeExceeded: return {"context", false, std::move(message)};
    case ModelErrorCase::rateLimited: return {"busy", false, std::move(message)};
    case ModelErrorCase::guardrailViolation: return {"guardrail", false, std::move(message)};
    case ModelErrorCase::refusal: return {"refusal", false, std::move(message)};
    case ModelErrorCase::unsupportedLanguageOrLocale: return {"language", false, std::move(message)};
    case ModelErrorCase::timeout: return {"busy", false, std::move(message)};
    case ModelErrorCase::concurrentRequests: return {"busy", false, std::move(message)};
    case ModelErrorCase::assetsUnavailable: return {"unavailable", true, std::move(message)};
    case ModelErrorCase::otherGenerationError:
    case ModelErrorCase::otherSessionError:
    case ModelErrorCase::otherModelError: break;
  }
  return {"error", false, std::move(message)};
}

}  // namespace

FailureDescription describe(const ModelError& error) {
  if (error.typedCase) return byCase(*error.typedCase, error.localizedDescription);
  // First word found wins, in this order.
  static constexpr std::array<std::pair<const char*, const char*>, 8> kWords = {{
      {"guardrailViolation", "guardrail"},
      {"refusal", "refusal"},
      {"exceededContextWindowSize", "context"},
      {"contextSizeExceeded", "context"},
      {"rateLimited", "busy"},
      {"concurrentRequests", "busy"},
      {"assetsUnavailable", "unavailable"},
      {"unsupportedLanguageOrLocale", "language"},
  }};
  // This is a substring search, so a description holding both "refusal" and "rateLimited" gives
  // "refusal"; the result is fatal only when the code is "unavailable".
  for (const auto& [word, code] : kWords) {
    if (error.description.find(word) != std::string::npos) {
      return {code, std::string_view(code) == "unavailable", error.localizedDescription};
    }
  }
  // With no known word, the code is "error" and the failure is not fatal.
  return {"error", false, error.localizedDescription};
}

// "busy", "unavailable" and "error" are not final, so calls that fail with them may be tried
// again.
bool isFinalCode(const std::string& code) {
  return code == "guardrail" || code == "refusal" || code == "context" || code == "language";
}

}  // namespace korvi::llm
