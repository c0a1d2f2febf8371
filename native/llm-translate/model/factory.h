#pragma once
// Which backend serves the process: the scripted model, the llama engine, or
// a model that is not available. Kept apart from the contract so that the
// backends depend on the contract and only this file depends on them.
#include <memory>
#include <string>

#include "llm-translate/model/model.h"

namespace korvi::llm {

// Which backend serves the process, from KORVI_LLM_BACKEND, KORVI_LLM_SCRIPT
// and KORVI_LLM_LOG.
struct ModelSettings {
  std::string backend;     // "script", "llama", or empty for the default (llama)
  std::string scriptPath;  // the scripted model's script
  std::string logPath;     // the scripted model's event log; empty: none
};
ModelSettings modelSettingsFromEnvironment();

// A model for these settings. Never null: a backend that cannot start is
// returned as a model that is not available, with the reason.
std::unique_ptr<LanguageModel> makeLanguageModel(const ModelSettings& settings);

}  // namespace korvi::llm
