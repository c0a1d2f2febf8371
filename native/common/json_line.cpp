#include "common/json_line.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "common/fd_io.h"

namespace korvi {

std::string jsonLine(const Json& message) {
  std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

bool writeWhole(int fd, std::string_view bytes) {
  static std::mutex writer;
  std::lock_guard lock(writer);
  return writeAllWaiting(fd, bytes);
}

void emitLine(const Json& message) {
  if (writeWhole(STDOUT_FILENO, jsonLine(message))) return;
  // Nobody reads the answers any more: end now, as at the end of input,
  // rather than serve requests for nobody. _Exit runs no exit handlers, so
  // no engine is torn down under threads still working.
  std::_Exit(kOutputGoneStatus);
}

Json parseLine(std::string_view bytes) {
  // Values nested deeper than this are refused, so that echoing a request's
  // "id" can never exhaust the stack.
  constexpr int kMaxDepth = 512;
  bool tooDeep = false;
  Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    if (depth > kMaxDepth && (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      tooDeep = true;
    }
    return !tooDeep;
  };
  Json value = Json::parse(bytes.begin(), bytes.end(), limitDepth, /*allow_exceptions=*/false);
  if (tooDeep) return Json(Json::value_t::discarded);
  return value;
}

}  // namespace korvi
