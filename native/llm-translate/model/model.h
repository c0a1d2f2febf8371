#pragma once
// The language model contract of korvi-llm-translate.
//
// Design: the service needs very little of a model, so the contract is small
// and every backend (the scripted model for tests, a local engine) implements
// the same two abstract classes:
//  - LanguageModel: availability, whether transcripts can be replaced, and
//    sessions made from a transcript. Which backend serves is chosen in
//    factory.h, outside the contract.
//  - ModelSession: a conversation that continues its transcript. respond()
//    blocks the calling worker thread until the reply, an error, or the
//    std::stop_token asks to stop; a stop must end the call promptly with the
//    cancellation error. prewarm() returns at once.
// Failures are values (RespondResult), never exceptions. A ModelError carries a
// readable localizedDescription (what the host shows) and a textual
// description (the error's case name with any payload). Backends that know the
// case also set typedCase; the others leave it empty and the service
// classifies by the textual description.
// Thread safety: a LanguageModel and its sessions may be used from any thread.
// A session answers one respond() at a time; a second call while it responds
// fails at once with the concurrentRequests error. isResponding(), prewarm()
// and transcript() may be called while another thread is inside respond().
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "llm-translate/model/transcript.h"

namespace korvi::llm {

// The error cases a backend can report with their type known. The "other"
// cases stand for any further case of the same family.
enum class ModelErrorCase {
  // generation errors
  contextSizeExceeded,
  rateLimited,
  guardrailViolation,
  refusal,
  unsupportedLanguageOrLocale,
  timeout,
  otherGenerationError,
  // session errors
  concurrentRequests,
  otherSessionError,
  // model errors
  assetsUnavailable,
  otherModelError,
};

struct ModelError {
  bool cancelled = false;                   // the call was cancelled; never classified
  std::optional<ModelErrorCase> typedCase;  // empty: an untyped error
  std::string localizedDescription;         // readable text for the user
  std::string description;                  // textual form, e.g. "GenerationError.refusal"

  static ModelError cancellation();
  static ModelError typed(ModelErrorCase errorCase, std::string localizedDescription = {});
  // The same case without its type: only the description names it.
  static ModelError untyped(ModelErrorCase errorCase, std::string localizedDescription = {});
};

// The case's name ("contextSizeExceeded", ...) and its textual description
// ("GenerationError.contextSizeExceeded", ...).
const char* errorCaseName(ModelErrorCase errorCase);
std::string errorCaseDescription(ModelErrorCase errorCase);
// The case named exactly by word, if any.
std::optional<ModelErrorCase> errorCaseNamed(std::string_view word);

struct ModelResponse {
  std::string content;
};

using RespondResult = std::variant<ModelResponse, ModelError>;

struct ModelAvailability {
  bool available = false;
  std::string reason;  // why not, for diagnostics; empty when available
};

class ModelSession {
 public:
  virtual ~ModelSession() = default;

  // Starts loading what the session needs in the background; returns at once.
  virtual void prewarm() = 0;
  // True while a respond() call runs.
  virtual bool isResponding() const = 0;
  // The session's history: its starting transcript, then a prompt and a
  // response entry per successful respond().
  virtual Transcript transcript() const = 0;
  // Resets the history to the given transcript. Returns false, changing
  // nothing, when the backend cannot replace transcripts (see
  // LanguageModel::transcriptsReplaceable) or the session is responding.
  virtual bool replaceTranscript(const Transcript& transcript) = 0;
  // The model's reply to prompt, continuing the history.
  virtual RespondResult respond(const std::string& prompt, const GenerationOptions& options,
                                std::stop_token stop) = 0;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;

  virtual ModelAvailability availability() const = 0;
  // Whether sessions accept replaceTranscript(): where false a session serves
  // one model call and a fresh one is made for the next.
  virtual bool transcriptsReplaceable() const = 0;
  // A new session, with no tools, continuing transcript.
  virtual std::shared_ptr<ModelSession> makeSession(const Transcript& transcript) = 0;
};

// A model that is never available; its sessions answer every respond() with
// the assetsUnavailable error.
std::unique_ptr<LanguageModel> makeUnavailableModel(std::string reason);

}  // namespace korvi::llm
