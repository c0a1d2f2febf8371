/*
 * Keeps one table that gives each error case its name, family and default user text, and derives
 * every lookup from it. The ModelError factories build values from this table: a typed error
 * records its case, an untyped one names the case only in its description, and a cancellation
 * stands apart with no case. UnavailableModel and UnavailableSession implement the contract for a
 * backend that cannot load. They report the reason, refuse transcript replacement, and answer
 * respond() with cancellation or assetsUnavailable.
 */
#include "llm-translate/model/model.h"

#include <array>
#include <atomic>
#include <utility>


namespace korvi::llm {

namespace {

struct CaseInfo {
  ModelErrorCase errorCase;
  const char* name;
  const char* family;
  const char* localizedDescription;
};

// There is one entry per enum value. Lookups search by case, so entry order matters only for the
// last entry, which serves as the fallback.
constexpr std::array<CaseInfo, 11> kCases{{
    {ModelErrorCase::contextSizeExceeded, "contextSizeExceeded", "GenerationError",
     "The text is too long for the language model's context."},
    {ModelErrorCase::rateLimited, "rateLimited", "GenerationError",
     "The language model is receiving too many requests."},
    {ModelErrorCase::guardrailViolation, "guardrailViolation", "GenerationError",
     "The language model's safety guardrails stopped the answer."},
    {ModelErrorCase::refusal, "refusal", "GenerationError", "The language model refused to answer."},
    {ModelErrorCase::unsupportedLanguageOrLocale, "unsupportedLanguageOrLocale", "GenerationError",
     "The language model does not support this language."},
    {ModelErrorCase::timeout, "timeout", "GenerationError", "The language model took too long to answer."},
    {ModelErrorCase::otherGenerationError, "otherGenerationError", "GenerationError",
     "The language model could not answer."},
    {ModelErrorCase::concurrentRequests, "concurrentRequests", "SessionError",
     "The session is already answering another request."},
    {ModelErrorCase::otherSessionError, "otherSessionError", "SessionError",
     "The language model session failed."},
    {ModelErrorCase::assetsUnavailable, "assetsUnavailable", "ModelError",
     "The language model's files are not available."},
    {ModelErrorCase::otherModelError, "otherModelError", "ModelError",
     "The language model failed."},
}};

// A linear search over eleven entries. A value that matches no entry falls back to the last entry,
// otherModelError.
const CaseInfo& info(ModelErrorCase errorCase) {
  for (const auto& entry : kCases) {
    if (entry.errorCase == errorCase) return entry;
  }
  return kCases.back();
}

// Example: typed(contextSizeExceeded, "") sets typedCase, sets description to
// "GenerationError.contextSizeExceeded" and uses the table's default text. A non-empty text
// replaces only localizedDescription.
ModelError makeError(ModelErrorCase errorCase, std::string localizedDescription, bool typed) {
  ModelError error;
  if (typed) error.typedCase = errorCase;
  error.description = errorCaseDescription(errorCase);
  error.localizedDescription = localizedDescription.empty() ? info(errorCase).localizedDescription
                                                            : std::move(localizedDescription);
  return error;
}

// The stored transcript never changes, because replaceTranscript() refuses and respond() appends
// nothing.
class UnavailableSession final : public ModelSession {
 public:
  explicit UnavailableSession(Transcript transcript) : transcript_(std::move(transcript)) {}
  void prewarm() override {}
  bool isResponding() const override { return false; }
  Transcript transcript() const override { return transcript_; }
  bool replaceTranscript(const Transcript&) override { return false; }
  RespondResult respond(const std::string&, const GenerationOptions&, std::stop_token stop) override {
    // The stop is checked first, so a cancelled call reports cancellation rather than
    // assetsUnavailable.
    if (stop.stop_requested()) return ModelError::cancellation();
    return ModelError::typed(ModelErrorCase::assetsUnavailable);
  }

 private:
  const Transcript transcript_;
};

class UnavailableModel final : public LanguageModel {
 public:
  explicit UnavailableModel(std::string reason) : reason_(std::move(reason)) {}
  ModelAvailability availability() const override { return {false, reason_}; }
  bool transcriptsReplaceable() const override { return false; }
  std::shared_ptr<ModelSession> makeSession(const Transcript& transcript) override {
    return std::make_shared<UnavailableSession>(transcript);
  }

 private:
  const std::string reason_;
};

}  // namespace

ModelError ModelError::cancellation() {
  // No typedCase is set; the cancelled flag alone marks the error, so it is never classified as a
  // case.
  ModelError error;
  error.cancelled = true;
  error.description = "CancellationError";
  error.localizedDescription = "The request was cancelled.";
  return error;
}

ModelError ModelError::typed(ModelErrorCase errorCase, std::string localizedDescription) {
  return makeError(errorCase, std::move(localizedDescription), true);
}

ModelError ModelError::untyped(ModelErrorCase errorCase, std::string localizedDescription) {
  return makeError(errorCase, std::move(localizedDescription), false);
}

const char* errorCaseName(ModelErrorCase errorCase) { return info(errorCase).name; }

// Example: concurrentRequests gives "SessionError.concurrentRequests".
std::string errorCaseDescription(ModelErrorCase errorCase) {
  const auto& entry = info(errorCase);
  return std::string(entry.family) + "." + entry.name;
}

// Matches the bare case name exactly and with case sensitivity. "refusal" matches, but
// "GenerationError.refusal" and "Refusal" return nullopt.
std::optional<ModelErrorCase> errorCaseNamed(std::string_view word) {
  for (const auto& entry : kCases) {
    if (word == entry.name) return entry.errorCase;
  }
  return std::nullopt;
}

std::unique_ptr<LanguageModel> makeUnavailableModel(std::string reason) {
  return std::make_unique<UnavailableModel>(std::move(reason));
}

}  // namespace korvi::llm
