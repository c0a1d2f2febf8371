#pragma once
// Reading and writing the descriptors a host hands over, which it may have
// made non-blocking: EAGAIN waits until the descriptor is ready (poll) and
// tries again, EINTR tries again at once. Any other error is the caller's.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// read(2) that never ends with EAGAIN or EINTR: the number of bytes read
// (more than 0), 0 at the end, or -1 with errno set.
ssize_t readWaiting(int fd, void* buffer, size_t size);

// Writes every byte. False, with errno set, when the descriptor refuses
// them (the reader went away, EPIPE, or any other write error).
bool writeAllWaiting(int fd, std::string_view bytes);

// A whole file's bytes; empty when it cannot be opened or a read fails.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace korvi
