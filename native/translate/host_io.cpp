/*
 * Reads the host's input as newline-cut lines and writes bytes to the host. Interrupted calls are
 * retried, and a descriptor that would block is waited on with poll until it is ready. HostInput
 * keeps one 64 KB buffer whose unread bytes lie between begin_ and end_, plus pending_ for a line
 * that spans several reads. Each next() call returns at most one line.
 */
#include "translate/host_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvi::translate {

namespace {

// Blocks until fd is ready for events. False when poll itself fails.
bool waitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

ReadResult HostInput::next() {
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const void* newline = std::memchr(start, '\n', end_ - begin_);
      if (newline != nullptr) {
        size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start);
        pending_.append(start, length);
        // Skips the newline itself; the bytes after it stay buffered for the next call.
        begin_ += length + 1;
        ReadResult result{ReadStatus::line, std::move(pending_), {}};
        // A moved-from string has unspecified contents, so it is emptied before the next line
        // builds on it.
        pending_.clear();
        return result;
      }
      pending_.append(start, end_ - begin_);
      begin_ = end_ = 0;
    }
    if (finished_) return {ReadStatus::end, {}, {}};
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    // If poll itself fails, the failure result below carries poll's errno.
    if (got < 0 && wouldBlock(errno) && waitFor(fd_, POLLIN)) continue;
    if (got < 0) {
      finished_ = true;
      ReadResult result{ReadStatus::failed, std::move(pending_), std::strerror(errno)};
      pending_.clear();
      return result;
    }
    if (got == 0) {
      finished_ = true;
      // At end of input a last line without a newline is still returned as a line, and the
      // following call then answers end.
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

bool writeToHost(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // A reader that has gone shows as an error at the next write.
    if (wrote < 0 && wouldBlock(errno) && waitFor(fd, POLLOUT)) continue;
    return false;
  }
  return true;
}

bool emitToHost(const Json& message) { return writeToHost(STDOUT_FILENO, jsonLine(message)); }

}  // namespace korvi::translate
