#include <cstdlib>
#include <string>

#include "translate/apertium/apertium_framework.h"
#include "translate/script/scripted_framework.h"
#include "translate/translator.h"

namespace korvi::translate {

namespace {
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

std::unique_ptr<TranslationFramework> makeTranslationFramework(std::string& error) {
  std::string backend = environment("KORVI_TRANSLATE_BACKEND");
  if (backend == "script") {
    return makeScriptedFramework(environment("KORVI_TRANSLATE_SCRIPT"), environment("KORVI_TRANSLATE_LOG"), error);
  }
  if (backend.empty() || backend == "apertium") return makeApertiumFramework(apertiumSettingsFromEnvironment());
  error = "KORVI_TRANSLATE_BACKEND inconnu : " + backend;
  return nullptr;
}

}  // namespace korvi::translate
