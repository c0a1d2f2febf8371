#pragma once
// A translation framework driven by a JSON script, for tests and host
// developers:
//   {"status": "installed"|"supported"|"unsupported"|other, "ready": bool,
//    "replies": [{"match": s, "times": n, "delayMs": n, "reply": s | "error": s}, ...]}
// The first applicable rule answers a translate call; with none the text
// comes back as received. With a log path, each call appends {"text": ...}.
#include <memory>
#include <string>

#include "translate/framework.h"

namespace korvi::translate {

// Reads and checks the script; on failure returns null and sets error.
std::unique_ptr<TranslationFramework> makeScriptedFramework(const std::string& scriptPath,
                                                            const std::string& logPath, std::string& error);

// Same, from script text already in memory (fuzzing and unit tests).
std::unique_ptr<TranslationFramework> makeScriptedFrameworkFromText(const std::string& scriptText,
                                                                    const std::string& logPath,
                                                                    std::string& error);

}  // namespace korvi::translate
