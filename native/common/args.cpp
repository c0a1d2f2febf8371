/*
 * Reads command-line options and environment variables and finds the running executable.
 * optionValue scans the whole list, program path included, and argument puts a fallback over it;
 * the environment helpers give nothing, not "", when a variable is unset.
 */
#include "common/args.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace korvi {

std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      // The scan stops at the first match even when it stands last, so {"prog", "--port"} gives
      // nothing.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string argument(const std::vector<std::string>& args, const std::string& name,
                     const std::string& fallback) {
  return optionValue(args, name).value_or(fallback);
}

std::vector<std::string> argumentList(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<int> positiveEnvironmentNumber(const char* name) {
  const char* given = std::getenv(name);
  if (given == nullptr) return std::nullopt;
  const std::string_view text(given);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, overflow past INT_MAX, zero and negatives are all refused: "12x", "0" and
  // "-3" give nothing.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::filesystem::path executablePath(const std::vector<std::string>& args) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  // When the link cannot be read, args[0] is made absolute against the current directory.
  if (!args.empty() && !args[0].empty()) return std::filesystem::absolute(args[0], error);
  return {};
}

}  // namespace korvi
