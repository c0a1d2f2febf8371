/*
 * Lookup helpers for the platform's value types, together with platform(), which hands out the
 * simulated desktop.
 */
#include "bridge/platform.h"

#include "bridge/sim/sim_desktop.h"

namespace korvi::ax {

const Value* Dictionary::find(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

// Keys stay unique. An existing key gets its value replaced in place, and a new key is appended to
// both vectors at the same index.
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
    // A run covers location to location + length, end excluded, and the first run that matches
    // wins. Writing it as index - location avoids adding the two numbers.
    if (index >= run.location && index - run.location < run.length) return &run.attributes;
  }
  return nullptr;
}

const std::u16string* Value::text() const {
  if (const auto* s = as<std::u16string>()) return s;
  if (const auto* a = as<AttributedString>()) return &a->text;
  return nullptr;
}

Platform& platform() { return sim::simDesktop(); }

}  // namespace korvi::ax
