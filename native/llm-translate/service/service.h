#pragma once
// The process frame of korvi-llm-translate: start-up checks, the context, the
// ready line, the read loop and routing of request lines.
#include <string>
#include <vector>

namespace korvi::llm {

// The whole program over inputFd; returns the exit status.
int runService(const std::vector<std::string>& args, int inputFd);

}  // namespace korvi::llm
