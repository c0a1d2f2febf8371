#include "llm-translate/model/llama/llama_engine.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/args.h"
#include "common/unicode.h"

namespace korvi::llm {

namespace {

constexpr uint32_t kDefaultContextTokens = 4096;
constexpr int32_t kBatchTokens = 512;

// The engine's last error message on this thread, kept to explain a failed
// load or evaluation; the engine's other chatter is dropped.
thread_local std::string lastEngineError;

void keepEngineErrors(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) {
    lastEngineError = text;
    while (!lastEngineError.empty() &&
           (lastEngineError.back() == '\n' || lastEngineError.back() == ' ')) {
      lastEngineError.pop_back();
    }
  }
}

std::string withEngineError(std::string description) {
  if (!lastEngineError.empty()) description += " (" + lastEngineError + ")";
  lastEngineError.clear();
  return description;
}

// Engine work in progress anywhere in the process. At exit, the engine's
// libraries tear down their state (the CPU backends are even unloaded), so
// exit stops the work and waits for it first. Never destroyed.
struct EngineActivity {
  std::mutex mutex;
  std::condition_variable idle;
  int busy = 0;
  std::atomic<bool> exiting{false};
};

EngineActivity& engineActivity() {
  static auto* activity = new EngineActivity();
  return *activity;
}

void stopEngineWorkAtExit() {
  auto& activity = engineActivity();
  activity.exiting = true;
  std::unique_lock lock(activity.mutex);
  activity.idle.wait_for(lock, std::chrono::seconds(5), [&] { return activity.busy == 0; });
}

// The CPU backends of a prebuilt llama are separate libraries in the folder
// of libllama itself, loaded at run time; without them there is no device.
void initialiseEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(keepEngineErrors, nullptr);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) != 0 && info.dli_fname != nullptr) {
      const auto folder = std::filesystem::path(info.dli_fname).parent_path();
      ggml_backend_load_all_from_path(folder.c_str());
    }
    if (ggml_backend_dev_count() == 0) ggml_backend_load_all();
    llama_backend_init();
  });
}

// Exit handlers run in the reverse order of their registration, and the
// engine registers clean-up of its own as late as its first evaluation (the
// first use of some of its static state). Registered after that, the wait
// runs before any of it.
void stopEngineWorkBeforeItsCleanUp() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(stopEngineWorkAtExit); });
}

// The context every session makes: contextTokens of memory, batches of
// kBatchTokens, one sequence.
llama_context_params sessionContextParameters(int threads, uint32_t contextTokens) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = contextTokens;
  params.n_batch = static_cast<uint32_t>(kBatchTokens);
  params.n_ubatch = static_cast<uint32_t>(kBatchTokens);
  params.n_seq_max = 1;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  params.no_perf = false;
  // On the CPU, flash attention makes small batches (a user turn after a
  // prewarm) several times slower than plain attention, and a request's
  // time to the first token is what the user waits for.
  params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
  return params;
}

// Makes one context as a session would and evaluates a token in it: a model
// that loads but cannot run, or whose sessions cannot have their context
// (memory, a context size too large), is not available; the engine's static
// state is in place afterwards. Returns why not, or nothing.
std::optional<std::string> sessionContextProblem(llama_model* model, const llama_context_params& params,
                                                 const std::string& path) {
  llama_context* context = llama_init_from_model(model, params);
  if (context == nullptr) {
    return "Cannot make a context of " + std::to_string(params.n_ctx) + " tokens for the model in " + path + ".";
  }
  const llama_vocab* vocabulary = llama_model_get_vocab(model);
  llama_token token = llama_vocab_bos(vocabulary);
  if (token < 0 || token >= llama_vocab_n_tokens(vocabulary)) token = 0;
  const bool evaluated = llama_decode(context, llama_batch_get_one(&token, 1)) == 0;
  llama_synchronize(context);
  llama_free(context);
  if (!evaluated) return "The model in " + path + " cannot be evaluated.";
  return std::nullopt;
}

// Marks engine work in progress for the duration of a scope.
class EngineWork {
 public:
  EngineWork() {
    std::lock_guard lock(engineActivity().mutex);
    ++engineActivity().busy;
  }
  ~EngineWork() {
    {
      std::lock_guard lock(engineActivity().mutex);
      --engineActivity().busy;
    }
    engineActivity().idle.notify_all();
  }
  EngineWork(const EngineWork&) = delete;
  EngineWork& operator=(const EngineWork&) = delete;
};

const char* roleName(ChatRole role) {
  switch (role) {
    case ChatRole::system: return "system";
    case ChatRole::user: return "user";
    case ChatRole::assistant: return "assistant";
  }
  return "user";
}

int applyTemplate(const char* chatTemplate, const std::vector<ChatTurn>& turns, bool openReply,
                  std::string& output) {
  std::vector<llama_chat_message> messages;
  messages.reserve(turns.size());
  size_t length = 64;
  for (const auto& turn : turns) {
    messages.push_back({roleName(turn.role), turn.text.c_str()});
    length += turn.text.size() * 2 + 64;
  }
  output.resize(length);
  int written = llama_chat_apply_template(chatTemplate, messages.data(), messages.size(), openReply,
                                          output.data(), static_cast<int32_t>(output.size()));
  if (written > static_cast<int>(output.size())) {
    output.resize(static_cast<size_t>(written));
    written = llama_chat_apply_template(chatTemplate, messages.data(), messages.size(), openReply,
                                        output.data(), static_cast<int32_t>(output.size()));
  }
  output.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return written;
}

std::string describeFailure(LlamaFailure failure) {
  switch (failure) {
    case LlamaFailure::cancelled: return "The request was cancelled.";
    case LlamaFailure::concurrent: return "The session is already responding to a request.";
    case LlamaFailure::contextSize: return "The conversation does not fit the model's context.";
    default: return "The model failed.";
  }
}

struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using SamplerPointer = std::unique_ptr<llama_sampler, SamplerDeleter>;

SamplerPointer makeSampler(const LlamaSampling& sampling) {
  if (sampling.greedy) return SamplerPointer(llama_sampler_init_greedy());
  SamplerPointer chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.95f, 1));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(sampling.temperature.value_or(0.8f)));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
  return chain;
}

}  // namespace

int defaultLlamaThreads() {
  const auto cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, cores - 1);
}

LlamaSettings llamaSettingsFromEnvironment() {
  LlamaSettings settings;
  const std::string model = environmentValue("KORVI_LLM_MODEL").value_or("");
  // Beside the executable; in the working folder when /proc cannot tell where that is.
  settings.modelPath = !model.empty() ? model : (executablePath({}).parent_path() / "korvi-llm.gguf").string();
  settings.threads = std::min(positiveEnvironmentNumber("KORVI_LLM_THREADS").value_or(0), 1024);
  settings.contextTokens = static_cast<uint32_t>(positiveEnvironmentNumber("KORVI_LLM_CONTEXT").value_or(0));
  return settings;
}

// ---------------------------------------------------------------- model

std::shared_ptr<LlamaModel> LlamaModel::load(const LlamaSettings& settings, std::string& failure) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(settings.modelPath, error)) {
    failure = "No model file at " + settings.modelPath + ".";
    return nullptr;
  }
  initialiseEngine();
  if (ggml_backend_dev_count() == 0) {
    failure = "The llama engine found no device to run on.";
    return nullptr;
  }
  std::shared_ptr<LlamaModel> loaded(new LlamaModel());
  loaded->settings_ = settings;
  if (loaded->settings_.threads <= 0) loaded->settings_.threads = defaultLlamaThreads();
  lastEngineError.clear();
  loaded->model_ = llama_model_load_from_file(settings.modelPath.c_str(), llama_model_default_params());
  if (loaded->model_ == nullptr) {
    failure = withEngineError("Cannot load the model file " + settings.modelPath + ".");
    return nullptr;
  }
  loaded->vocabulary_ = llama_model_get_vocab(loaded->model_);
  const int32_t trained = llama_model_n_ctx_train(loaded->model_);
  loaded->contextTokens_ = settings.contextTokens != 0
                               ? settings.contextTokens
                               : std::min<uint32_t>(trained > 0 ? static_cast<uint32_t>(trained) : kDefaultContextTokens,
                                                    kDefaultContextTokens);
  if (const auto problem = sessionContextProblem(
          loaded->model_, sessionContextParameters(loaded->settings_.threads, loaded->contextTokens_),
          settings.modelPath)) {
    failure = withEngineError(*problem);
    return nullptr;
  }
  stopEngineWorkBeforeItsCleanUp();

  // Tokens that the tokenizer recognises as markup in the text given to it
  // (it recognises control and user-defined tokens): the bracketed ones.
  const int32_t vocabularySize = llama_vocab_n_tokens(loaded->vocabulary_);
  for (llama_token token = 0; token < vocabularySize; ++token) {
    if ((llama_vocab_get_attr(loaded->vocabulary_, token) &
         (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED)) == 0) {
      continue;
    }
    const char* text = llama_vocab_get_text(loaded->vocabulary_, token);
    const std::string_view markup = text != nullptr ? text : "";
    if (markup.size() >= 3 && (markup.front() == '<' || markup.front() == '[')) {
      loaded->markupTokens_.emplace_back(markup);
    }
  }

  // The model's own chat template where llama.cpp knows it, else ChatML,
  // which instruction-tuned models commonly understand.
  const std::vector<ChatTurn> probe = {{ChatRole::system, "a"}, {ChatRole::user, "b"}, {ChatRole::assistant, "c"}};
  std::string formatted;
  const char* own = llama_model_chat_template(loaded->model_, nullptr);
  if (own != nullptr && applyTemplate(own, probe, true, formatted) > 0) {
    loaded->chatTemplate_ = own;
  } else {
    loaded->chatTemplate_ = "chatml";
  }

  // Whether a conversation's tokens may be its history's tokens followed by
  // those of its last turn: not where the tokenizer ends every text with a
  // token of its own, and only if it holds for a sample conversation.
  if (!llama_vocab_get_add_eos(loaded->vocabulary_)) {
    loaded->tokenizesFollowingTexts_ = true;
    const std::vector<ChatTurn> history = {{ChatRole::system, "Translate the text."},
                                           {ChatRole::user, " Un exemple,\n  en deux lignes."},
                                           {ChatRole::assistant, "An example,\n  on two lines. "}};
    auto conversation = history;
    conversation.push_back({ChatRole::user, "\n Le texte suivant."});
    const auto head = loaded->format(history, false);
    const auto full = loaded->format(conversation, true);
    loaded->tokenizesFollowingTexts_ =
        loaded->tokenizeFollowing(head, loaded->tokenize(head), full) == loaded->tokenize(full);
  }
  return loaded;
}

LlamaModel::~LlamaModel() {
  if (spare_ != nullptr) llama_free(spare_);
  if (model_ != nullptr) llama_model_free(model_);
}

llama_context* LlamaModel::takeSpareContext() {
  std::lock_guard lock(spareMutex_);
  return std::exchange(spare_, nullptr);
}

void LlamaModel::keepSpareContext(llama_context* context) {
  std::lock_guard lock(spareMutex_);
  if (spare_ != nullptr) llama_free(spare_);
  spare_ = context;
}

std::string LlamaModel::format(const std::vector<ChatTurn>& turns, bool openReply) const {
  std::vector<ChatTurn> plain = turns;
  for (auto& turn : plain) {
    // Every markup token opens with '<' or '['.
    if (turn.text.find_first_of("<[") == std::string::npos) continue;
    for (const auto& markup : markupTokens_) {
      // A word joiner after the opening bracket: the text reads the same,
      // and the tokenizer no longer sees the markup token in it.
      for (size_t at = turn.text.find(markup); at != std::string::npos; at = turn.text.find(markup, at + 1)) {
        turn.text.insert(at + 1, "\xE2\x81\xA0");  // U+2060
      }
    }
  }
  std::string formatted;
  applyTemplate(chatTemplate_.c_str(), plain, openReply, formatted);
  return formatted;
}

std::shared_ptr<const EvaluatedStart> LlamaModel::startOf(const std::vector<ChatTurn>& turns) const {
  std::lock_guard lock(startsMutex_);
  for (auto kept = starts_.begin(); kept != starts_.end(); ++kept) {
    if ((*kept)->history.turns == turns) {
      auto found = *kept;
      starts_.erase(kept);
      starts_.push_back(found);
      return found;
    }
  }
  return nullptr;
}

std::shared_ptr<const EvaluatedStart> LlamaModel::startBeginning(const std::vector<int32_t>& tokens) const {
  std::lock_guard lock(startsMutex_);
  std::shared_ptr<const EvaluatedStart> longest;
  for (const auto& kept : starts_) {
    const auto& start = kept->history.tokens;
    if (start.size() <= tokens.size() && (!longest || start.size() > longest->history.tokens.size()) &&
        std::equal(start.begin(), start.end(), tokens.begin())) {
      longest = kept;
    }
  }
  return longest;
}

void LlamaModel::keepStart(std::shared_ptr<const EvaluatedStart> start) {
  std::lock_guard lock(startsMutex_);
  std::erase_if(starts_, [&](const auto& kept) { return kept->history.turns == start->history.turns; });
  starts_.push_back(std::move(start));
  if (starts_.size() > kKeptStarts) starts_.erase(starts_.begin());
}

size_t LlamaModel::keptStartBytes() const {
  std::lock_guard lock(startsMutex_);
  size_t bytes = 0;
  for (const auto& kept : starts_) bytes += kept->state.size();
  return bytes;
}

size_t LlamaModel::keptStarts() const {
  std::lock_guard lock(startsMutex_);
  return starts_.size();
}

std::vector<int32_t> LlamaModel::tokenize(const std::string& text) const { return tokenizeWith(text, true); }

std::vector<int32_t> LlamaModel::tokenizeWith(const std::string& text, bool addSpecial) const {
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  std::vector<llama_token> tokens(static_cast<size_t>(length) + 2);
  int32_t count = llama_tokenize(vocabulary_, text.data(), length, tokens.data(),
                                 static_cast<int32_t>(tokens.size()), addSpecial, true);
  if (count < 0) {
    tokens.resize(static_cast<size_t>(-count));
    count = llama_tokenize(vocabulary_, text.data(), length, tokens.data(),
                           static_cast<int32_t>(tokens.size()), addSpecial, true);
  }
  tokens.resize(count < 0 ? 0 : static_cast<size_t>(count));
  return tokens;
}

std::vector<int32_t> LlamaModel::tokenizeFollowing(const std::string& head, const std::vector<int32_t>& headTokens,
                                                   const std::string& full) const {
  if (tokenizesFollowingTexts_ && !head.empty() && full.size() > head.size() && full.starts_with(head)) {
    // The tokenizer cuts the text at the chat format's tokens and tokenizes
    // the pieces between them one by one: a rest that opens with such a
    // token tokenizes the same alone as after head.
    auto rest = tokenizeWith(full.substr(head.size()), false);
    if (!rest.empty() && (llama_vocab_get_attr(vocabulary_, rest.front()) &
                          (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED)) != 0) {
      std::vector<int32_t> tokens;
      tokens.reserve(headTokens.size() + rest.size());
      tokens.insert(tokens.end(), headTokens.begin(), headTokens.end());
      tokens.insert(tokens.end(), rest.begin(), rest.end());
      return tokens;
    }
  }
  return tokenize(full);
}

// ---------------------------------------------------------------- session

LlamaSession::LlamaSession(std::shared_ptr<LlamaModel> model, std::vector<ChatTurn> history)
    : model_(std::move(model)), history_(history), startHistory_(std::move(history)) {}

std::unique_ptr<LlamaSession> LlamaSession::make(std::shared_ptr<LlamaModel> model,
                                                 std::vector<ChatTurn> history, std::string& failure) {
  std::unique_ptr<LlamaSession> session(new LlamaSession(std::move(model), std::move(history)));
  session->context_ = session->model_->takeSpareContext();
  if (session->context_ != nullptr) {
    llama_set_abort_callback(session->context_, &LlamaSession::shouldAbort, session.get());
    llama_perf_context_reset(session->context_);
    return session;
  }
  llama_context_params params =
      sessionContextParameters(session->model_->settings().threads, session->model_->contextTokens());
  params.abort_callback = &LlamaSession::shouldAbort;
  params.abort_callback_data = session.get();
  lastEngineError.clear();
  session->context_ = llama_init_from_model(session->model_->handle(), params);
  if (session->context_ == nullptr) {
    failure = withEngineError("Cannot make a context for the model.");
    return nullptr;
  }
  return session;
}

LlamaSession::~LlamaSession() {
  closing_ = true;
  waitForPrewarm();
  {
    std::lock_guard lock(prewarmMutex_);
    if (prewarmThread_.joinable()) prewarmThread_.join();
  }
  if (context_ == nullptr) return;
  // Emptied, the memory holds nothing of this session that a later one
  // could attend to: the values left in its buffer belong to empty cells,
  // which attention masks out, and are overwritten as cells are filled.
  llama_memory_clear(llama_get_memory(context_), false);
  llama_set_abort_callback(context_, nullptr, nullptr);
  model_->keepSpareContext(context_);
}

bool LlamaSession::shouldAbort(void* data) {
  const auto* session = static_cast<const LlamaSession*>(data);
  if (session->closing_.load() || engineActivity().exiting.load()) return true;
  const auto* cancellation = session->activeCancellation_.load();
  return cancellation != nullptr && *cancellation && (*cancellation)();
}

std::vector<ChatTurn> LlamaSession::history() const {
  std::lock_guard lock(historyMutex_);
  return history_;
}

void LlamaSession::setHistory(std::vector<ChatTurn> history) {
  std::lock_guard lock(historyMutex_);
  history_ = std::move(history);
}

void LlamaSession::prewarm() {
  if (responding_.load() || closing_.load()) return;
  std::lock_guard lock(prewarmMutex_);
  if (prewarming_) return;
  if (prewarmThread_.joinable()) prewarmThread_.join();
  prewarming_ = true;
  // The history as it is now: a respond() that gets the engine first makes
  // this prewarm's work unnecessary, not different.
  prewarmThread_ = std::thread([this, history = history()] {
    {
      EngineWork work;
      std::lock_guard engine(engineMutex_);
      // Not when the session closes, the process exits or a waiting call
      // has been cancelled meanwhile.
      if (!shouldAbort(this)) {
        const auto& tokens = tokenized(history).tokens;
        if (cached_.empty()) restoreKeptStart(tokens);
        const bool cached = tokens.size() <= cached_.size() && std::equal(tokens.begin(), tokens.end(), cached_.begin());
        std::string ignored;  // a failure here shows again, reported, at respond()
        if (!cached && tokens.size() < llama_n_ctx(context_)) evaluate(tokens, ignored);
      }
    }
    {
      std::lock_guard done(prewarmMutex_);
      prewarming_ = false;
    }
    prewarmDone_.notify_all();
  });
}

void LlamaSession::waitForPrewarm() {
  std::unique_lock lock(prewarmMutex_);
  prewarmDone_.wait(lock, [this] { return !prewarming_; });
}

const TokenizedHistory& LlamaSession::tokenized(const std::vector<ChatTurn>& history) {
  const auto tokenize = [this](const std::vector<ChatTurn>& turns) {
    TokenizedHistory result{turns, model_->format(turns, false), {}};
    result.tokens = model_->tokenize(result.text);
    return result;
  };
  if (history == startHistory_) {
    if (!start_) {
      // A later session of the same style finds the text and tokens with
      // the model's kept start: the base transcript is tokenized once.
      if (auto kept = model_->startOf(startHistory_)) {
        start_ = std::shared_ptr<const TokenizedHistory>(kept, &kept->history);
        startKept_ = true;
      } else {
        start_ = std::make_shared<const TokenizedHistory>(tokenize(startHistory_));
      }
    }
    return *start_;
  }
  if (!other_ || other_->turns != history) other_ = tokenize(history);
  return *other_;
}

void LlamaSession::restoreKeptStart(const std::vector<int32_t>& tokens) {
  const auto kept = model_->startBeginning(tokens);
  if (!kept || kept->history.tokens.empty()) return;
  llama_memory_t memory = llama_get_memory(context_);
  if (llama_state_seq_set_data(context_, kept->state.data(), kept->state.size(), 0) == 0) {
    // Not restored: the tokens are evaluated instead.
    llama_memory_clear(memory, true);
    return;
  }
  cached_ = kept->history.tokens;
  restored_ += cached_.size();
}

void LlamaSession::keepCachedPrefix(size_t count) {
  if (count >= cached_.size()) return;
  llama_memory_t memory = llama_get_memory(context_);
  if (llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(count), -1)) {
    cached_.resize(count);
  } else {
    // Memories that cannot drop a suffix (recurrent models) start over.
    llama_memory_clear(memory, true);
    cached_.clear();
  }
}

LlamaFailure LlamaSession::evaluate(const std::vector<int32_t>& tokens, std::string& description) {
  if (cached_.empty()) restoreKeptStart(tokens);
  size_t common = 0;
  while (common < cached_.size() && common < tokens.size() && cached_[common] == tokens[common]) ++common;
  // The last token is evaluated again when everything is cached, so that
  // its logits are there to choose the next token from.
  if (common == tokens.size() && common > 0) --common;
  keepCachedPrefix(common);
  if (tokens.size() > llama_n_ctx(context_)) {
    description = "The prompt needs " + std::to_string(tokens.size()) + " tokens; the model's context holds " +
                  std::to_string(llama_n_ctx(context_)) + ".";
    return LlamaFailure::contextSize;
  }
  // The first time the starting history is evaluated, its state is kept
  // with the model, for the sessions that will start the same way.
  // (Once kept, the starting history is not looked at again.)
  const std::vector<int32_t>* start = startKept_ ? nullptr : &tokenized(startHistory_).tokens;
  if (start != nullptr && !startKept_ && !start->empty() && cached_.size() < start->size() && start->size() <= tokens.size() &&
      std::equal(start->begin(), start->end(), tokens.begin())) {
    const size_t from = cached_.size();
    if (const auto failure = append(tokens.data() + from, start->size() - from, description);
        failure != LlamaFailure::none) {
      return failure;
    }
    auto kept = std::make_shared<EvaluatedStart>();
    kept->history = *start_;
    kept->state.resize(llama_state_seq_get_size(context_, 0));
    kept->state.resize(llama_state_seq_get_data(context_, kept->state.data(), kept->state.size(), 0));
    if (!kept->state.empty()) model_->keepStart(std::move(kept));
    startKept_ = true;
  }
  const size_t from = cached_.size();
  return append(tokens.data() + from, tokens.size() - from, description);
}

LlamaFailure LlamaSession::append(const int32_t* tokens, size_t count, std::string& description) {
  evaluating_ = true;
  struct Evaluating {
    std::atomic<bool>& flag;
    ~Evaluating() { flag = false; }
  } evaluating{evaluating_};
  for (size_t done = 0; done < count;) {
    if (shouldAbort(this)) {
      description = describeFailure(LlamaFailure::cancelled);
      return LlamaFailure::cancelled;
    }
    const auto batch = std::min<size_t>(count - done, kBatchTokens);
    const size_t before = cached_.size();
    auto* first = const_cast<llama_token*>(tokens + done);
    const int32_t status = llama_decode(context_, llama_batch_get_one(first, static_cast<int32_t>(batch)));
    if (status != 0) {
      // Batches already processed stay in memory after an abort or a
      // fatal error; whatever stays there is kept track of.
      const llama_pos last = llama_memory_seq_pos_max(llama_get_memory(context_), 0);
      const auto held = static_cast<size_t>(std::max<llama_pos>(last + 1, 0));
      if (held >= before && held <= before + batch) {
        cached_.insert(cached_.end(), tokens + done, tokens + done + (held - before));
      } else {
        llama_memory_clear(llama_get_memory(context_), true);
        cached_.clear();
      }
      if (status == 2) {
        description = describeFailure(LlamaFailure::cancelled);
        return LlamaFailure::cancelled;
      }
      if (status == 1) {
        description = "The model's context has no room left for " + std::to_string(batch) + " more tokens.";
        return LlamaFailure::contextSize;
      }
      description = withEngineError("The engine could not evaluate the prompt (status " +
                                    std::to_string(status) + ").");
      return LlamaFailure::engine;
    }
    cached_.insert(cached_.end(), tokens + done, tokens + done + batch);
    done += batch;
  }
  // Waits for the work to end, which also brings the engine's counts up to date.
  llama_synchronize(context_);
  return LlamaFailure::none;
}

LlamaReply LlamaSession::respond(const std::string& userText, int maximumTokens,
                                 const std::function<bool()>& isCancelled, const LlamaSampling& sampling) {
  LlamaReply reply;
  auto fail = [&reply](LlamaFailure failure, std::string description) {
    reply.failure = failure;
    reply.description = description.empty() ? describeFailure(failure) : std::move(description);
    reply.text.clear();
    return reply;
  };
  if (responding_.exchange(true)) return fail(LlamaFailure::concurrent, {});
  struct Responding {
    std::atomic<bool>& flag;
    ~Responding() { flag = false; }
  } responding{responding_};
  if (maximumTokens <= 0) return fail(LlamaFailure::engine, "The maximum number of response tokens must be positive.");

  EngineWork work;
  const auto cancelled = [&] { return shouldAbort(this) || (isCancelled && isCancelled()); };
  activeCancellation_ = &isCancelled;
  std::unique_lock engine(engineMutex_);
  struct Deactivate {
    std::atomic<const std::function<bool()>*>& active;
    ~Deactivate() { active = nullptr; }  // runs before the engine lock is released
  } deactivate{activeCancellation_};
  if (cancelled()) return fail(LlamaFailure::cancelled, {});

  auto turns = history();
  const auto& head = tokenized(turns);
  turns.push_back({ChatRole::user, userText});
  const auto prompt = model_->tokenizeFollowing(head.text, head.tokens, model_->format(turns, true));
  const size_t contextSize = llama_n_ctx(context_);
  if (prompt.empty()) return fail(LlamaFailure::engine, "The chat template could not format the conversation.");
  if (prompt.size() >= contextSize) {
    return fail(LlamaFailure::contextSize, "The prompt needs " + std::to_string(prompt.size()) +
                                               " tokens; the model's context holds " + std::to_string(contextSize) + ".");
  }
  std::string description;
  if (const auto failure = evaluate(prompt, description); failure != LlamaFailure::none) {
    return fail(failure, description);
  }

  const llama_vocab* vocabulary = model_->vocabulary();
  std::vector<llama_token> generated;
  const auto sampler = makeSampler(sampling);
  for (;;) {
    if (cancelled()) return fail(LlamaFailure::cancelled, {});
    const llama_token next = llama_sampler_sample(sampler.get(), context_, -1);
    if (llama_vocab_is_eog(vocabulary, next)) break;
    generated.push_back(next);
    if (static_cast<int>(generated.size()) >= maximumTokens) {
      reply.hitTokenLimit = true;
      break;
    }
    if (cached_.size() + 1 >= contextSize) {
      return fail(LlamaFailure::contextSize, "The reply reached the end of the model's context (" +
                                                 std::to_string(contextSize) + " tokens).");
    }
    if (const auto failure = append(&next, 1, description); failure != LlamaFailure::none) {
      return fail(failure, description);
    }
  }

  std::string bytes(generated.size() * 8 + 16, '\0');
  int32_t length = llama_detokenize(vocabulary, generated.data(), static_cast<int32_t>(generated.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), true, false);
  if (length < 0) {
    bytes.resize(static_cast<size_t>(-length));
    length = llama_detokenize(vocabulary, generated.data(), static_cast<int32_t>(generated.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), true, false);
  }
  bytes.resize(length < 0 ? 0 : static_cast<size_t>(length));
  // Generated bytes can stop inside a character (budget reached) or, with
  // byte-level tokens, be ill-formed anywhere: what is not UTF-8 is replaced.
  reply.text = toUtf8(toUnicode(bytes));
  reply.generatedTokens = static_cast<int>(generated.size());

  turns.push_back({ChatRole::assistant, reply.text});
  setHistory(std::move(turns));
  return reply;
}

LlamaEvaluationCounts LlamaSession::evaluationCounts() const {
  std::lock_guard engine(engineMutex_);
  const auto data = llama_perf_context(context_);
  return {data.n_p_eval, data.n_eval};
}

size_t LlamaSession::cachedTokens() const {
  std::lock_guard engine(engineMutex_);
  return cached_.size();
}

size_t LlamaSession::restoredTokens() const {
  std::lock_guard engine(engineMutex_);
  return restored_;
}

}  // namespace korvi::llm
