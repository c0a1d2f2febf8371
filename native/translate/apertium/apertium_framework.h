#pragma once
#include <memory>

#include "translate/translator.h"

namespace korvi::translate {

struct ApertiumSettings {
  std::string modesDirectory = "/usr/share/apertium/modes";
  int idleTimeoutMs = 10000;
};

// KORVI_APERTIUM_MODES and KORVI_TRANSLATE_TIMEOUT_MS over the defaults.
ApertiumSettings apertiumSettingsFromEnvironment();

std::unique_ptr<TranslationFramework> makeApertiumFramework(ApertiumSettings settings);

}  // namespace korvi::translate
