// The key monitor's exports. Until the monitor is built on the platform
// layer's event taps they answer as a monitor that cannot start: nothing is
// installed, no binding is kept, no key code is known.
#include "korvi_ax.h"

extern "C" {

KR_API bool kr_keymon_start(void) { return false; }
KR_API void kr_keymon_stop(void) {}
KR_API bool kr_keymon_running(void) { return false; }
KR_API void kr_keymon_set_capture(bool) {}
KR_API int32_t kr_keymon_drain(int32_t*, int32_t) { return 0; }
KR_API int32_t kr_keymon_set_bindings(const char*) { return 0; }
KR_API int32_t kr_keymon_keycode(const char*) { return -1; }

}  // extern "C"
