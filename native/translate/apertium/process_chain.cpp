/*
 * Turns mode-file text into program commands, spawns those programs joined by pipes, and exchanges
 * NUL-terminated requests and answers with them. start() spawns the programs so that each one's
 * standard output feeds the next one's input, and stop() kills and reaps them. runChained()
 * restarts any chain that is not running and loads the request into the first chain's pending_. It
 * then loops pump(), which polls every in-flight chain at once, writes pending bytes, and forwards
 * each answer into the next chain's pending_ until the last chain has answered. sendAhead(),
 * pollAhead() and finishAhead() run a warm-up request through the same per-chain state without
 * blocking the caller.
 */
#include "translate/apertium/process_chain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The host's environment, passed unchanged to every spawned program.
extern char** environ;

namespace korvi::translate {

namespace {

// Splits one command of a mode file into words, honouring single and double quotes.
std::vector<std::string> splitWords(const std::string& text, bool& ok) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  // Quotes join with the text next to them, so a'b c'd gives the single word "ab cd", and '' alone
  // gives one empty word.
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  // A quote still open at the end makes the caller reject the whole mode file.
  ok = quote == 0;
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Setting fd to -1 makes a second stop() skip it rather than close a number that may have been
// reused.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<Command> parseModeFile(const std::string& contents) {
  std::vector<Command> commands;
  size_t start = 0;
  // Splitting on '|' ignores quotes, so a quoted bar leaves unbalanced quotes on both sides and
  // the file is rejected. A trailing '|' gives an empty part and an empty result, and so does
  // empty contents.
  while (start <= contents.size()) {
    size_t bar = contents.find('|', start);
    std::string part = contents.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    bool ok = true;
    std::vector<std::string> words = splitWords(part, ok);
    if (!ok || words.empty()) return {};
    // Any "-z" in the file is dropped below, so it is given exactly once. For example, lt-proc $1
    // 'x.bin' becomes {"lt-proc", "-z", "-n", "x.bin"}.
    Command command{words[0], "-z"};
    for (size_t i = 0; i < words.size(); ++i) {
      bool placeholder = i > 0 && (words[i] == "$1" || words[i] == "$2");
      // The program name is checked too, and only later words are exempt as placeholders.
      if (!placeholder && words[i].find_first_of("$`;&<>()") != std::string::npos) {
        return {};  // shell constructs we do not run
      }
      if (i == 0) continue;
      if (words[i] == "$1") {
        command.push_back("-n");
      } else if (words[i] == "$2" || words[i] == "-z") {
        continue;
      } else {
        command.push_back(words[i]);
      }
    }
    commands.push_back(std::move(command));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return commands;
}

ProcessChain::ProcessChain(std::vector<Command> commands, std::chrono::milliseconds idleTimeout, bool watchErrors)
    : commands_(std::move(commands)), idleTimeout_(idleTimeout), watchErrors_(watchErrors) {}

ProcessChain::~ProcessChain() { stop(); }

bool ProcessChain::start(std::string& error) {
  // Calling stop() first makes start() also act as a restart, and the counters then describe only
  // the new programs.
  stop();
  answered_ = 0;
  errorBytes_ = 0;
  if (commands_.empty()) {
    error = "ProcessChain de traduction vide";
    return false;
  }
  int errorPipe[2] = {-1, -1};
  // One error pipe is shared by every program in the chain. Its read end is made non-blocking so
  // that readErrors() can drain it without waiting.
  if (watchErrors_) {
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      return false;
    }
    errors_ = errorPipe[0];
    ::fcntl(errors_, F_SETFL, ::fcntl(errors_, F_GETFL) | O_NONBLOCK);
  }
  int first[2];
  if (::pipe2(first, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    if (errorPipe[1] >= 0) ::close(errorPipe[1]);
    closeFd(errors_);
    return false;
  }
  // previousRead carries the read end that becomes the next program's standard input.
  input_ = first[1];
  int previousRead = first[0];
  for (size_t i = 0; i < commands_.size(); ++i) {
    int next[2];
    if (::pipe2(next, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      ::close(previousRead);
      if (errorPipe[1] >= 0) ::close(errorPipe[1]);
      stop();
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 targets lose close-on-exec, so each child keeps only its standard descriptors from
    // these pipes.
    posix_spawn_file_actions_adddup2(&actions, previousRead, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, next[1], STDOUT_FILENO);
    if (watchErrors_) {
      posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors the host left open to us (and any of ours without
    // close-on-exec) are not the engine's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Resetting SIGPIPE to default means a SIGPIPE the host ignores is not inherited, so a program
    // writing to a dead neighbour ends.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // argv points into commands_, which outlives the spawn call.
    for (auto& word : commands_[i]) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(previousRead);
    ::close(next[1]);
    // The parent has just closed its copies of this program's input and output. A pipe's reader
    // only sees end-of-file once every writer is gone.
    previousRead = next[0];
    // Any programs already spawned are killed and reaped by stop().
    if (failed != 0) {
      error = "Impossible de lancer " + commands_[i][0] + " : " + std::strerror(failed);
      ::close(previousRead);
      if (errorPipe[1] >= 0) ::close(errorPipe[1]);
      stop();
      return false;
    }
    children_.push_back({pid, false});
  }
  // Once the parent drops this write end, only the programs hold it, so reads end at end-of-file
  // once they have all exited.
  if (errorPipe[1] >= 0) ::close(errorPipe[1]);
  // Both of our ends are then made non-blocking, so pump() never stalls on a full or empty pipe.
  output_ = previousRead;
  ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  return true;
}

void ProcessChain::stop() {
  closeFd(input_);
  closeFd(output_);
  closeFd(errors_);
  // Only processes not yet waited for are signalled: a reaped id may
  // already name someone else's process.
  for (const Child& child : children_) {
    // Every child is signalled before any is waited for, so they all die together.
    if (!child.reaped) ::kill(child.pid, SIGKILL);
  }
  for (Child& child : children_) {
    if (child.reaped) continue;
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
  }
  children_.clear();
  // Clearing inFlight_ makes pump() skip this chain from now on.
  inFlight_ = false;
}

std::vector<pid_t> ProcessChain::pids() const {
  std::vector<pid_t> pids;
  for (const Child& child : children_) {
    if (!child.reaped) pids.push_back(child.pid);
  }
  return pids;
}

// A child that has been reaped counts as dead, so the result stays false until start() spawns a
// new set. ECHILD means it can no longer be waited for.
bool ProcessChain::allAlive() {
  bool alive = true;
  for (Child& child : children_) {
    if (!child.reaped) {
      pid_t got = ::waitpid(child.pid, nullptr, WNOHANG);
      if (got == child.pid || (got < 0 && errno == ECHILD)) child.reaped = true;
    }
    if (child.reaped) alive = false;
  }
  return alive;
}

std::string_view ProcessChain::lastRequest() const {
  // For every chain but the first, pending_ holds the stream forwarded from the previous chain, so
  // this is the input that this chain itself got.
  std::string_view request(pending_);
  if (!request.empty() && request.back() == '\0') request.remove_suffix(1);
  return request;
}

void ProcessChain::begin() {
  // The room a large request took is given back rather than kept for life.
  constexpr size_t kKeptCapacity = 1 << 20;
  if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  if (answer_.capacity() > kKeptCapacity) std::string().swap(answer_);
  pending_.clear();
  written_ = 0;
  answer_.clear();
  inFlight_ = true;
}

void ProcessChain::readErrors() {
  char chunk[4096];
  ssize_t n;
  // Only the byte count is kept, and the text is dropped. The loop ends at end-of-file, on EAGAIN
  // or on an error, and retries on EINTR.
  while (errors_ >= 0 && (n = ::read(errors_, chunk, sizeof chunk)) != 0) {
    if (n > 0) {
      errorBytes_ += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      break;  // nothing more for now (EAGAIN), or the programs are gone
    }
  }
}

ProcessChain::Step ProcessChain::pump(const std::vector<ProcessChain*>& chain, int waitMs, std::string& error) {
  enum class End { answer, request, errors };
  std::vector<pollfd> fds;
  // owners[k] names the chain and pipe end behind fds[k].
  std::vector<std::pair<size_t, End>> owners;
  for (size_t i = 0; i < chain.size(); ++i) {
    const ProcessChain& pipeline = *chain[i];
    if (!pipeline.inFlight_) continue;
    fds.push_back({pipeline.output_, POLLIN, 0});
    owners.emplace_back(i, End::answer);
    if (pipeline.written_ < pipeline.pending_.size()) {
      fds.push_back({pipeline.input_, POLLOUT, 0});
      owners.emplace_back(i, End::request);
    }
    // Read as it comes, so that a program never blocks on a full error pipe.
    if (pipeline.errors_ >= 0) {
      fds.push_back({pipeline.errors_, POLLIN, 0});
      owners.emplace_back(i, End::errors);
    }
  }
  // Nothing in flight means there is nothing left to wait for.
  if (fds.empty()) return Step::done;
  int ready = ::poll(fds.data(), fds.size(), waitMs);
  // An interrupted poll moved nothing, so the caller's deadline is not extended.
  if (ready < 0 && errno == EINTR) return Step::idle;
  if (ready < 0) {
    error = std::strerror(errno);
    return Step::failed;
  }
  bool moved = false;
  for (size_t k = 0; k < fds.size(); ++k) {
    // POLLERR and POLLHUP are included so that a closed pipe reaches the read or write below and
    // is reported as a failure.
    if ((fds[k].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) continue;
    auto [index, end] = owners[k];
    ProcessChain& pipeline = *chain[index];
    // A stop() earlier in this same pass closed this chain's descriptors.
    if (!pipeline.inFlight_) continue;
    if (end == End::errors) {
      pipeline.readErrors();
      continue;
    }
    if (end == End::request) {
      // A write may be partial, and written_ records how far the request has got.
      ssize_t n = ::write(pipeline.input_, pipeline.pending_.data() + pipeline.written_,
                          pipeline.pending_.size() - pipeline.written_);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        error = "Le moteur de traduction s’est arrêté";
        return Step::failed;
      }
      if (n > 0) {
        pipeline.written_ += static_cast<size_t>(n);
        moved = true;
      }
      continue;
    }
    char chunk[65536];
    ssize_t n = ::read(pipeline.output_, chunk, sizeof chunk);
    // End-of-file means the last program closed its output, so the chain has stopped.
    if (n == 0) {
      error = "Le moteur de traduction s’est arrêté";
      return Step::failed;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error = std::strerror(errno);
      return Step::failed;
    }
    if (n <= 0) continue;
    moved = true;
    // The answer streams into the next pipeline's input as it comes.
    ProcessChain* next = index + 1 < chain.size() ? chain[index + 1] : nullptr;
    // Bytes forwarded into next->pending_ leave it with unwritten bytes, so a later pump() polls
    // its input for writing.
    std::string& sink = next != nullptr ? next->pending_ : pipeline.answer_;
    const char* mark = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<size_t>(n)));
    sink.append(chunk, mark != nullptr ? static_cast<size_t>(mark - chunk) : static_cast<size_t>(n));
    if (mark == nullptr) continue;
    // Only a forwarded stream gets a NUL, which marks the end of the next chain's request. answer_
    // never contains the mark.
    if (next != nullptr) sink.push_back('\0');
    pipeline.inFlight_ = false;
    ++pipeline.answered_;
    // What the programs said on standard error before answering is all in the pipe by now.
    pipeline.readErrors();
    // Bytes after the end mark mean the stream is out of step: start afresh.
    if (mark + 1 != chunk + n || pipeline.written_ < pipeline.pending_.size()) pipeline.stop();
  }
  // The row is finished once the last chain is no longer in flight.
  if (!chain.back()->inFlight_) return Step::done;
  return moved ? Step::moved : Step::idle;
}

ChainReply ProcessChain::runChained(const std::vector<ProcessChain*>& chain, const std::string& request) {
  ChainReply reply;
  for (ProcessChain* pipeline : chain) {
    // A request sent ahead and still unanswered: its answer must not be taken
    // for this one's.
    if (pipeline->inFlight_) pipeline->finishAhead();
    // A program that died while idle is replaced before the request is sent,
    // so the request does not pay for an earlier failure.
    if (!pipeline->running() || !pipeline->allAlive()) {
      // If a start fails, the reply is returned with ok false and the reason in error.
      if (!pipeline->start(reply.error)) return reply;
    }
  }
  // Only the first chain is given the request here, and the others fill from the stream as it
  // flows.
  for (ProcessChain* pipeline : chain) pipeline->begin();
  chain.front()->pending_ = request;
  chain.front()->pending_.push_back('\0');

  auto stopUnfinished = [&chain] {
    for (ProcessChain* pipeline : chain) {
      if (pipeline->inFlight_) pipeline->stop();
    }
  };
  const auto idleTimeout = chain.front()->idleTimeout_;
  // Each moved step pushes the deadline back, so this is an idle limit, not a total one. With
  // 10000 ms, an answer that trickles in one chunk per second never times out.
  auto deadline = std::chrono::steady_clock::now() + idleTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reply.error = "Le moteur de traduction ne répond plus";
      stopUnfinished();
      return reply;
    }
    switch (pump(chain, static_cast<int>(left.count()), reply.error)) {
      case Step::failed:
        stopUnfinished();
        return reply;
      case Step::done:
        stopUnfinished();  // any still waiting for its answer is out of step
        reply.ok = true;
        reply.output = std::move(chain.back()->answer_);
        // The moved-from answer_ is cleared so that it is left in a known empty state.
        chain.back()->answer_.clear();
        return reply;
      case Step::moved:
        deadline = std::chrono::steady_clock::now() + idleTimeout;
        break;
      case Step::idle:
        break;
    }
  }
}

ChainReply ProcessChain::run(const std::string& request) { return runChained({this}, request); }

void ProcessChain::sendAhead(const std::string& request) {
  // When the programs are not running, nothing is sent and pollAhead() reports failed.
  if (!running()) return;
  begin();
  pending_ = request;
  pending_.push_back('\0');
  aheadDeadline_ = std::chrono::steady_clock::now() + idleTimeout_;
}

ProcessChain::Ahead ProcessChain::pollAhead() {
  const std::vector<ProcessChain*> self{this};
  std::string ignored;
  while (inFlight_) {
    // The wait is 0 ms, so the loop keeps pumping while bytes move, and returns pending as soon as
    // nothing is ready.
    switch (pump(self, 0, ignored)) {
      case Step::failed:
        stop();
        return Ahead::failed;
      case Step::moved:
        aheadDeadline_ = std::chrono::steady_clock::now() + idleTimeout_;
        break;
      case Step::idle:
        if (std::chrono::steady_clock::now() >= aheadDeadline_) {
          stop();
          return Ahead::failed;
        }
        return Ahead::pending;
      case Step::done:
        break;
    }
  }
  // A chain that pump() stopped for being out of step is no longer running, so its warm-up counts
  // as failed.
  return running() ? Ahead::done : Ahead::failed;
}

void ProcessChain::finishAhead() {
  const std::vector<ProcessChain*> self{this};
  std::string ignored;
  // This waits for the warm-up answer, drops it, and stops the chain if the answer cannot arrive,
  // so runChained() restarts the chain.
  while (inFlight_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aheadDeadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop();
      return;
    }
    switch (pump(self, static_cast<int>(left.count()), ignored)) {
      case Step::failed:
        stop();
        return;
      case Step::moved:
        aheadDeadline_ = std::chrono::steady_clock::now() + idleTimeout_;
        break;
      case Step::idle:
      case Step::done:
        break;
    }
  }
}

}  // namespace korvi::translate
