#pragma once
// The scripted backends of korvi-translate and korvi-llm-translate: a script
// file they play and a log file they write, both named in their environment.
#include <map>
#include <string>
#include <vector>

#include "common/json_line.h"

namespace korvi::testing {

struct Scripted {
  std::string script;  // path of the script file
  std::string log;     // path of the log file, empty at the start
  std::string prefix;  // of the variables: KORVI_TRANSLATE or KORVI_LLM
  // PREFIX_BACKEND=script, PREFIX_SCRIPT and PREFIX_LOG.
  std::map<std::string, std::string> env() const;
};

// Writes NAME.json with SCRIPT and an empty NAME.log for korvi-translate's
// scripted framework.
Scripted scriptedFramework(const std::string& name, const std::string& script);
// The same for korvi-llm-translate's scripted model.
Scripted scriptedModel(const std::string& name, const std::string& script);

// korvi-llm-translate's command line for a rules file and a direction
// ("fr-en", its default, or "en-fr").
std::vector<std::string> llmCommand(const std::string& binary, const std::string& rules, const std::string& direction);

// Each line parsed as JSON.
std::vector<Json> parseLines(const std::vector<std::string>& lines);
// The scripted model's log events, or only those of one kind ("respond").
std::vector<Json> modelEvents(const std::string& log, const std::string& kind = "");
// The source line each respond call was made for (its prompt's last line), in order.
std::vector<std::string> respondedSources(const std::string& log);

}  // namespace korvi::testing
