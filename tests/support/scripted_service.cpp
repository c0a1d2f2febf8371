/*
 * Builds the script file, the empty log file and the environment that put korvi-translate or
 * korvi-llm-translate on its script backend, then reads back what that backend logged.
 * scriptedFramework and scriptedModel differ only in the variable prefix they pass to
 * scriptedFiles. modelEvents parses the log as one JSON object per line and can keep a single kind
 * of event. respondedSources builds on it by cutting each respond prompt down to its last line.
 */
#include "support/scripted_service.h"

#include "support/child_process.h"

namespace korvi::testing {

std::map<std::string, std::string> Scripted::env() const {
  return {{prefix + "_BACKEND", "script"}, {prefix + "_SCRIPT", script}, {prefix + "_LOG", log}};
}

namespace {

Scripted scriptedFiles(const std::string& name, const std::string& script, const std::string& prefix) {
  std::string scriptPath = writeTempFile(name + ".json", script);
  // The log is created empty before the child starts, so reading it gives no lines until the
  // service writes some.
  return {scriptPath, writeTempFile(name + ".log", ""), prefix};
}

}  // namespace

Scripted scriptedFramework(const std::string& name, const std::string& script) {
  return scriptedFiles(name, script, "KORVI_TRANSLATE");
}

Scripted scriptedModel(const std::string& name, const std::string& script) {
  return scriptedFiles(name, script, "KORVI_LLM");
}

std::vector<std::string> llmCommand(const std::string& binary, const std::string& rules, const std::string& direction) {
  std::vector<std::string> argv = {binary, "--rules", rules};
  // Any other direction, "fr-en" included, adds no option and leaves the program's default.
  if (direction == "en-fr") argv.insert(argv.end(), {"--source", "en", "--target", "fr"});
  return argv;
}

std::vector<Json> parseLines(const std::vector<std::string>& lines) {
  std::vector<Json> out;
  for (const auto& line : lines) out.push_back(Json::parse(line));
  return out;
}

std::vector<Json> modelEvents(const std::string& log, const std::string& kind) {
  std::vector<Json> out;
  for (const auto& line : readLines(log)) {
    Json event = Json::parse(line);
    if (kind.empty() || event["event"] == kind) out.push_back(event);
  }
  return out;
}

std::vector<std::string> respondedSources(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& event : modelEvents(log, "respond")) {
    std::string prompt = event["prompt"];
    // When the prompt holds no newline, rfind gives npos, and npos + 1 wraps to 0, so the whole
    // prompt is kept.
    out.push_back(prompt.substr(prompt.rfind('\n') + 1));
  }
  return out;
}

}  // namespace korvi::testing
