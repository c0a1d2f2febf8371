// The krsim_ test-support exports over the simulated desktop.
#include <cstring>
#include <limits>

#include "export_frame/export_frame.h"
#include "pasteboard/pasteboard.h"
#include "platform/sim/sim_desktop.h"
#include "caret/caret.h"
#include "korvi_ax_sim.h"

using namespace korvi::ax;

namespace {

constexpr auto kInjectWait = std::chrono::milliseconds(2000);

// A new desktop: nothing the library kept about the previous one stays (the
// held pasteboard snapshot and the library's change count, the processes
// whose accessibility was switched on).
bool forgetPreviousDesktop(bool loaded) {
  if (loaded) {
    forgetPasteboardState();
    forgetEnabledPids();
  }
  return loaded;
}

// Length of the text; the text and its NUL only when they fit.
int32_t writeWhole(const std::string& text, char* buffer, int32_t capacity) {
  if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
  krWriteJSON(text, buffer, capacity);
  return static_cast<int32_t>(text.size());
}

}  // namespace

extern "C" {

KR_API bool krsim_load(const char* fixture_json) {
  return guarded(false, [&] {
    std::string error;
    if (fixture_json == nullptr) {
      sim::simDesktop().setLastError("no fixture");
      return false;
    }
    return forgetPreviousDesktop(sim::simDesktop().load(fixture_json, error));
  });
}

KR_API bool krsim_load_file(const char* path) {
  return guarded(false, [&] {
    std::string error;
    if (path == nullptr) {
      sim::simDesktop().setLastError("no fixture path");
      return false;
    }
    return forgetPreviousDesktop(sim::simDesktop().loadFile(path, error));
  });
}

KR_API bool krsim_set_pasteboard(const char* items_json) {
  return guarded(false, [&] {
    std::string error;
    if (items_json == nullptr) {
      sim::simDesktop().setLastError("no pasteboard items");
      return false;
    }
    return sim::simDesktop().setPasteboard(items_json, error);
  });
}

KR_API void krsim_set_trusted(bool trusted) {
  guardedVoid([&] { sim::simDesktop().setTrusted(trusted); });
}

KR_API int32_t krsim_inject_event(int32_t type, int32_t key_code, int64_t flags, bool autorepeat) {
  return guarded(int32_t{-1}, [&] {
    TapEvent event{static_cast<uint32_t>(type), key_code, autorepeat ? 1 : 0, static_cast<uint64_t>(flags)};
    return sim::simDesktop().injectEvent(event, kInjectWait);
  });
}

KR_API int32_t krsim_report_tap_disabled(bool by_timeout) {
  return guarded(int32_t{-1}, [&] { return sim::simDesktop().reportTapDisabled(by_timeout, kInjectWait); });
}

KR_API int32_t krsim_dump(char* buffer, int32_t capacity) {
  return guarded(int32_t{-1}, [&] { return writeWhole(sim::simDesktop().dump(), buffer, capacity); });
}

KR_API int32_t krsim_last_error(char* buffer, int32_t capacity) {
  return guarded(int32_t{-1}, [&] { return writeWhole(sim::simDesktop().lastError(), buffer, capacity); });
}

}  // extern "C"
