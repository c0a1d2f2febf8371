/*
 * Serves a JSON script as a LanguageModel whose sessions answer prompts from the script's rules.
 * makeScriptedModel reads and parses the script file; a missing, non-JSON or invalid script gives
 * an unavailable model instead. ScriptedModel owns one ScriptState (the script, per-rule use
 * counts, the event log and a session counter) and shares it with every ScriptedSession it makes.
 * Each respond() logs the call, refuses an overlapping call on the same session, takes the first
 * applicable rule under the state's lock, waits that rule's delay, and then either returns the
 * rule's error or appends the prompt and reply to the session's transcript. Use counts live in the
 * shared state, so "times" limits calls across all sessions of one model.
 */
#include "llm-translate/model/scripted/scripted_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace korvi::llm {

namespace {

// The case names a script may give as "error"; any other word is an
// unclassified error.
constexpr ModelErrorCase kScriptableCases[] = {
    ModelErrorCase::contextSizeExceeded, ModelErrorCase::rateLimited,
    ModelErrorCase::guardrailViolation,  ModelErrorCase::refusal,
    ModelErrorCase::unsupportedLanguageOrLocale, ModelErrorCase::timeout,
    ModelErrorCase::concurrentRequests,  ModelErrorCase::assetsUnavailable,
};

// Exact, case-sensitive comparison with errorCaseName of each listed case; a case missing from
// kScriptableCases is never returned, even if its name matches.
std::optional<ModelErrorCase> scriptableCase(const std::string& word) {
  for (auto errorCase : kScriptableCases) {
    if (word == errorCaseName(errorCase)) return errorCase;
  }
  return std::nullopt;
}

// Appends one JSON line per event; each line is written whole and at once.
class EventLog {
 public:
  // With an empty path, or when open fails (only reported on stderr), fd_ stays -1, so every write
  // is skipped and model creation still succeeds. O_APPEND puts each write at the current end of
  // the file, so several processes can share one log.
  explicit EventLog(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) std::fprintf(stderr, "korvi: cannot open KORVI_LLM_LOG %s\n", path.c_str());
  }
  ~EventLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool enabled() const { return fd_ >= 0; }
  // The event is taken by value so "atMs" can be added without touching the caller's object. The
  // time is read before the lock, so lines from concurrent writers can reach the file out of atMs
  // order.
  void write(Json event) {
    if (fd_ < 0) return;
    // steady_clock is CLOCK_MONOTONIC: a test compares these times with its own.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    event["atMs"] = std::chrono::duration<double, std::milli>(now).count();
    std::lock_guard lock(mutex_);
    writeWhole(fd_, jsonLine(event));
  }

 private:
  int fd_ = -1;
  std::mutex mutex_;
};

// What all sessions of one scripted model share.
struct ScriptState {
  // used is sized from this->script, the member, because the parameter has already been moved
  // from; this relies on script being declared before used.
  ScriptState(ModelScript script, const std::string& logPath)
      : script(std::move(script)), used(this->script.replies.size(), 0), log(logPath) {}

  const ModelScript script;
  std::mutex mutex;           // guards used
  std::vector<int64_t> used;  // calls answered by each rule
  EventLog log;
  // Pre-incremented by each session, so session numbers start at 1.
  std::atomic<int64_t> sessionCount{0};

  // The first rule that applies to prompt, counted as used; none: echo.
  const ScriptRule* take(const std::string& prompt) {
    // Holding the lock across the check and the increment stops two sessions from both taking a
    // rule's last use. Example: rules [{match:"a", times:1}, {}]. The prompt "abc" takes rule 0; a
    // second "abc" skips the exhausted rule 0 and takes rule 1, which has no match and so applies
    // to any prompt. The returned pointer stays valid for the state's lifetime because script is
    // const.
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < script.replies.size(); ++i) {
      const auto& rule = script.replies[i];
      // An absent match applies to every prompt, and so does an empty match string, since find of
      // "" always succeeds.
      if (rule.match && prompt.find(*rule.match) == std::string::npos) continue;
      if (rule.times && used[i] >= *rule.times) continue;
      ++used[i];
      return &rule;
    }
    return nullptr;
  }

  // A listed case name gives a typed or untyped error, as script.typedErrors chooses. Any other
  // word gives a plain error. Example: error "quota" with no description gives
  // "ScriptedModelError.quota" and "The scripted model failed (quota)."
  ModelError error(const ScriptRule& rule) const {
    std::string localized = rule.description.value_or("");
    if (auto errorCase = scriptableCase(rule.error)) {
      return script.typedErrors ? ModelError::typed(*errorCase, std::move(localized))
                                : ModelError::untyped(*errorCase, std::move(localized));
    }
    ModelError error;
    error.description = "ScriptedModelError." + rule.error;
    error.localizedDescription =
        localized.empty() ? "The scripted model failed (" + rule.error + ")." : std::move(localized);
    return error;
  }
};

// Each entry becomes only its role name and joined text; identifiers and options are left out.
Json transcriptJson(const Transcript& transcript) {
  Json entries = Json::array();
  for (const auto& entry : transcript.entries) {
    entries.push_back(Json{{"role", roleName(entry.role)}, {"text", entry.text()}});
  }
  return entries;
}

// Example: "a\nb" gives "b". A prompt ending in a newline gives "", and one with no newline is
// returned whole.
std::string lastLine(const std::string& prompt) {
  auto newline = prompt.rfind('\n');
  return newline == std::string::npos ? prompt : prompt.substr(newline + 1);
}

// Waits for the delay; false when the stop came first.
bool waitUnlessStopped(int64_t delayMs, const std::stop_token& stop) {
  // Without a delay there is no wait, but a stop that has already been requested still counts as
  // cancellation.
  if (delayMs <= 0) return !stop.stop_requested();
  // The local mutex and condition variable exist only to reach condition_variable_any's stop_token
  // overload of wait_for. Its predicate is always false, so the wait ends only at the timeout or
  // when a stop is requested.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, std::chrono::milliseconds(delayMs), [] { return false; });
  return !stop.stop_requested();
}

class ScriptedSession final : public ModelSession {
 public:
  // The session number is taken before the sleep. The makeDelayMs sleep cannot be stopped and
  // blocks whoever called makeSession.
  ScriptedSession(std::shared_ptr<ScriptState> state, Transcript transcript)
      : state_(std::move(state)), number_(++state_->sessionCount), transcript_(std::move(transcript)) {
    if (state_->script.makeDelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(state_->script.makeDelayMs));
    }
    state_->log.write(Json{{"event", "make"}, {"session", number_}});
  }

  // Prewarming only records the event.
  void prewarm() override { state_->log.write(Json{{"event", "prewarm"}, {"session", number_}}); }

  bool isResponding() const override { return responding_.load(); }

  // Returns a copy under the lock, so a caller never sees a half-finished append from respond().
  Transcript transcript() const override {
    std::lock_guard lock(mutex_);
    return transcript_;
  }

  // Returns false and changes nothing when the script forbids replacement or a respond() is in
  // progress.
  bool replaceTranscript(const Transcript& transcript) override {
    if (!state_->script.transcriptsReplaceable || responding_.load()) return false;
    std::lock_guard lock(mutex_);
    transcript_ = transcript;
    return true;
  }

  // Logging comes before the busy check, so rejected overlapping calls are logged too. The logged
  // transcript is the one before this call's entries, and maxTokens is null when unset.
  RespondResult respond(const std::string& prompt, const GenerationOptions& options,
                        std::stop_token stop) override {
    if (state_->log.enabled()) {
      Json event{{"event", "respond"}, {"session", number_}, {"prompt", prompt},
                 {"greedy", options.greedy}, {"transcript", transcriptJson(transcript())}};
      event["maxTokens"] = options.maximumResponseTokens ? Json(*options.maximumResponseTokens) : Json();
      state_->log.write(event);
    }
    bool idle = false;
    // The compare-exchange claims the session; a call that overlaps another gets
    // concurrentRequests, typed or untyped as the script says.
    if (!responding_.compare_exchange_strong(idle, true)) {
      return state_->script.typedErrors ? ModelError::typed(ModelErrorCase::concurrentRequests)
                                        : ModelError::untyped(ModelErrorCase::concurrentRequests);
    }
    // Clears responding_ on every return below, including errors and cancellations.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{responding_};

    // A stop seen here consumes no rule use.
    if (stop.stop_requested()) return ModelError::cancellation();
    const ScriptRule* rule = state_->take(prompt);
    // A stop during the delay cancels the call, but the rule's use has already been counted.
    if (rule && !waitUnlessStopped(rule->delayMs, stop)) return ModelError::cancellation();
    // A rule without a reply is an error rule, since the parser demands exactly one of reply and
    // error. Errors and cancellations leave the transcript unchanged.
    if (rule && !rule->reply) return state_->error(*rule);

    std::string reply = rule ? *rule->reply : lastLine(prompt);
    std::lock_guard lock(mutex_);
    // Both entries are appended under one lock, and only the prompt entry carries the options.
    transcript_.entries.push_back(promptEntry(prompt, options));
    transcript_.entries.push_back(responseEntry(reply));
    return ModelResponse{std::move(reply)};
  }

 private:
  const std::shared_ptr<ScriptState> state_;
  const int64_t number_;
  std::atomic<bool> responding_{false};
  mutable std::mutex mutex_;  // guards transcript_
  Transcript transcript_;
};

class ScriptedModel final : public LanguageModel {
 public:
  ScriptedModel(ModelScript script, const std::string& logPath)
      : state_(std::make_shared<ScriptState>(std::move(script), logPath)) {}

  ModelAvailability availability() const override {
    if (state_->script.available) return {true, ""};
    return {false, "the model script says the model is not available"};
  }
  bool transcriptsReplaceable() const override { return state_->script.transcriptsReplaceable; }
  // Each session gets the shared state and its own copy of the transcript.
  std::shared_ptr<ModelSession> makeSession(const Transcript& transcript) override {
    return std::make_shared<ScriptedSession>(state_, transcript);
  }

 private:
  std::shared_ptr<ScriptState> state_;
};

// A missing key leaves the flag at its default and succeeds; a non-boolean sets problem. The
// callers chain calls with ||, so only the first bad key is reported.
bool readFlag(const Json& script, const char* key, bool& flag, std::string& problem) {
  auto found = script.find(key);
  if (found == script.end()) return true;
  if (!found->is_boolean()) {
    problem = std::string("\"") + key + "\" must be true or false";
    return false;
  }
  flag = found->get<bool>();
  return true;
}

// Returns the problem text, or nullopt when the rule is valid. A "times" of 0 is accepted, and
// such a rule never answers.
std::optional<std::string> readRule(const Json& item, ScriptRule& rule) {
  if (!item.is_object()) return "is not an object";
  auto text = [&](const char* key, std::optional<std::string>& into) -> bool {
    auto found = item.find(key);
    if (found == item.end()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
  };
  auto count = [&](const char* key, std::optional<int64_t>& into) -> bool {
    auto found = item.find(key);
    if (found == item.end()) return true;
    if (!found->is_number_integer() || found->get<int64_t>() < 0) return false;
    into = found->get<int64_t>();
    return true;
  };
  if (!text("match", rule.match)) return "\"match\" must be a string";
  if (!count("times", rule.times)) return "\"times\" must be a non-negative integer";
  std::optional<int64_t> delay;
  if (!count("delayMs", delay)) return "\"delayMs\" must be a non-negative integer";
  rule.delayMs = delay.value_or(0);
  if (!text("reply", rule.reply)) return "\"reply\" must be a string";
  std::optional<std::string> error;
  if (!text("error", error)) return "\"error\" must be a string";
  // A rule with both reply and error is rejected, and so is a rule with neither.
  if (rule.reply.has_value() == error.has_value()) return "needs exactly one of \"reply\" and \"error\"";
  if (error && error->empty()) return "\"error\" must name an error";
  rule.error = error.value_or("");
  // A description is accepted on reply rules as well, but only error() reads it.
  if (!text("description", rule.description)) return "\"description\" must be a string";
  return std::nullopt;
}

}  // namespace

// Missing keys keep the ModelScript defaults, and a missing "replies" gives no rules, so every
// prompt is echoed.
std::variant<ModelScript, std::string> parseModelScript(const Json& script) {
  if (!script.is_object()) return std::string("the script is not a JSON object");
  ModelScript parsed;
  std::string problem;
  if (!readFlag(script, "available", parsed.available, problem) ||
      !readFlag(script, "transcriptsReplaceable", parsed.transcriptsReplaceable, problem) ||
      !readFlag(script, "typedErrors", parsed.typedErrors, problem)) {
    return problem;
  }
  if (auto delay = script.find("makeDelayMs"); delay != script.end()) {
    if (!delay->is_number_integer() || delay->get<int64_t>() < 0) {
      return std::string("\"makeDelayMs\" must be a non-negative integer");
    }
    parsed.makeDelayMs = delay->get<int64_t>();
  }
  auto replies = script.find("replies");
  if (replies == script.end()) return parsed;
  if (!replies->is_array()) return std::string("\"replies\" must be an array");
  for (size_t i = 0; i < replies->size(); ++i) {
    ScriptRule rule;
    if (auto wrong = readRule((*replies)[i], rule)) {
      // Example: "replies[2] \"times\" must be a non-negative integer".
      return "replies[" + std::to_string(i) + "] " + *wrong;
    }
    parsed.replies.push_back(std::move(rule));
  }
  return parsed;
}

std::unique_ptr<LanguageModel> makeScriptedModel(ModelScript script, const std::string& logPath) {
  return std::make_unique<ScriptedModel>(std::move(script), logPath);
}

std::unique_ptr<LanguageModel> makeScriptedModel(const std::string& scriptPath, const std::string& logPath) {
  // The default script is available and has no rules, so every reply is the prompt's last line.
  if (scriptPath.empty()) return makeScriptedModel(ModelScript{}, logPath);
  std::ifstream file(scriptPath, std::ios::binary);
  if (!file.is_open()) return makeUnavailableModel("cannot read the model script " + scriptPath);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // Parsing without exceptions marks bad input as discarded instead of throwing.
  Json script = Json::parse(bytes.str(), nullptr, false);
  if (script.is_discarded()) return makeUnavailableModel("the model script " + scriptPath + " is not JSON");
  auto parsed = parseModelScript(script);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    return makeUnavailableModel("the model script " + scriptPath + ": " + *problem);
  }
  return makeScriptedModel(std::get<ModelScript>(std::move(parsed)), logPath);
}

}  // namespace korvi::llm
