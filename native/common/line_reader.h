#pragma once
// Cuts a byte stream (standard input of the services) into lines at 0x0A.
// Other bytes, 0x0D included, stay in the line. A last line without a final
// newline is still returned before the end.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

enum class ReadStatus { line, end, failed };

struct ReadResult {
  ReadStatus status = ReadStatus::end;
  std::string line;   // the line (status line), or the bytes pending when reading failed
  std::string error;  // description of the read failure (status failed)
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Next line, possibly empty (the caller skips blank lines).
  ReadResult next();

 private:
  int fd_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string pending_;
  bool finished_ = false;
};

// The read loop of both services: every non-empty line of fd goes to onLine,
// in order, until the end of input. When reading fails, onReadFailure gets the
// description first, then onLine the bytes read before the failure (when
// there are any), and the loop ends.
void forEachRequestLine(int fd, const std::function<void(std::string_view)>& onLine,
                        const std::function<void(const std::string&)>& onReadFailure);

}  // namespace korvi
