#include "common/json_line.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace korvi {

std::string jsonLine(const Json& message) {
  std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

bool writeWhole(int fd, std::string_view bytes) {
  static std::mutex writer;
  std::lock_guard lock(writer);
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

bool emitLine(const Json& message) { return writeWhole(STDOUT_FILENO, jsonLine(message)); }

Json parseLine(std::string_view bytes) {
  return Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace korvi
