/*
 * Builds the service context once; members are initialized in declaration order, so the glossary
 * compiles from the moved-in rules, and the pool receives transcripts built from rules and
 * glossary that already exist.
 */
#include "llm-translate/service/context.h"

#include <map>
#include <string>
#include <utility>

namespace korvi::llm {

namespace {

std::map<std::string, Transcript> baseTranscripts(const PromptRules& prompt) {
  std::map<std::string, Transcript> transcripts;
  // One base transcript for each name in kStyles, keyed by that name.
  for (const char* style : kStyles) transcripts.emplace(style, baseTranscript(prompt, style));
  return transcripts;
}

}  // namespace

ServiceContext::ServiceContext(Direction direction, DirectionRules rules, std::unique_ptr<LanguageModel> model)
    : direction(direction),
      rules(std::move(rules)),
      glossary(compileGlossary(this->rules.glossary)),
      slop(compileSlop(this->rules.slop)),
      model(std::move(model)),
      pool(*this->model, baseTranscripts(promptRules())) {}

}  // namespace korvi::llm
