/*
 * Makes descriptors that may be non-blocking behave like blocking ones: on EAGAIN the thread waits
 * in poll until the descriptor is ready, EINTR retries at once, and any other error goes back to
 * the caller. readWholeFile opens its own file and reads to the end.
 */
#include "common/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace korvi {

namespace {

// Blocks until fd is ready for events; errors and hang-ups return too, so
// that the next read or write reports them.
void waitFor(int fd, short events) {
  pollfd wanted{fd, events, 0};
  // The timeout is infinite. Only EINTR repeats the poll; a failed poll also returns, and the
  // retried call reports the error.
  while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

ssize_t readWaiting(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    waitFor(fd, POLLIN);
  }
}

bool writeAllWaiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitFor(fd, POLLOUT);
      continue;
    }
    // A write of 0 bytes would otherwise loop forever, so it becomes EIO.
    if (wrote == 0) errno = EIO;
    return false;
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      contents.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return contents;
}

}  // namespace korvi
