#include "service/service.h"

#include "common/line_reader.h"
#include "rules/direction_rules.h"
#include "service/messages.h"
#include "service/model.h"
#include "service/request_queue.h"
#include "service/session_pool.h"

namespace korvi::llm {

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
  if (!languageModel().availability().available) {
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
