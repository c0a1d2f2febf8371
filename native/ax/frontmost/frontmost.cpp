// The frontmost application by bundle identifier or name, and activation.
#include "export_frame/export_frame.h"
#include "text/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {

// Bounds how long the AXFrontmost write may wait for the target application.
constexpr float kActivateTimeoutSeconds = 0.5f;

// Shared body of the two name exports: field picks which optional string of the live frontmost
// application is written.
template <class Field>
bool writeFrontmost(char* buffer, int32_t capacity, Field field) {
  if (!bufferUsable(buffer, capacity)) return false;
  buffer[0] = '\0';  // every later failure leaves ""
  AxSession ax;
  auto app = krLiveFrontmostApp(ax);
  if (!app) return false;
  // Refers to the chosen member of app, which stays alive until the write ends.
  const std::optional<std::string>& text = field(*app);
  if (!text || text->empty()) return false;
  // A cut that leaves nothing is no answer.
  return krWriteCString(*text, buffer, capacity);
}

}  // namespace

bool activateBundle(const char* bundleId) {
  if (bundleId == nullptr) return false;
  std::string id = toUtf8(decodeInput(bundleId));
  if (id.empty()) return false;
  Platform& p = platform();
  std::optional<RunningApplication> target;
  // The first instance with this bundle id that is not terminated is chosen, so the list's order
  // decides which.
  for (const RunningApplication& app : p.runningApplications(id)) {
    if (!app.terminated) {
      target = app;
      break;
    }
  }
  if (!target) return false;
  const bool activated = p.activateApplication(target->pid);
  // Without trust, the workspace activation result is the whole answer.
  if (!p.isProcessTrusted()) return activated;
  Element appElement = p.applicationElement(target->pid);
  if (!appElement) return activated;
  AxSession ax;
  ax.setMessagingTimeout(appElement, kActivateTimeoutSeconds);
  const bool raised = ax.setAttribute(appElement, "AXFrontmost", Value(true)) == AxError::success;
  // Success on either path counts; AXFrontmost is set even when activation has already succeeded.
  return raised || activated;
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_frontmost_bundle_id(char* buffer, int32_t capacity) {
  return guarded(false, [&] {
    return writeFrontmost(buffer, capacity, [](const RunningApplication& a) -> const auto& { return a.bundleId; });
  });
}

KR_API bool kr_frontmost_app_name(char* buffer, int32_t capacity) {
  return guarded(false, [&] {
    return writeFrontmost(buffer, capacity, [](const RunningApplication& a) -> const auto& { return a.name; });
  });
}

KR_API bool kr_activate_bundle(const char* bundle_id) {
  return guarded(false, [&] { return activateBundle(bundle_id); });
}

}  // extern "C"
