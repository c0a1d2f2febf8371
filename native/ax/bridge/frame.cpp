/*
 * Shared helpers for the accessibility bridge: finding the focused element and the frontmost
 * application, copying strings into buffers the caller owns, reading text attributes and spotting
 * password fields. Each platform call goes through platform(), which returns the simulated
 * desktop. The two trust exports run their bodies through guarded, so an exception comes back as
 * false instead of crossing the C boundary.
 */
#include "bridge/frame.h"

#include <algorithm>
#include <cstring>

#include "bridge/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {
constexpr float kFocusTimeoutSeconds = 2.0f;
constexpr float kLiveFrontmostTimeoutSeconds = 0.25f;
constexpr uint32_t kFrontWindowOptions = kWindowListOnScreenOnly | kWindowListExcludeDesktopElements;  // 17
}  // namespace

Element krFocusedElement() {
  Platform& p = platform();
  Element systemWide = p.systemWideElement();
  if (!systemWide) return {};
  // The time-out is set before the read so that an application that does not answer cannot hold
  // this call for longer than two seconds.
  p.setMessagingTimeout(systemWide, kFocusTimeoutSeconds);
  AttributeResult focused = p.copyAttribute(systemWide, "AXFocusedUIElement");
  if (!focused.ok()) return {};
  const Element* element = focused.value.as<Element>();
  // as<Element> gives null when the attribute holds some other kind of value. Both that case and
  // an empty element come back as an empty Element.
  return element && *element ? *element : Element{};
}

AppInfo krFrontmostAppInfo() {
  auto app = platform().frontmostApplication();
  if (!app) return {};
  return AppInfo{app->name.value_or(""), app->bundleId.value_or(""), app->pid};
}

// Accessibility is asked first, and only when the process is trusted. Its answer counts only with
// a pid of at least 1 that maps to a running application.
std::optional<RunningApplication> krLiveFrontmostApp() {
  Platform& p = platform();
  if (p.isProcessTrusted()) {
    Element systemWide = p.systemWideElement();
    if (systemWide) {
      p.setMessagingTimeout(systemWide, kLiveFrontmostTimeoutSeconds);
      AttributeResult focusedApp = p.copyAttribute(systemWide, "AXFocusedApplication");
      const Element* element = focusedApp.ok() ? focusedApp.value.as<Element>() : nullptr;
      if (element && *element) {
        auto pid = p.elementPid(*element);
        if (pid && *pid >= 1) {
          if (auto app = p.runningApplication(*pid)) return app;
        }
      }
    }
  }
  auto workspaceFront = p.frontmostApplication();
  // The workspace's answer is taken at once only while the main run loop runs. Otherwise the first
  // layer-0 window owned by a regular application wins, and the workspace's answer, possibly none,
  // is the last resort.
  if (p.mainRunLoopIsRunning() && workspaceFront) return workspaceFront;
  for (const WindowInfo& window : p.windowList(kFrontWindowOptions)) {
    if (window.layer != 0 || window.ownerPid < 1) continue;
    auto app = p.runningApplication(window.ownerPid);
    if (app && app->policy == ActivationPolicy::regular) return app;
  }
  return workspaceFront;
}

bool krWriteJSON(std::string_view document, char* buffer, int32_t capacity) {
  // The NUL needs one byte too. A 5-byte document fits a capacity of 6, but a capacity of 5
  // returns false and leaves the buffer untouched.
  if (buffer == nullptr || capacity <= 0 || document.size() >= static_cast<size_t>(capacity)) return false;
  std::memcpy(buffer, document.data(), document.size());
  buffer[document.size()] = '\0';
  return true;
}

void krWriteCString(std::string_view text, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  // Capacity 3 on "aé" (61 C3 A9) gives maxBytes 2. Byte 2 is the continuation A9, so the cut
  // steps back to 1 and only "a" is written before the NUL.
  size_t length = utf8CutAtCharacter(text, static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The arguments mean no indentation, non-ASCII written as raw UTF-8, and invalid UTF-8 replaced by
// U+FFFD instead of throwing.
std::string serialize(const Json& document) { return document.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::u16string> readText(const Element& element, std::string_view attribute) {
  AttributeResult read = platform().copyAttribute(element, attribute);
  if (!read.ok()) return std::nullopt;
  // text() accepts both a plain string and the text of an attributed string.
  if (const std::u16string* text = read.value.text()) return *text;
  return std::nullopt;
}

bool isSecureElement(const Element& element) {
  static constexpr std::u16string_view kSecure = u"Secure";
  // The match is a case-sensitive substring test, so "AXSecureTextField" in either the role or the
  // subrole is enough.
  for (const char* attribute : {"AXRole", "AXSubrole"}) {
    auto value = readText(element, attribute);
    if (value && value->find(kSecure) != std::u16string::npos) return true;
  }
  return false;
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

// guarded turns any exception into false.
KR_API bool kr_ax_trusted(void) {
  return guarded(false, [] { return platform().isProcessTrusted(); });
}

KR_API bool kr_ax_request(void) {
  return guarded(false, [] { return platform().requestTrust(true); });
}

}  // extern "C"
