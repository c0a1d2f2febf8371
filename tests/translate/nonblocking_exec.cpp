// Runs a program with non-blocking standard input and output, as some hosts
// hand them over: nonblocking_exec PROGRAM [ARGS...]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::execv(argv[1], argv + 1);
  std::perror("execv");
  return 127;
}
