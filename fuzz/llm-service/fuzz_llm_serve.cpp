// Any request line through the service's parser and request handler, with
// the scripted model: never a crash; a line without an id is invalid, a
// cancel carries its id, and a request gets one answer carrying its id.
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "llm-translate/model/scripted/scripted_model.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/context.h"
#include "llm-translate/service/messages.h"
#include "llm-translate/service/request_flow.h"
#include "llm-translate/service/request.h"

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
  llm::RulesResult loaded = llm::loadTranslationRules(llm::Direction::frEn, {KORVI_RULES_FILE});
  fuzz::require(std::holds_alternative<llm::DirectionRules>(loaded), "the rules file loads");
  context = new llm::ServiceContext(llm::Direction::frEn, std::get<llm::DirectionRules>(std::move(loaded)),
                                    llm::makeScriptedModel(script, ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  llm::ParsedLine parsed = llm::parseRequestLine(line, context->direction);
  Json object = parseLine(line);
  if (!object.is_object() || !object.contains("id")) {
    fuzz::require(std::holds_alternative<llm::InvalidLine>(parsed), "a line without an id is an invalid request");
    return 0;
  }
  if (auto* cancel = std::get_if<llm::CancelRequest>(&parsed)) {
    fuzz::require(cancel->id == object["id"], "a cancel carries the id");
    return 0;
  }
  const auto* request = std::get_if<llm::Request>(&parsed);
  fuzz::require(request != nullptr, "a line with an id is a request or a cancel");
  llm::Served served = llm::serve(*context, *request, {});
  fuzz::require(served.answer["id"] == object["id"], "the answer carries the id");
  (void)jsonLine(served.answer);
  return 0;
}
