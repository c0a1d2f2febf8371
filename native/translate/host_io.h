#pragma once
// Standard input and output as the host hands them over. A host may give
// the service non-blocking descriptors: a read or write that would block
// waits for the descriptor and goes on, so an empty pipe is never taken for
// the end of input and a full one never drops an answer.
#include <string>
#include <string_view>
#include <vector>

#include "common/json_line.h"
#include "common/line_reader.h"

namespace korvi::translate {

// Lines of the host's input, cut at 0x0A as korvi::LineReader does.
class HostInput {
 public:
  explicit HostInput(int fd) : fd_(fd) {}
  ReadResult next();

 private:
  int fd_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string pending_;
  bool finished_ = false;
};

// Writes all the bytes. False when the reader has gone.
bool writeToHost(int fd, std::string_view bytes);

// One message line on standard output, written whole.
bool emitToHost(const Json& message);

}  // namespace korvi::translate
