/*
 * Implements the lookups on the value types and chooses the process-wide backend. Dictionary keeps
 * keys and values in two parallel vectors searched in order, so set overwrites an existing key in
 * place and appends a new one at the end. platform() makes its choice in a function-local static,
 * initialized once even under concurrent first calls, and answers that same backend ever after.
 */
#include "platform/platform.h"

#include <cstdlib>

#include "platform/sim/sim_desktop.h"
#ifdef KORVI_AX_X11
#include "platform/x11/x11_desktop.h"
#endif

namespace korvi::ax {

const Value* Dictionary::find(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

void Dictionary::set(std::string key, Value value) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      values[i] = std::move(value);
      return;
    }
  }
  keys.push_back(std::move(key));
  values.push_back(std::move(value));
}

const Dictionary* AttributedString::attributesAt(int64_t index) const {
  for (const AttributeRun& run : runs) {
    // Comparing index - location against length avoids computing location + length. With
    // overlapping runs the first matching run wins.
    if (index >= run.location && index - run.location < run.length) return &run.attributes;
  }
  return nullptr;
}

const std::u16string* Value::text() const {
  if (const auto* s = as<std::u16string>()) return s;
  if (const auto* a = as<AttributedString>()) return &a->text;
  return nullptr;
}

Platform& platform() {
  static Platform* chosen = []() -> Platform* {
    if (std::getenv("KORVI_AX_SIM") != nullptr) return &sim::simDesktop();
#ifdef KORVI_AX_X11
    if (Platform* desktop = x11::openDesktop()) return desktop;
#endif
    return &sim::simDesktop();
  }();
  return *chosen;
}

}  // namespace korvi::ax
