#pragma once
// The language model contract served by llama.cpp with a GGUF model file
// (KORVI_LLM_BACKEND unset or "llama"). The model is loaded once, when the
// LanguageModel is made; every session owns a llama context on it whose
// memory holds the session's transcript, so transcripts can be replaced:
// a reset to the base transcript drops what followed it from the context
// memory instead of evaluating the base transcript again.
#include <memory>
#include <optional>

#include "llm-translate/model/llama/llama_engine.h"
#include "llm-translate/model/model.h"

namespace korvi::llm {

// The llama model for these settings, or a model that is not available
// (with the reason) when the file is missing or does not load.
std::unique_ptr<LanguageModel> makeLlamaModel(const LlamaSettings& settings);

// For tests and benchmarks: the engine behind a session of a llama model,
// null for any other session.
LlamaSession* llamaEngineOf(ModelSession& session);
// For tests and benchmarks: the engine's model behind a llama model, null for
// any other model.
LlamaModel* llamaEngineOf(LanguageModel& model);

}  // namespace korvi::llm
