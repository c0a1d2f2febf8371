#include <unistd.h>

#include "common/args.h"
#include "service/service.h"

int main(int argc, char** argv) {
  return korvi::llm::runService(korvi::argumentList(argc, argv), STDIN_FILENO);
}
