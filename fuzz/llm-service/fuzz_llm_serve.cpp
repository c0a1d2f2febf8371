// Any request line through the service's request handler, with the scripted
// model: never a crash, and exactly one answer, carrying the request's id
// when the line has one.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/service/pipeline.h"

using namespace korvi;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* script = "/tmp/korvi-fuzz-llm-script.json";
  std::ofstream(script) << R"({"transcriptsReplaceable":true,"replies":[
    {"match":"busy","times":2,"error":"rateLimited"},
    {"match":"refuse","reply":"I'm sorry, I can't do that."},
    {"match":"guard","error":"guardrailViolation"},
    {"match":"Mandatory","reply":"the estimate"},
    {"match":"long","reply":"word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word"}]})";
  setenv("KORVI_LLM_BACKEND", "script", 1);
  setenv("KORVI_LLM_SCRIPT", script, 1);
  llm::setCommandLine({"fuzz", "--rules", KORVI_RULES_FILE});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  llm::Served served = llm::serve(line, {});
  Json request = parseLine(line);
  if (request.is_object() && request.contains("id")) {
    fuzz::require(served.answer["id"] == request["id"], "the answer carries the id");
  } else {
    fuzz::require(served.answer == llm::invalidRequestLine(), "a line without an id is an invalid request");
  }
  (void)jsonLine(served.answer);
  return 0;
}
