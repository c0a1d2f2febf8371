#pragma once
#include <string>
#include <vector>

namespace korvi {

// Value of a command-line option: the element after the first element equal
// to name (the program path included in the walk), whatever it is; the
// fallback when the option is absent or stands last.
std::string argument(const std::vector<std::string>& args, const std::string& name,
                     const std::string& fallback);

std::vector<std::string> argumentList(int argc, char** argv);

}  // namespace korvi
