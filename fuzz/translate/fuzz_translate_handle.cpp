// Any line through the request handler: one answer, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "translate/script/scripted_framework.h"
#include "translate/service.h"

using namespace korvi::translate;
namespace fuzz = korvi::fuzz;

// The framework and session are statics, built on the first input and reused by all later ones.
// Under the script, a line matching "err" gets an error reply and one matching "a" gets "b" for
// its first three matches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto framework = [] {
    std::string error;
    return makeScriptedFrameworkFromText(
        R"({"replies":[{"match":"err","error":"Échec"},{"match":"a","times":3,"reply":"b"}]})", "", error);
  }();
  static auto session = framework->makeSession("fr", "en");
  korvi::Json answer = handle(std::string_view(reinterpret_cast<const char*>(data), size), *session);
  bool hasId = answer.contains("id");
  bool invalid = answer.contains("type") && answer["type"] == "error";
  // Each answer must be exactly one kind: a reply carrying the id, or an error-typed line. Both or
  // neither fails.
  fuzz::require(hasId != invalid, "exactly one of: an answer to the id, or the invalid-request line");
  (void)korvi::jsonLine(answer);
  return 0;
}
