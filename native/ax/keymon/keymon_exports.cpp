// The key monitor's exports. Every one may be called from any thread; none
// lets an exception cross the C boundary.
#include <cstring>

#include "export_frame/export_frame.h"
#include "text/text.h"
#include "keymon/keymon.h"
#include "korvi_ax.h"

using namespace korvi::ax;

extern "C" {

// Returns true at once when a tap already runs. Otherwise it waits up to two seconds for the
// monitor thread, so false may mean the thread is still starting.
KR_API bool kr_keymon_start(void) { return guarded(false, [] { return startKeyMonitor(); }); }

KR_API void kr_keymon_stop(void) {
  guardedVoid([] { stopKeyMonitor(); });
}

KR_API bool kr_keymon_running(void) { return guarded(false, [] { return isKeyMonitorRunning(); }); }

KR_API void kr_keymon_set_capture(bool enabled) {
  guardedVoid([&] { setKeyCapture(enabled); });
}

// Entries come out oldest first, each kind + value * 256; binding 5 going down reads 1281.
KR_API int32_t kr_keymon_drain(int32_t* buffer, int32_t capacity) {
  return guarded(int32_t{0}, [&] { return drainKeyEvents(buffer, capacity); });
}

KR_API int32_t kr_keymon_set_bindings(const char* bindings) {
  return guarded(int32_t{0}, [&] {
    std::vector<KRKeyBinding> list;
    // A null string installs an empty list, which clears every binding and any held chord or
    // modifier binding.
    if (bindings != nullptr) list = parseBindings(std::string_view(bindings, std::strlen(bindings)));
    const auto installed = static_cast<int32_t>(list.size());
    installBindings(std::move(list));
    return installed;
  });
}

KR_API int32_t kr_keymon_keycode(const char* key) {
  return guarded(int32_t{-1}, [&] {
    // A null key gives -1, the same as a key with no code.
    if (key == nullptr) return int32_t{-1};
    return keyCodeOf(decodeInput(key));
  });
}

}  // extern "C"
