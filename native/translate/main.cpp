#include <csignal>
#include <unistd.h>

#include "common/args.h"
#include "translate/service.h"

int main(int argc, char** argv) {
  // Neither a translation engine that dies nor a host that stops reading may
  // end the service by a signal: a refused answer ends it cleanly (emitLine).
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  auto framework = korvi::translate::makeTranslationFramework(error);
  if (!framework) {
    korvi::emitLine(korvi::translate::setupFailureLine(error));
    return 2;
  }
  return korvi::translate::runService(korvi::argumentList(argc, argv), *framework, STDIN_FILENO);
}
