/*
 * Builds a test translation framework from a JSON script. readScript checks the text field by
 * field into a Script, which ScriptedFramework owns and uses to answer status. Each
 * ScriptedSession refers to that same Script rather than a copy. translate walks the rules in
 * order, uses up limited counts, sleeps for any delay and replies with the rule's text or error.
 * Because sessions hold a reference and decrement shared counters, the framework must outlive its
 * sessions, and all sessions of one framework spend the same uses.
 */
#include "translate/script/scripted_framework.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/json_line.h"

namespace korvi::translate {

namespace {

struct ReplyRule {
  std::optional<std::string> match;
  std::optional<long long> times;  // remaining uses when limited
  long long delayMs = 0;
  bool isError = false;
  std::string value;  // reply text or error description
};

struct Script {
  std::string status = "installed";
  bool ready = true;
  std::vector<ReplyRule> rules;
};

// Fills script only from keys that are present, so absent keys keep the Script defaults. It
// returns false at the first bad field, with its path in error, for example "replies[2].times" for
// a negative count.
bool readScript(const std::string& text, Script& script, std::string& error) {
  Json root = parseLine(text);
  if (!root.is_object()) {
    error = "script invalide (objet JSON attendu)";
    return false;
  }
  if (root.contains("status")) {
    if (!root["status"].is_string()) return error = "script invalide (status)", false;
    script.status = root["status"].get<std::string>();
  }
  if (root.contains("ready")) {
    if (!root["ready"].is_boolean()) return error = "script invalide (ready)", false;
    script.ready = root["ready"].get<bool>();
  }
  if (root.contains("replies")) {
    const Json& replies = root["replies"];
    if (!replies.is_array()) return error = "script invalide (replies)", false;
    for (size_t i = 0; i < replies.size(); ++i) {
      const Json& entry = replies[i];
      std::string where = "replies[" + std::to_string(i) + "]";
      if (!entry.is_object()) return error = "script invalide (" + where + ")", false;
      ReplyRule rule;
      if (entry.contains("match")) {
        if (!entry["match"].is_string()) return error = "script invalide (" + where + ".match)", false;
        rule.match = entry["match"].get<std::string>();
      }
      if (entry.contains("times")) {
        // Zero is allowed and makes the rule never apply; negative values are refused.
        if (!entry["times"].is_number_integer() || entry["times"].get<long long>() < 0)
          return error = "script invalide (" + where + ".times)", false;
        rule.times = entry["times"].get<long long>();
      }
      if (entry.contains("delayMs")) {
        if (!entry["delayMs"].is_number_integer() || entry["delayMs"].get<long long>() < 0)
          return error = "script invalide (" + where + ".delayMs)", false;
        rule.delayMs = entry["delayMs"].get<long long>();
      }
      // A reply or error that is not a string counts as absent, so {"reply": 3, "error": "x"} is
      // read as an error rule.
      bool hasReply = entry.contains("reply") && entry["reply"].is_string();
      bool hasError = entry.contains("error") && entry["error"].is_string();
      // Refuses entries where both are present and entries where both are absent.
      if (hasReply == hasError) return error = "script invalide (" + where + ": reply ou error)", false;
      rule.isError = hasError;
      rule.value = entry[hasError ? "error" : "reply"].get<std::string>();
      script.rules.push_back(std::move(rule));
    }
  }
  return true;
}

class ScriptedSession final : public TranslationSession {
 public:
  ScriptedSession(Script& script, std::string logPath) : script_(script), logPath_(std::move(logPath)) {}

  bool isReady() override { return script_.ready; }

  Translation translate(const std::string& text) override {
    // The log is opened on each call in append mode, before any rule is chosen, so calls answered
    // with an error are logged too. If the file cannot be opened, nothing is written and
    // translation goes on.
    if (!logPath_.empty()) {
      std::ofstream log(logPath_, std::ios::app | std::ios::binary);
      log << jsonLine(Json{{"text", text}}) << std::flush;
    }
    for (auto& rule : script_.rules) {
      // A rule whose match text occurs nowhere in the request is passed over without using up its
      // count.
      if (rule.match && text.find(*rule.match) == std::string::npos) continue;
      if (rule.times) {
        // A spent rule is skipped so a later rule can answer. With "times": 1, the first matching
        // call uses the rule and the next one falls through.
        if (*rule.times == 0) continue;
        --*rule.times;
      }
      // The sleep happens inside translate, so the latency the service measures includes it.
      if (rule.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delayMs));
      if (rule.isError) return {false, {}, rule.value};
      return {true, rule.value, {}};
    }
    return {true, text, {}};
  }

 private:
  Script& script_;
  std::string logPath_;
};

class ScriptedFramework final : public TranslationFramework {
 public:
  ScriptedFramework(Script script, std::string logPath) : script_(std::move(script)), logPath_(std::move(logPath)) {}

  LanguageStatus status(const std::string&, const std::string&) override {
    if (script_.status == "installed") return LanguageStatus::installed;
    if (script_.status == "supported") return LanguageStatus::supported;
    if (script_.status == "unsupported") return LanguageStatus::unsupported;
    // Any other word, a misspelt one included, gives unknown.
    return LanguageStatus::unknown;
  }

  std::unique_ptr<TranslationSession> makeSession(const std::string&, const std::string&) override {
    return std::make_unique<ScriptedSession>(script_, logPath_);
  }

 private:
  Script script_;
  std::string logPath_;
};

}  // namespace

std::unique_ptr<TranslationFramework> makeScriptedFrameworkFromText(const std::string& scriptText,
                                                                    const std::string& logPath,
                                                                    std::string& error) {
  Script script;
  if (!readScript(scriptText, script, error)) return nullptr;
  return std::make_unique<ScriptedFramework>(std::move(script), logPath);
}

std::unique_ptr<TranslationFramework> makeScriptedFramework(const std::string& scriptPath,
                                                            const std::string& logPath, std::string& error) {
  if (scriptPath.empty()) {
    error = "KORVI_TRANSLATE_SCRIPT n’est pas défini";
    return nullptr;
  }
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) {
    error = "script illisible : " + scriptPath;
    return nullptr;
  }
  std::stringstream contents;
  contents << in.rdbuf();
  if (!in && !in.eof()) {
    error = "script illisible : " + scriptPath;
    return nullptr;
  }
  return makeScriptedFrameworkFromText(contents.str(), logPath, error);
}

}  // namespace korvi::translate
