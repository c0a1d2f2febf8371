#include "llm-translate/service/service.h"

#include <cstdio>
#include <cstdlib>

#include "common/line_reader.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/model/model.h"
#include "llm-translate/model/factory.h"
#include "llm-translate/service/request_queue.h"
#include "llm-translate/service/session_pool.h"

namespace korvi::llm {

namespace {

// KORVI_LLM_DEBUG=1: one diagnostic line on standard error when the model is
// not available. Standard error stays silent otherwise.
bool debugRequested() {
  const char* flag = std::getenv("KORVI_LLM_DEBUG");
  return flag != nullptr && std::string_view(flag) == "1";
}

}  // namespace

void dispatch(std::string_view line) {
  Json request = parseLine(line);
  if (!request.is_object() || !request.contains("id")) {
    emit(invalidRequestLine());
    return;
  }
  auto type = request.find("type");
  if (type != request.end() && type->is_string() && type->get_ref<const std::string&>() == "cancel") {
    queue().cancel(request["id"]);
    return;
  }
  queue().enqueue(request["id"], std::string(line));
}

int runService(const std::vector<std::string>& args, int inputFd) {
  setCommandLine(args);
  if (const auto* error = std::get_if<RulesError>(&rulesResult())) {
    emit(startFailureLine("Règles de traduction illisibles : " + error->description()));
    return 2;
  }
  if (ModelAvailability availability = languageModel().availability(); !availability.available) {
    if (debugRequested()) {
      // The start-up line is fixed; this says why, for whoever runs the service by hand.
      std::fprintf(stderr, "korvi-llm-translate: the model is not available: %s\n", availability.reason.c_str());
    }
    emit(startFailureLine("Apple Intelligence n\u2019est pas disponible sur ce Mac."));
    return 2;
  }
  emit(readyLine());
  pool().prewarm("x");

  LineReader reader(inputFd);
  for (;;) {
    ReadResult next = reader.next();
    if (next.status == ReadStatus::end) break;
    if (next.status == ReadStatus::failed) {
      emit(inputErrorLine(next.error));
      if (!next.line.empty()) dispatch(next.line);
      break;
    }
    if (!next.line.empty()) dispatch(next.line);
  }
  queue().drain();
  return 0;
}

}  // namespace korvi::llm
