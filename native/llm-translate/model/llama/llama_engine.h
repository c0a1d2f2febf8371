#pragma once
// llama.cpp behind a small interface: one model loaded per process and
// sessions that each own a llama context holding their chat history. A
// session keeps in its context memory the tokens it has already evaluated,
// so a new call only evaluates what differs from them: the base history
// after a prewarm, the user turn after a reset to that history. The first
// session that evaluates a starting history saves the context memory of it
// with the model (llama.cpp's sequence state); later sessions that start the
// same way restore that state instead of evaluating the history again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_sampler;
struct llama_vocab;

namespace korvi::llm {

enum class ChatRole { system, user, assistant };

struct ChatTurn {
  ChatRole role;
  std::string text;
  bool operator==(const ChatTurn&) const = default;
};

struct LlamaSettings {
  std::string modelPath;
  int threads = 0;                // 0: defaultLlamaThreads()
  uint32_t contextTokens = 0;     // 0: the model's training context, at most 4096
};

// Threads per evaluation when KORVI_LLM_THREADS is unset: one less than the
// machine's cores, at least 1. llama.cpp's threads wait for each other at
// every step, so a thread that shares its core with other work holds all of
// them up; measured on a busy two-core machine, all cores took tens of times
// longer than one (docs/llm-llama.md).
int defaultLlamaThreads();

// Settings from the environment: KORVI_LLM_MODEL (else korvi-llm.gguf beside
// the executable), KORVI_LLM_THREADS, KORVI_LLM_CONTEXT. Values that are not
// positive integers are ignored.
LlamaSettings llamaSettingsFromEnvironment();

enum class LlamaFailure {
  none,
  contextSize,   // the prompt, or prompt and reply, do not fit the context
  cancelled,     // the caller's cancellation was observed
  concurrent,    // the session was already responding
  engine,        // anything else the engine reported
};

struct LlamaReply {
  std::string text;                     // valid UTF-8
  LlamaFailure failure = LlamaFailure::none;
  std::string description;              // readable, set with every failure
  int generatedTokens = 0;
  bool hitTokenLimit = false;           // stopped by the budget, not by the model
};

// How the next token is chosen: the most likely one, or a random draw at a
// temperature among the most likely ones.
struct LlamaSampling {
  bool greedy = true;
  std::optional<float> temperature;  // unset: 0.8
};

// Tokens evaluated by a session's context since it was made, as the engine
// counts them: tokens evaluated in batches and tokens evaluated one at a
// time (while generating). The engine reports at least 1 for each.
struct LlamaEvaluationCounts {
  int64_t promptTokens = 0;
  int64_t generatedTokens = 0;
};

// A conversation's text and tokens, as formatted and tokenized once.
struct TokenizedHistory {
  std::vector<ChatTurn> turns;
  std::string text;
  std::vector<int32_t> tokens;
};

// The context memory of a session's starting history after evaluating it:
// llama.cpp's state of sequence 0, restored into later sessions that start
// with the same tokens.
struct EvaluatedStart {
  TokenizedHistory history;
  std::vector<uint8_t> state;
};

class LlamaModel {
 public:
  // Starting histories whose evaluated state the model keeps, the most
  // recently used ones: the service's three styles.
  static constexpr size_t kKeptStarts = 3;

  // Loads the GGUF file and makes one context of the configured size to
  // evaluate a token in. Returns null and sets failure when the file is
  // missing, is not a model llama.cpp can run, or no such context can be made
  // (memory, a context size too large).
  static std::shared_ptr<LlamaModel> load(const LlamaSettings& settings, std::string& failure);
  ~LlamaModel();
  LlamaModel(const LlamaModel&) = delete;
  LlamaModel& operator=(const LlamaModel&) = delete;

  // The conversation in the model's own chat format; with openReply the
  // text ends with the opening of the assistant's turn. Markup of the chat
  // format inside the turns' texts ("<|end|>", "[INST]", ...) is kept from
  // being read as the format's own tokens.
  std::string format(const std::vector<ChatTurn>& turns, bool openReply) const;
  std::vector<int32_t> tokenize(const std::string& text) const;
  // The tokens of full, a text that starts with head (whose tokens are
  // given): only the rest is tokenized where that gives the same tokens as
  // tokenizing full whole, which is when the rest starts with a token of the
  // chat format and the model's tokenizer allows it (checked at load).
  std::vector<int32_t> tokenizeFollowing(const std::string& head, const std::vector<int32_t>& headTokens,
                                         const std::string& full) const;
  bool tokenizesFollowingTexts() const { return tokenizesFollowingTexts_; }

  const LlamaSettings& settings() const { return settings_; }
  llama_model* handle() const { return model_; }
  const llama_vocab* vocabulary() const { return vocabulary_; }
  uint32_t contextTokens() const { return contextTokens_; }

  // The kept start of exactly these turns, or null.
  std::shared_ptr<const EvaluatedStart> startOf(const std::vector<ChatTurn>& turns) const;
  // The longest kept start whose tokens begin tokens, or null.
  std::shared_ptr<const EvaluatedStart> startBeginning(const std::vector<int32_t>& tokens) const;
  // Keeps a start (replacing one of the same turns), forgetting the least
  // recently used beyond kKeptStarts.
  void keepStart(std::shared_ptr<const EvaluatedStart> start);
  // Bytes of state held for the kept starts, and how many there are.
  size_t keptStartBytes() const;
  size_t keptStarts() const;

  // The context a closed session left, its memory emptied, for the next
  // session to take instead of making one (a context costs about as much
  // to make as a user turn costs to evaluate); null when there is none.
  // At most one is kept: a closed session is followed by a fresh one.
  llama_context* takeSpareContext();
  void keepSpareContext(llama_context* context);

 private:
  LlamaModel() = default;
  LlamaSettings settings_;
  mutable std::mutex startsMutex_;
  mutable std::vector<std::shared_ptr<const EvaluatedStart>> starts_;  // most recently used last
  std::mutex spareMutex_;
  llama_context* spare_ = nullptr;
  llama_model* model_ = nullptr;
  const llama_vocab* vocabulary_ = nullptr;
  std::string chatTemplate_;
  std::vector<std::string> markupTokens_;  // texts of the vocabulary's markup tokens
  bool tokenizesFollowingTexts_ = false;
  std::vector<int32_t> tokenizeWith(const std::string& text, bool addSpecial) const;
  uint32_t contextTokens_ = 0;
};

class LlamaSession {
 public:
  // Makes the context; the history is evaluated (or restored from the
  // model's kept start) by prewarm() or by the first respond(). Returns null
  // with failure set when the engine cannot make a context (out of memory,
  // for instance).
  static std::unique_ptr<LlamaSession> make(std::shared_ptr<LlamaModel> model,
                                            std::vector<ChatTurn> history, std::string& failure);
  ~LlamaSession();
  LlamaSession(const LlamaSession&) = delete;
  LlamaSession& operator=(const LlamaSession&) = delete;

  std::vector<ChatTurn> history() const;
  // Replaces the history. Nothing is evaluated here: the next evaluation
  // keeps the longest prefix of tokens still valid and removes the rest
  // from the context memory.
  void setHistory(std::vector<ChatTurn> history);

  // Starts evaluating the history in the background and returns at once.
  // Does nothing while responding or while an earlier prewarm still runs.
  void prewarm();
  // Waits until no prewarm runs. For tests and benchmarks.
  void waitForPrewarm();

  bool isResponding() const { return responding_.load(); }
  // True while the engine evaluates tokens for this session (for a prewarm
  // or a respond()).
  bool isEvaluating() const { return evaluating_.load(); }

  // Adds the user turn, generates at most maximumTokens tokens (stopping at
  // the model's end of generation) and, on success, appends the user turn
  // and the reply to the history. isCancelled is polled while the engine
  // works, from the engine's threads as well.
  LlamaReply respond(const std::string& userText, int maximumTokens,
                     const std::function<bool()>& isCancelled, const LlamaSampling& sampling = {});

  LlamaEvaluationCounts evaluationCounts() const;
  // Tokens currently held in the context memory.
  size_t cachedTokens() const;
  // Tokens put in the context memory by restoring a kept start, since the
  // session was made.
  size_t restoredTokens() const;

 private:
  LlamaSession(std::shared_ptr<LlamaModel> model, std::vector<ChatTurn> history);
  static bool shouldAbort(void* session);
  // Brings the context memory to hold exactly tokens (minus what is already
  // there), with the logits of the last one. Returns LlamaFailure::none on
  // success. Needs engineMutex_.
  LlamaFailure evaluate(const std::vector<int32_t>& tokens, std::string& description);
  // Evaluates tokens after those already in memory. Needs engineMutex_.
  LlamaFailure append(const int32_t* tokens, size_t count, std::string& description);
  // With an empty memory, restores the model's longest kept start that
  // tokens begin with. Needs engineMutex_.
  void restoreKeptStart(const std::vector<int32_t>& tokens);
  // The text and tokens of a history (without an open reply): the starting
  // history's are kept (or taken from the model's kept start), and those of
  // the last other history asked for. Needs engineMutex_.
  const TokenizedHistory& tokenized(const std::vector<ChatTurn>& history);
  void keepCachedPrefix(size_t count);

  std::shared_ptr<LlamaModel> model_;
  llama_context* context_ = nullptr;

  mutable std::mutex historyMutex_;
  std::vector<ChatTurn> history_;
  const std::vector<ChatTurn> startHistory_;  // the history the session was made with

  // Guards context_, cached_ and the tokenized histories: one evaluation at a time.
  mutable std::mutex engineMutex_;
  std::vector<int32_t> cached_;
  size_t restored_ = 0;
  std::shared_ptr<const TokenizedHistory> start_;  // of startHistory_, once needed
  bool startKept_ = false;                         // the model keeps its evaluated state
  std::optional<TokenizedHistory> other_;          // the last other history

  std::atomic<bool> responding_{false};
  std::atomic<bool> evaluating_{false};
  std::atomic<bool> closing_{false};
  // The cancellation of the respond() in progress, read by the abort
  // callback: a respond waiting for a prewarm cuts that prewarm short too.
  std::atomic<const std::function<bool()>*> activeCancellation_{nullptr};

  std::mutex prewarmMutex_;
  std::condition_variable prewarmDone_;
  bool prewarming_ = false;
  std::thread prewarmThread_;
};

}  // namespace korvi::llm
