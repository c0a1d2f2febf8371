#pragma once
// Runs a service as the host does: a child process with pipes on its
// standard input, output and error, spoken to line by line.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvi::testing {

// How the child's standard input and output are handed over; the test's own
// ends stay blocking.
struct ChildPipes {
  bool nonBlockingInput = false;   // the child's standard input has O_NONBLOCK
  bool nonBlockingOutput = false;  // the child's standard output has O_NONBLOCK
  bool unreadableInput = false;    // standard input open for writing only: every read fails
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
               const ChildPipes& pipes = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool write(const std::string& bytes);
  bool writeLine(const std::string& line) { return write(line + "\n"); }
  void closeInput();
  // Closes the test's end of the child's standard output, as a host that
  // stops reading.
  void closeOutput();
  // Next line of standard output without its 0x0A; nullopt at the end or after the time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closes the input, reads every remaining line and waits for the exit status.
  std::vector<std::string> finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  int wait();
  std::string standardError();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

// Children of a process (from /proc), for tests that kill a worker.
std::vector<pid_t> childrenOf(pid_t pid);
// The command name of a process (/proc/PID/comm), empty when it is gone.
std::string commandName(pid_t pid);
// Resident memory of a process in KB, 0 when it is gone.
long residentKilobytes(pid_t pid);
// The fields of /proc/PID/stat after the command name, so field N of proc(5)
// is at index N - 3; empty when the process is gone.
std::vector<std::string> statFields(pid_t pid);
bool isZombie(pid_t pid);

// Standard output of a shell command or pipeline given INPUT on its standard
// input, byte for byte; empty when the shell cannot be started.
std::string commandOutput(const std::string& command, const std::string& input);

std::string writeTempFile(const std::string& name, const std::string& contents);
std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

}  // namespace korvi::testing
