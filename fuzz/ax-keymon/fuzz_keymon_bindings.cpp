// Random binding texts and key names: every binding kept is within its
// ranges, no more bindings than records come out, and the tap callback and
// the key-code lookup accept whatever the text installed or names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "keymon/keymon.h"
#include "korvi_ax.h"

using namespace korvi::ax;
namespace fuzz = korvi::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto bindings = parseBindings(text);
  size_t records = 1;
  for (char c : text) records += c == ';';
  fuzz::require(bindings.size() <= records, "no more bindings than records");
  for (const KRKeyBinding& b : bindings) {
    fuzz::require(b.id >= 1 && b.id <= 8388606 && b.keyCode >= 0 && b.keyCode <= 255 && b.mods <= 15,
                  "every binding within its ranges");
    fuzz::require(!b.isModifier || (b.mods == 0 && isModifierKeyCode(b.keyCode)), "a modifier binding is a bare modifier key");
  }
  // The same text through the export (it stops at a NUL), then a few events.
  const int32_t installed = kr_keymon_set_bindings(text.c_str());
  fuzz::require(installed >= 0 && static_cast<size_t>(installed) <= records, "the export installs what was parsed");
  if (size >= 3) {
    const TapEvent event{static_cast<uint32_t>(data[0] % 26), data[1], data[2] & 1,
                         static_cast<uint64_t>(data[2]) << 13};
    krKeyTapCallback(event);
  }
  int32_t entries[8];
  kr_keymon_drain(entries, 8);
  const int32_t code = kr_keymon_keycode(text.c_str());
  fuzz::require(code >= -1 && code <= 127, "a key code or -1");
  return 0;
}
