/*
 * Picks the translation backend from KORVI_TRANSLATE_BACKEND. Unset or empty selects Apertium and
 * "script" selects the scripted framework. Any other value, compared case-sensitively, yields null
 * with the reason in error.
 */
#include "translate/framework.h"

#include <string>

#include "common/args.h"
#include "translate/apertium/apertium_framework.h"
#include "translate/script/scripted_framework.h"

namespace korvi::translate {

namespace {
std::string environment(const char* name) { return environmentValue(name).value_or(""); }
}  // namespace

std::unique_ptr<TranslationFramework> makeTranslationFramework(std::string& error) {
  std::string backend = environment("KORVI_TRANSLATE_BACKEND");
  if (backend == "script") {
    // Unset variables arrive as empty strings, so a missing script path is reported by
    // makeScriptedFramework and a missing log path means no log.
    return makeScriptedFramework(environment("KORVI_TRANSLATE_SCRIPT"), environment("KORVI_TRANSLATE_LOG"), error);
  }
  if (backend.empty() || backend == "apertium") return makeApertiumFramework(apertiumSettingsFromEnvironment());
  error = "KORVI_TRANSLATE_BACKEND inconnu : " + backend;
  return nullptr;
}

}  // namespace korvi::translate
