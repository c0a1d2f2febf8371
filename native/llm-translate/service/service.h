#pragma once
// The process frame of korvi-llm-translate: start-up checks, the ready line,
// the read loop and routing of request lines.
#include <string>
#include <string_view>
#include <vector>

namespace korvi::llm {

// Routes one line: invalid-request line, a cancel, or a queued request.
void dispatch(std::string_view line);

// The whole program over inputFd; returns the exit status.
int runService(const std::vector<std::string>& args, int inputFd);

}  // namespace korvi::llm
