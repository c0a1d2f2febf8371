/*
 * Runs a program as a child process with its standard input, output and error on pipes, so tests
 * can write request lines and read answer lines, and adds small /proc readers and file helpers.
 * The constructor merges the current environment with the given one and spawns the program. write
 * and closeInput feed its input, and readLine splits buffered output into lines under a deadline.
 * finish closes input, drains the remaining lines and reaps the child. wait caches the exit
 * status, and the destructor kills and reaps a child that was never waited for.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/json_line.h"

extern char** environ;

namespace korvi::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           const ChildPipes& pipes) {
  // With SIGPIPE ignored, writing to a child that closed its input makes write fail with EPIPE and
  // return false, instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies made on 0, 1 and 2, which
  // dup2 leaves without the flag. Without it, the child would hold its own input's write end and
  // never see end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  // The flag belongs to each end's open file description: the child's ends
  // only, the test's ends stay blocking.
  if (pipes.nonBlockingInput) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
  if (pipes.nonBlockingOutput) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  // The child's stdin becomes /dev/null opened write-only, so its reads fail. Once in[0] is closed
  // below, nothing reads the input pipe, and the test's writes get EPIPE.
  if (pipes.unreadableInput) {
    int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (writeOnly < 0) std::abort();
    close(in[0]);
    in[0] = writeOnly;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // Variables from this process come first and the given keys override them. Entries without '='
  // are skipped, and the map leaves one value per key.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [key, value] : environment) merged[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  // posix_spawn needs mutable char pointers, so the strings are copied here and must outlive the
  // call.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  // This process ignores SIGPIPE; the child starts with the default
  // disposition, as a host's children do.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // argp[0] is used as a path with no PATH search. A failed spawn leaves pid_ at -1, which the
  // destructor does not kill.
  if (posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets each side see end of file when the other closes: readLine
  // when the child exits, the child when closeInput runs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
}

// Input is closed first. Only a child that wait has not reaped gets SIGKILL, and it is then reaped
// so it does not stay a zombie.
ChildProcess::~ChildProcess() {
  closeInput();
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
}

// Retries partial writes and EINTR. It returns false on any other error or zero-byte write, such
// as EPIPE once the child has stopped reading.
bool ChildProcess::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ChildProcess::closeOutput() {
  if (output_ >= 0) close(output_);
  output_ = -1;
}

// A complete line already buffered is returned without polling: with "a\nb" buffered, "a" comes
// back and "b" waits for its newline. It returns nullopt on timeout, closed output, or end of file
// with nothing buffered.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    // The time left is recomputed on every pass, so several partial reads together still finish
    // within one timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (buffered_.empty()) return std::nullopt;
      std::string rest = std::move(buffered_);
      buffered_.clear();
      return rest;  // a last line without newline (never written by our services)
    }
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

// The timeout applies to each line in turn, so lines keep coming as long as no gap between them
// exceeds it. wait runs only after end of file or a silent gap.
std::vector<std::string> ChildProcess::finish(std::chrono::milliseconds timeout) {
  closeInput();
  std::vector<std::string> lines;
  while (auto line = readLine(timeout)) lines.push_back(*line);
  wait();
  return lines;
}

int ChildProcess::wait() {
  if (!status_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Mirrors the shell: a normal exit gives its code, and death by signal gives 128 plus the
    // signal number, so SIGKILL gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *status_;
}

// Stderr stays non-blocking from here on. Only what is already in the pipe is read, and the loop
// stops at the first empty read or end of file.
std::string ChildProcess::standardError() {
  std::string text;
  int flags = fcntl(error_, F_GETFL);
  fcntl(error_, F_SETFL, flags | O_NONBLOCK);
  char chunk[4096];
  ssize_t n;
  while ((n = read(error_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// Each thread of the process lists the children it created in its own file. A vanished process
// yields an empty list, because the error_code absorbs the failure.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) children.push_back(child);
  }
  return children;
}

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Returns the VmRSS value, in kB, from the status file, or 0 when the file or the key is missing.
long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

// After the last ')', fields[0] is the state letter, which isZombie compares with "Z".
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after its last ')'.
  size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;
}

bool isZombie(pid_t pid) {
  auto fields = statFields(pid);
  return !fields.empty() && fields[0] == "Z";
}

// The input goes through a temporary file rather than a pipe. The newline before ')' ends the
// command, so a trailing '#' comment in it cannot swallow the redirection.
std::string commandOutput(const std::string& command, const std::string& input) {
  std::string path = (std::filesystem::temp_directory_path() / "korvi-input-XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  close(fd);
  std::ofstream(path, std::ios::binary) << input;
  std::string output;
  // The whole command reads the file, the first of a pipeline included.
  if (FILE* pipe = popen(("(" + command + "\n) < '" + path + "'").c_str(), "r")) {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return output;
}

std::string writeTempFile(const std::string& name, const std::string& contents) {
  // One directory per test process keeps parallel runs apart, and writing the same name twice
  // overwrites the earlier file.
  auto dir = std::filesystem::temp_directory_path() / ("korvi-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n' only, so a '\r' stays at the end of its line, and a last line without a newline
// is still returned.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace korvi::testing
