#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json_line.h"
#include "translate/framework.h"

namespace korvi::translate {

// The answer to one request line (result, empty result, failure or
// invalid-request line). Only the translation call is timed.
Json handle(std::string_view line, TranslationSession& session);

// "installed", "supported", "unsupported" or "unknown".
const char* statusWord(LanguageStatus status);

// The whole service after the framework is chosen: start-up, ready or
// start-failure line, read loop over inputFd. Returns the exit status.
int runService(const std::vector<std::string>& args, TranslationFramework& framework, int inputFd);

// The start-failure line for a framework that could not be set up.
Json setupFailureLine(const std::string& error);

}  // namespace korvi::translate
