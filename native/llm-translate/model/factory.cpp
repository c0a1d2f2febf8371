#include "llm-translate/model/factory.h"

#include <cstdlib>

#include "llm-translate/model/scripted/scripted_model.h"
#ifdef KORVI_LLM_HAVE_LLAMA
#include "llm-translate/model/llama/llama_model.h"
#endif

namespace korvi::llm {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

ModelSettings modelSettingsFromEnvironment() {
  return ModelSettings{environment("KORVI_LLM_BACKEND"), environment("KORVI_LLM_SCRIPT"),
                       environment("KORVI_LLM_LOG")};
}

std::unique_ptr<LanguageModel> makeLanguageModel(const ModelSettings& settings) {
  if (settings.backend == "script") return makeScriptedModel(settings.scriptPath, settings.logPath);
  if (settings.backend.empty() || settings.backend == "llama") {
#ifdef KORVI_LLM_HAVE_LLAMA
    return makeLlamaModel(llamaSettingsFromEnvironment());
#else
    return makeUnavailableModel("this build has no llama engine");
#endif
  }
  if (settings.backend == "platform") {
    return makeUnavailableModel("no on-device language model on this system");
  }
  return makeUnavailableModel("unknown KORVI_LLM_BACKEND \"" + settings.backend + "\"");
}

}  // namespace korvi::llm
