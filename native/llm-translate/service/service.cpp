#include "llm-translate/service/service.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "common/args.h"
#include "common/line_reader.h"
#include "llm-translate/model/factory.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/context.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/service/request_flow.h"
#include "llm-translate/service/request.h"
#include "llm-translate/service/request_queue.h"

namespace korvi::llm {

namespace {

// KORVI_LLM_DEBUG=1: one diagnostic line on standard error when the model is
// not available. Standard error stays silent otherwise.
bool debugRequested() {
  return environmentValue("KORVI_LLM_DEBUG") == "1";
}

// Routes one line: invalid-request line, a cancel, or a queued request.
void dispatch(RequestQueue& queue, std::string_view line, Direction direction) {
  ParsedLine parsed = parseRequestLine(line, direction);
  if (auto* request = std::get_if<Request>(&parsed)) {
    queue.enqueue(std::move(*request));
  } else if (auto* cancel = std::get_if<CancelRequest>(&parsed)) {
    queue.cancel(cancel->id);
  } else {
    emit(invalidRequestLine());
  }
}

}  // namespace

int runService(const std::vector<std::string>& args, int inputFd) {
  const Direction direction = directionFor(args);
  std::optional<std::string> rulesPath = environmentValue("KORVI_TRANSLATION_RULES");
  RulesResult loaded = loadTranslationRules(direction, rulesCandidates(args, rulesPath, executablePath(args)));
  if (const auto* error = std::get_if<RulesError>(&loaded)) {
    emit(startFailureLine("Règles de traduction illisibles : " + error->description()));
    return 2;
  }
  std::unique_ptr<LanguageModel> model = makeLanguageModel(modelSettingsFromEnvironment());
  if (ModelAvailability availability = model->availability(); !availability.available) {
    if (debugRequested()) {
      // The start-up line is fixed; this says why, for whoever runs the service by hand.
      std::fprintf(stderr, "korvi-llm-translate: the model is not available: %s\n", availability.reason.c_str());
    }
    emit(startFailureLine("Apple Intelligence n\u2019est pas disponible sur ce Mac."));
    return 2;
  }
  ServiceContext context(direction, std::move(std::get<DirectionRules>(loaded)), std::move(model));
  emit(readyLine());
  context.pool.prewarm("x");

  // Declared after the context, so it stops its worker before the context goes.
  RequestQueue queue([&context](const Request& request, std::stop_token stop) { handle(context, request, stop); });
  forEachRequestLine(
      inputFd, [&](std::string_view line) { dispatch(queue, line, direction); },
      [](const std::string& error) { emit(inputErrorLine(error)); });
  queue.drain();
  return 0;
}

}  // namespace korvi::llm

