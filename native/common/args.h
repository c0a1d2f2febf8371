#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

// Value of a command-line option: the element after the first element equal
// to name (the program path included in the walk), whatever it is; empty when
// the option is absent or stands last.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view name);

// optionValue(), or the fallback.
std::string argument(const std::vector<std::string>& args, const std::string& name,
                     const std::string& fallback);

std::vector<std::string> argumentList(int argc, char** argv);

// The value of an environment variable; empty when it is not set.
std::optional<std::string> environmentValue(const char* name);

// An environment variable holding a whole number above 0 (digits only, up to
// INT_MAX); nothing when it is unset or holds anything else.
std::optional<int> positiveEnvironmentNumber(const char* name);

// The running executable's path (/proc/self/exe), else the absolute form of
// args[0], else empty.
std::filesystem::path executablePath(const std::vector<std::string>& args);

}  // namespace korvi
