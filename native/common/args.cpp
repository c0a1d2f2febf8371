#include "common/args.h"

namespace korvi {

std::string argument(const std::vector<std::string>& args, const std::string& name,
                     const std::string& fallback) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? args[i + 1] : fallback;
  }
  return fallback;
}

std::vector<std::string> argumentList(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace korvi
