#pragma once
// A chain of long-running processes connected by pipes, spoken to in
// null-flush mode: a request is the stream bytes followed by NUL, its answer
// is everything up to the next NUL.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::translate {

using Command = std::vector<std::string>;

// The programs of a mode file, with "$1" (unknown-word marks) set to "-n",
// "$2" dropped and "-z" (null flush) given to every program.
// Returns an empty list when the text is not a pipeline we can run.
std::vector<Command> parseModeFile(const std::string& contents);

struct ChainReply {
  bool ok = false;
  std::string output;
  std::string error;
};

class ProcessChain {
 public:
  // With watchErrors the programs' standard error is read (see complained()),
  // else it goes to /dev/null.
  ProcessChain(std::vector<Command> commands, std::chrono::milliseconds idleTimeout, bool watchErrors = false);
  ~ProcessChain();
  ProcessChain(const ProcessChain&) = delete;
  ProcessChain& operator=(const ProcessChain&) = delete;

  // Sends one request (it must not contain NUL) and waits for its answer,
  // starting the programs first when they are not running or one has died.
  // The pipeline gives up when no byte moves for the idle time-out; a failed
  // pipeline is stopped and started again at the next request.
  ChainReply run(const std::string& request);

  // The same through pipelines in a row: each one's answer streams into the
  // next one's input as it comes, so they work on the request side by side.
  // The first pipeline's idle time-out counts for the whole row.
  static ChainReply runChained(const std::vector<ProcessChain*>& chain, const std::string& request);

  // Starts the programs now, so that they load their data before they are
  // needed. On failure nothing runs and error says why.
  bool start(std::string& error);
  void stop();

  // A request sent ahead, answered without anyone waiting: sendAhead()
  // starts it and pollAhead() moves what can move without blocking. The
  // answer is dropped; done means every program has loaded and answered.
  enum class Ahead { pending, done, failed };
  void sendAhead(const std::string& request);
  Ahead pollAhead();

  bool running() const { return !children_.empty(); }
  // Requests answered since the programs were started.
  int answered() const { return answered_; }
  // What the last request gave the first program.
  std::string_view lastRequest() const;
  // Whether the programs have written to standard error since they started
  // (with watchErrors), as far as their answers so far.
  bool complained() const { return errorBytes_ > 0; }
  std::vector<pid_t> pids() const;

 private:
  struct Child {
    pid_t pid = -1;
    bool reaped = false;  // waited for: its id may belong to another process by now
  };
  enum class Step { idle, moved, done, failed };

  bool allAlive();
  void begin();
  // One poll over the pipes of the pipelines in flight, moving what can move.
  static Step pump(const std::vector<ProcessChain*>& chain, int waitMs, std::string& error);
  void finishAhead();
  void readErrors();

  std::vector<Command> commands_;
  std::chrono::milliseconds idleTimeout_;
  bool watchErrors_ = false;
  std::vector<Child> children_;
  int input_ = -1;   // our end of the first program's standard input
  int output_ = -1;  // our end of the last program's standard output
  int errors_ = -1;  // our end of the programs' standard error (watchErrors)
  int answered_ = 0;
  size_t errorBytes_ = 0;

  // The request in flight.
  bool inFlight_ = false;
  std::string pending_;  // its bytes for the first program, NUL included
  size_t written_ = 0;
  std::string answer_;
  std::chrono::steady_clock::time_point aheadDeadline_;
};

}  // namespace korvi::translate
