#pragma once
// A chain of long-running processes connected by pipes (one Apertium mode),
// spoken to in null-flush mode: a request is the stream bytes followed by
// NUL, its answer is everything up to the next NUL.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvi::translate {

using Command = std::vector<std::string>;

// The programs of a mode file, with "$1" (unknown-word marks) set to "-n",
// "$2" dropped and "-z" (null flush) given to every program.
// Returns an empty list when the text is not a pipeline we can run.
std::vector<Command> parseModeFile(const std::string& contents);

struct PipelineReply {
  bool ok = false;
  std::string output;
  std::string error;
};

class Pipeline {
 public:
  Pipeline(std::vector<Command> commands, std::chrono::milliseconds idleTimeout);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Sends one request (it must not contain NUL) and waits for its answer.
  // The pipeline gives up when no byte moves for the idle time-out; a failed
  // pipeline is stopped and started again at the next request.
  PipelineReply run(const std::string& request);

  bool running() const { return !pids_.empty(); }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  bool start(std::string& error);
  void stop();
  bool allAlive();

  std::vector<Command> commands_;
  std::chrono::milliseconds idleTimeout_;
  std::vector<pid_t> pids_;
  int input_ = -1;   // our end of the first program's standard input
  int output_ = -1;  // our end of the last program's standard output
};

}  // namespace korvi::translate
