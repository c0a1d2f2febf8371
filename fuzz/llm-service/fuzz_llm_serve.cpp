// Any request line through the service's request handler, with the scripted
// model: never a crash, and exactly one answer, carrying the request's id
// when the line has one.
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "llm-translate/model/scripted/scripted_model.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/context.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/service/pipeline.h"

using namespace korvi;
namespace fuzz = korvi::fuzz;

namespace {

// One context for every input, as the service keeps one for its lifetime.
llm::ServiceContext* context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* script = "/tmp/korvi-fuzz-llm-script.json";
  std::ofstream(script) << R"({"transcriptsReplaceable":true,"replies":[
    {"match":"busy","times":2,"error":"rateLimited"},
    {"match":"refuse","reply":"I'm sorry, I can't do that."},
    {"match":"guard","error":"guardrailViolation"},
    {"match":"Mandatory","reply":"the estimate"},
    {"match":"long","reply":"word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word"}]})";
  llm::RulesResult loaded = llm::loadTranslationRules("fr-en", {KORVI_RULES_FILE});
  fuzz::require(std::holds_alternative<llm::DirectionRules>(loaded), "the rules file loads");
  context = new llm::ServiceContext(llm::Direction::frEn, std::get<llm::DirectionRules>(std::move(loaded)),
                                    llm::makeScriptedModel(script, ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  llm::Served served = llm::serve(*context, line, {});
  Json request = parseLine(line);
  if (request.is_object() && request.contains("id")) {
    fuzz::require(served.answer["id"] == request["id"], "the answer carries the id");
  } else {
    fuzz::require(served.answer == llm::invalidRequestLine(), "a line without an id is an invalid request");
  }
  (void)jsonLine(served.answer);
  return 0;
}
