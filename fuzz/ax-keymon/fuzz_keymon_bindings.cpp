// Random binding texts and key names: every binding kept is within its
// ranges, no more bindings than records come out, and the tap callback and
// the key-code lookup accept whatever the text installed or names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keymon/keymon.h"
#include "korvi_ax.h"

using namespace korvi::ax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto bindings = krParseBindings(text);
  size_t records = 1;
  for (char c : text) records += c == ';';
  if (bindings.size() > records) std::abort();
  for (const KRKeyBinding& b : bindings) {
    if (b.id < 1 || b.id > 8388606 || b.keyCode < 0 || b.keyCode > 255 || b.mods > 15) std::abort();
    if (b.isModifier && (b.mods != 0 || !krIsModifierKeyCode(b.keyCode))) std::abort();
  }
  // The same text through the export (it stops at a NUL), then a few events.
  const int32_t installed = kr_keymon_set_bindings(text.c_str());
  if (installed < 0 || static_cast<size_t>(installed) > records) std::abort();
  if (size >= 3) {
    const TapEvent event{static_cast<uint32_t>(data[0] % 26), data[1], data[2] & 1,
                         static_cast<uint64_t>(data[2]) << 13};
    krKeyTapCallback(event);
  }
  int32_t entries[8];
  kr_keymon_drain(entries, 8);
  const int32_t code = kr_keymon_keycode(text.c_str());
  if (code < -1 || code > 127) std::abort();
  return 0;
}
