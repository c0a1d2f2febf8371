#include <csignal>
#include <unistd.h>

#include "common/args.h"
#include "llm-translate/service/service.h"

int main(int argc, char** argv) {
  // A host that stops reading must not kill the service with a signal: the
  // failed write ends it cleanly instead (emitLine).
  std::signal(SIGPIPE, SIG_IGN);
  return korvi::llm::runService(korvi::argumentList(argc, argv), STDIN_FILENO);
}
