// Any request line through the service's request handler, with the scripted
// model: never a crash, and exactly one answer, carrying the request's id
// when the line has one.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rules/direction_rules.h"
#include "service/messages.h"
#include "service/pipeline.h"

using namespace korvi;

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
    if (served.answer["id"] != request["id"]) std::abort();
  } else if (served.answer != llm::invalidRequestLine()) {
    std::abort();
  }
  (void)jsonLine(served.answer);
  return 0;
}
