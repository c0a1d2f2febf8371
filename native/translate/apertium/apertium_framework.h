#pragma once
#include <memory>

#include "translate/framework.h"

namespace korvi::translate {

struct ApertiumSettings {
  std::string modesDirectory = "/usr/share/apertium/modes";
  int idleTimeoutMs = 10000;
  int recycleAfter = 500;  // requests a long-running chain serves before a fresh one takes over
};

// KORVI_APERTIUM_MODES, KORVI_TRANSLATE_TIMEOUT_MS and KORVI_APERTIUM_RECYCLE
// over the defaults.
ApertiumSettings apertiumSettingsFromEnvironment();

std::unique_ptr<TranslationFramework> makeApertiumFramework(ApertiumSettings settings);

}  // namespace korvi::translate
