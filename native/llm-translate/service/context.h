#pragma once
// Everything a request of korvi-llm-translate is served with, built once by
// runService and passed down: the direction, its rules with the glossary and
// slop rules compiled, the model and the pool of its sessions.
#include <memory>

#include "llm-translate/cleanup/slop.h"
#include "llm-translate/model/model.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/rules/glossary.h"
#include "llm-translate/rules/prompt.h"
#include "llm-translate/service/session_pool.h"

namespace korvi::llm {

struct ServiceContext {
  // Compiles the rules' glossary and slop rules and builds the base
  // transcripts of the three styles for the pool.
  ServiceContext(Direction direction, DirectionRules rules, std::unique_ptr<LanguageModel> model);
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  PromptRules promptRules() const { return PromptRules{rules, glossary, direction}; }

  const Direction direction;
  const DirectionRules rules;
  const CompiledGlossary glossary;
  const CompiledSlop slop;
  const std::unique_ptr<LanguageModel> model;
  // Used by the one worker thread that serves requests, and by the start-up
  // pre-warm before that thread takes its first request.
  SessionPool pool;
};

}  // namespace korvi::llm
