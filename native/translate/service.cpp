/*
 * Runs the translate service. runService asks the framework about the language pair and stops with
 * an error line and exit status 2 unless the pair is installed. Otherwise it makes one session,
 * announces it with a ready line and answers each input line through handle. The session's
 * prepareNext runs only after each answer is emitted, so preparation never delays that answer.
 * Read errors become error lines, and the end of the loop returns 0.
 */
#include "translate/service.h"

#include <chrono>

#include "common/args.h"
#include "common/json_line.h"
#include "common/line_reader.h"
#include "common/text.h"

namespace korvi::translate {

namespace {
constexpr const char* kEngine = "apple";
const Json& invalidRequestLine() {
  static const Json line = {{"type", "error"}, {"error", "Requête invalide"}};
  return line;
}
}  // namespace

const char* statusWord(LanguageStatus status) {
  switch (status) {
    case LanguageStatus::installed: return "installed";
    case LanguageStatus::supported: return "supported";
    case LanguageStatus::unsupported: return "unsupported";
    // Values outside the enumerators also reach the "unknown" below.
    case LanguageStatus::unknown: break;
  }
  return "unknown";
}

Json handle(std::string_view line, TranslationSession& session) {
  Json request = parseLine(line);
  // The id may be any JSON value and is echoed as given; the invalid-request line carries no id at
  // all.
  if (!request.is_object() || !request.contains("id") || !request.contains("text") ||
      !request["text"].is_string()) {
    return invalidRequestLine();
  }
  const Json& id = request["id"];
  const std::string& text = request["text"].get_ref<const std::string&>();
  // Blank text is answered at once with latency 0, without calling the session.
  if (trimWhitespaceAndNewlines(text).empty()) {
    return {{"id", id}, {"text", ""}, {"latencyMs", 0}};
  }
  auto start = std::chrono::steady_clock::now();
  Translation translation = session.translate(text);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole milliseconds, truncated.
  long long latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (translation.ok) return {{"id", id}, {"text", std::move(translation.text)}, {"latencyMs", latencyMs}};
  return {{"id", id}, {"error", std::move(translation.error)}, {"latencyMs", latencyMs}};
}

Json setupFailureLine(const std::string& error) {
  return {{"type", "error"}, {"engine", kEngine}, {"status", "unknown"}, {"error", error}};
}

int runService(const std::vector<std::string>& args, TranslationFramework& framework, int inputFd) {
  std::string source = argument(args, "--source", "fr");
  std::string target = argument(args, "--target", "en");

  LanguageStatus status = framework.status(source, target);
  if (status != LanguageStatus::installed) {
    emitLine({{"type", "error"},
                {"engine", kEngine},
                {"status", statusWord(status)},
                {"error", "La paire de langues " + source + " \u2192 " + target +
                              " n\u2019est pas installée sur ce Mac."}});
    return 2;
  }
  auto session = framework.makeSession(source, target);
  // A session that is not ready is still used; the host learns its state only from the ready
  // field.
  bool ready = session->isReady();
  emitLine({{"type", "ready"}, {"engine", kEngine}, {"source", source}, {"target", target}, {"ready", ready}});

  forEachRequestLine(
      inputFd,
      [&](std::string_view line) {
        emitLine(handle(line, *session));
        session->prepareNext();
      },
      [](const std::string& error) { emitLine({{"type", "error"}, {"error", error}}); });
  return 0;
}

}  // namespace korvi::translate
