#include "llm-translate/model/factory.h"

#include "common/args.h"
#include "llm-translate/model/scripted/scripted_model.h"
#ifdef KORVI_LLM_HAVE_LLAMA
#include "llm-translate/model/llama/llama_model.h"
#endif

namespace korvi::llm {

ModelSettings modelSettingsFromEnvironment() {
  return ModelSettings{environmentValue("KORVI_LLM_BACKEND").value_or(""),
                       environmentValue("KORVI_LLM_SCRIPT").value_or(""), environmentValue("KORVI_LLM_LOG").value_or("")};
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
