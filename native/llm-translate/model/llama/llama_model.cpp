/*
 * Adapts the llama engine to the model contract. LlamaLanguageModel holds one shared LlamaModel
 * and gives each transcript its own LlamaModelSession, whose LlamaSession is seeded with the
 * transcript's chat turns. A session's respond() passes the prompt, a token limit, a stop callback
 * and sampling to the engine. Failures become ModelError values through contractError, and only
 * successful replies are appended to the stored transcript, under its mutex. makeLlamaModel falls
 * back to the unavailable model when loading fails, and llamaEngineOf downcasts to reach the
 * engine.
 */
#include "llm-translate/model/llama/llama_model.h"

#include <mutex>
#include <utility>

namespace korvi::llm {

namespace {

// Engine failures that match no case of the contract travel untyped, with a
// textual description that names none of the cases.
constexpr const char* kEngineFailure = "LlamaEngineError";

// Keeps entry order and maps instructions to system, prompts to user and responses to assistant.
// An entry whose role matches none of the three cases adds no turn.
std::vector<ChatTurn> chatTurns(const Transcript& transcript) {
  std::vector<ChatTurn> turns;
  turns.reserve(transcript.entries.size());
  for (const auto& entry : transcript.entries) {
    switch (entry.role) {
      case TranscriptRole::instructions: turns.push_back({ChatRole::system, entry.text()}); break;
      case TranscriptRole::prompt: turns.push_back({ChatRole::user, entry.text()}); break;
      case TranscriptRole::response: turns.push_back({ChatRole::assistant, entry.text()}); break;
    }
  }
  return turns;
}

// Leaves typedCase empty and puts the fixed marker in description, so classification by
// description finds no case. The engine's own text goes to localizedDescription.
ModelError engineFailure(std::string description) {
  ModelError error;
  error.description = kEngineFailure;
  error.localizedDescription = std::move(description);
  return error;
}

// Only cancelled, contextSize and concurrent map to contract cases. contextSize keeps the engine's
// text, and an empty text falls back to the table's default in makeError. none and engine both end
// up as an untyped engine failure.
ModelError contractError(const LlamaReply& reply) {
  switch (reply.failure) {
    case LlamaFailure::cancelled: return ModelError::cancellation();
    case LlamaFailure::contextSize:
      return ModelError::typed(ModelErrorCase::contextSizeExceeded, reply.description);
    case LlamaFailure::concurrent: return ModelError::typed(ModelErrorCase::concurrentRequests);
    case LlamaFailure::none:
    case LlamaFailure::engine: break;
  }
  return engineFailure(reply.description);
}

// Example: greedy false with temperature 0.0 gives greedy true and temperature 0.0f. With no
// temperature set, LlamaSampling's own default temperature stays.
LlamaSampling samplingFor(const GenerationOptions& options) {
  LlamaSampling sampling;
  sampling.greedy = options.greedy || (options.temperature && *options.temperature <= 0.0);
  if (options.temperature) sampling.temperature = static_cast<float>(*options.temperature);
  return sampling;
}

class LlamaModelSession final : public ModelSession {
 public:
  LlamaModelSession(Transcript transcript, std::unique_ptr<LlamaSession> engine, std::string failure)
      : transcript_(std::move(transcript)), engine_(std::move(engine)), failure_(std::move(failure)) {}

  void prewarm() override {
    if (engine_) engine_->prewarm();
  }

  bool isResponding() const override { return engine_ && engine_->isResponding(); }

  Transcript transcript() const override {
    std::lock_guard lock(transcriptMutex_);
    return transcript_;
  }

  // Refuses while a reply runs. Otherwise it replaces the stored transcript and the engine's
  // history together so the two stay in step; with no engine, only the stored transcript changes.
  bool replaceTranscript(const Transcript& transcript) override {
    if (isResponding()) return false;
    std::lock_guard lock(transcriptMutex_);
    transcript_ = transcript;
    if (engine_) engine_->setHistory(chatTurns(transcript_));
    return true;
  }

  RespondResult respond(const std::string& prompt, const GenerationOptions& options,
                        std::stop_token stop) override {
    // This session was made without an engine. A requested stop still reports cancellation; any
    // other call reports the failure text recorded when the session was made.
    if (!engine_) {
      if (stop.stop_requested()) return ModelError::cancellation();
      return engineFailure(failure_);
    }
    // Unset: no limit of our own; the context's end still stops the reply.
    const int limit = options.maximumResponseTokens.value_or(INT32_MAX);
    // The callback refers to this call's stop token, so it must not be used after respond()
    // returns.
    const std::function<bool()> cancelled = [&stop] { return stop.stop_requested(); };
    const LlamaReply reply = engine_->respond(prompt, limit, cancelled, samplingFor(options));
    // A failed reply leaves the transcript untouched, so each prompt entry in it has its response.
    if (reply.failure != LlamaFailure::none) return contractError(reply);
    {
      // Both entries are appended under one lock, so transcript() never returns a prompt without
      // its response.
      std::lock_guard lock(transcriptMutex_);
      transcript_.entries.push_back(promptEntry(prompt, options));
      transcript_.entries.push_back(responseEntry(reply.text));
    }
    return ModelResponse{reply.text};
  }

  LlamaSession* engine() { return engine_.get(); }

 private:
  mutable std::mutex transcriptMutex_;
  Transcript transcript_;
  const std::unique_ptr<LlamaSession> engine_;  // null when no context could be made
  const std::string failure_;                   // why, then
};

class LlamaLanguageModel final : public LanguageModel {
 public:
  explicit LlamaLanguageModel(std::shared_ptr<LlamaModel> model) : model_(std::move(model)) {}

  ModelAvailability availability() const override { return {true, {}}; }
  bool transcriptsReplaceable() const override { return true; }

  // A null engine still yields a session. The failure text filled in by LlamaSession::make is kept
  // and returned by every respond() on that session.
  std::shared_ptr<ModelSession> makeSession(const Transcript& transcript) override {
    std::string failure;
    auto engine = LlamaSession::make(model_, chatTurns(transcript), failure);
    return std::make_shared<LlamaModelSession>(transcript, std::move(engine), std::move(failure));
  }

  LlamaModel* engine() { return model_.get(); }

 private:
  const std::shared_ptr<LlamaModel> model_;  // mapped once, shared by every session
};

}  // namespace

std::unique_ptr<LanguageModel> makeLlamaModel(const LlamaSettings& settings) {
  std::string failure;
  auto model = LlamaModel::load(settings, failure);
  // A failed load gives the never-available model, which reports the load's failure text as its
  // reason.
  if (!model) return makeUnavailableModel(failure);
  return std::make_unique<LlamaLanguageModel>(std::move(model));
}

LlamaSession* llamaEngineOf(ModelSession& session) {
  // dynamic_cast gives null for sessions of any other backend, so callers get nullptr there.
  auto* llama = dynamic_cast<LlamaModelSession*>(&session);
  return llama ? llama->engine() : nullptr;
}

LlamaModel* llamaEngineOf(LanguageModel& model) {
  auto* llama = dynamic_cast<LlamaLanguageModel*>(&model);
  return llama ? llama->engine() : nullptr;
}

}  // namespace korvi::llm
