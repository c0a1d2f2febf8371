/*
 * Splits a descriptor's bytes into lines at line feeds. LineReader::next scans the unread window
 * [begin_, end_) of a 64 KiB buffer, carries partial lines across reads in pending_, and uses
 * finished_ to stop reading after end or failure. forEachRequestLine calls next until end or
 * failure.
 */
#include "common/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/fd_io.h"

namespace korvi {

// Each pass either returns a line found in the window or moves the window's tail into pending_ and
// reads again, so a line longer than the buffer grows over several reads. Example: window "ab\ncd"
// returns "ab"; the next call moves "cd" to pending_ and reads.
ReadResult LineReader::next() {
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* newline = std::memchr(start, '\n', end_ - begin_);
      if (newline != nullptr) {
        size_t length = static_cast<const char*>(newline) - start;
        pending_.append(start, length);
        // The +1 skips the line feed, which never enters a line.
        begin_ += length + 1;
        ReadResult result{ReadStatus::line, std::move(pending_), {}};
        // A moved-from string has no guaranteed contents, so clear() resets pending_ for the next
        // line.
        pending_.clear();
        return result;
      }
      pending_.append(start, end_ - begin_);
      begin_ = end_ = 0;
    }
    if (finished_) {
      return {ReadStatus::end, {}, {}};
    }
    ssize_t got = readWaiting(fd_, buffer_.data(), buffer_.size());
    if (got < 0) {
      finished_ = true;
      ReadResult result{ReadStatus::failed, std::move(pending_), std::strerror(errno)};
      pending_.clear();
      return result;
    }
    // A last unterminated line is returned as a line with finished_ set, so the following call
    // returns end.
    if (got == 0) {
      finished_ = true;
      if (!pending_.empty()) {
        ReadResult result{ReadStatus::line, std::move(pending_), {}};
        pending_.clear();
        return result;
      }
      return {ReadStatus::end, {}, {}};
    }
    begin_ = 0;
    end_ = static_cast<size_t>(got);
  }
}

void forEachRequestLine(int fd, const std::function<void(std::string_view)>& onLine,
                        const std::function<void(const std::string&)>& onReadFailure) {
  LineReader reader(fd);
  for (;;) {
    ReadResult next = reader.next();
    if (next.status == ReadStatus::end) return;
    if (next.status == ReadStatus::failed) {
      onReadFailure(next.error);
      if (!next.line.empty()) onLine(next.line);
      return;
    }
    if (!next.line.empty()) onLine(next.line);
  }
}

}  // namespace korvi
