#pragma once
// A language model that answers from a script, for tests and for host
// developers (KORVI_LLM_BACKEND=script). The script is a JSON file:
//   {"available": true, "transcriptsReplaceable": false, "typedErrors": true,
//    "makeDelayMs": 0,
//    "replies": [{"match": "...", "times": N, "delayMs": N, "reply": "..."},
//                {"match": "...", "error": "refusal", "description": "..."}]}
// Every respond() is answered by the first rule whose "match" occurs in the
// prompt and whose "times" is not used up; with none, the reply is the
// prompt's last line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json_line.h"
#include "llm-translate/model/model.h"

namespace korvi::llm {

struct ScriptRule {
  std::optional<std::string> match;  // substring of the prompt; absent: any prompt
  std::optional<int64_t> times;      // answers at most this many calls; absent: no limit
  int64_t delayMs = 0;               // wait before answering; a stop cuts it short
  std::optional<std::string> reply;  // the reply, or
  std::string error;                 // the error's case name (any other word: unclassified)
  std::optional<std::string> description;  // the error's localized description
};

struct ModelScript {
  bool available = true;
  bool transcriptsReplaceable = false;
  bool typedErrors = true;
  int64_t makeDelayMs = 0;  // how long making a session takes (a real engine allocates its memory)
  std::vector<ScriptRule> replies;
};

// The script, or a message saying what is wrong with it.
std::variant<ModelScript, std::string> parseModelScript(const Json& script);

// A scripted model reading scriptPath (empty: the default script, which
// echoes). An unreadable or invalid script gives a model that is not
// available. Events are appended to logPath as JSON lines when it is not empty,
// each with "atMs": the monotonic clock in milliseconds, which every process
// of the machine shares.
std::unique_ptr<LanguageModel> makeScriptedModel(const std::string& scriptPath, const std::string& logPath);
std::unique_ptr<LanguageModel> makeScriptedModel(ModelScript script, const std::string& logPath);

}  // namespace korvi::llm
