/*
 * AxSession wraps every platform accessibility read and write. It records the pid of an element
 * whose request failed with cannotComplete, and later requests to that pid in the same session
 * return that error without reaching the platform. The focus and frontmost lookups run through a
 * session with messaging time-outs set on the system-wide element. The buffer writers copy results
 * into caller buffers with a NUL, and readText and the secure-role test build on session reads.
 * The C exports at the end run inside guarded, so an exception becomes false.
 */
#include "export_frame/export_frame.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {
constexpr float kFocusTimeoutSeconds = 2.0f;
constexpr float kLiveFrontmostTimeoutSeconds = 0.25f;
constexpr uint32_t kFrontWindowOptions = kWindowListOnScreenOnly | kWindowListExcludeDesktopElements;  // 17
}  // namespace

AxSession::AxSession() : platform_(korvi::ax::platform()) {}

bool AxSession::silent(const Element& element) {
  // Compares the element's pid, possibly empty, with each recorded one, so all elements without a
  // pid share one entry.
  if (silent_.empty()) return false;
  return std::find(silent_.begin(), silent_.end(), platform_.elementPid(element)) != silent_.end();
}

void AxSession::note(const Element& element, AxError error) {
  // Only cannotComplete marks the process; any other error leaves later requests going through.
  if (error == AxError::cannotComplete) silent_.push_back(platform_.elementPid(element));
}

AttributeResult AxSession::copyAttribute(const Element& element, std::string_view name) {
  // The short-circuit answer has the same error as a real time-out, so callers handle both alike.
  if (silent(element)) return {AxError::cannotComplete, Value()};
  AttributeResult answer = platform_.copyAttribute(element, name);
  note(element, answer.error);
  return answer;
}

AttributeResult AxSession::copyParameterizedAttribute(const Element& element, std::string_view name,
                                                      const Value& parameter) {
  if (silent(element)) return {AxError::cannotComplete, Value()};
  AttributeResult answer = platform_.copyParameterizedAttribute(element, name, parameter);
  note(element, answer.error);
  return answer;
}

AxError AxSession::setAttribute(const Element& element, std::string_view name, const Value& value) {
  if (silent(element)) return AxError::cannotComplete;
  const AxError error = platform_.setAttribute(element, name, value);
  note(element, error);
  return error;
}

AxError AxSession::setMessagingTimeout(const Element& element, float seconds) {
  // Passed straight through: neither filtered by silent nor recorded by note.
  return platform_.setMessagingTimeout(element, seconds);
}

bool AxSession::gaveUpOn(const Element& element) { return silent(element); }

Element krFocusedElement(AxSession& ax) {
  Platform& p = ax.platform();
  Element systemWide = p.systemWideElement();
  if (!systemWide) return {};
  // Set before the read, so the AXFocusedUIElement read waits at most this long for an application
  // that does not answer.
  ax.setMessagingTimeout(systemWide, kFocusTimeoutSeconds);
  AttributeResult focused = ax.copyAttribute(systemWide, "AXFocusedUIElement");
  if (!focused.ok()) return {};
  const Element* element = focused.value.as<Element>();
  // A null element in the answer becomes an empty Element, the same result as a failed read.
  return element && *element ? *element : Element{};
}

AppInfo krFrontmostAppInfo() {
  auto app = platform().frontmostApplication();
  if (!app) return {};
  // A missing name or bundle id becomes an empty string.
  return AppInfo{app->name.value_or(""), app->bundleId.value_or(""), app->pid};
}

std::optional<RunningApplication> krLiveFrontmostApp(AxSession& ax) {
  Platform& p = ax.platform();
  // Accessibility is asked only when the process is trusted; any failure along this path falls
  // through to the workspace answer.
  if (p.isProcessTrusted()) {
    Element systemWide = p.systemWideElement();
    if (systemWide) {
      ax.setMessagingTimeout(systemWide, kLiveFrontmostTimeoutSeconds);
      AttributeResult focusedApp = ax.copyAttribute(systemWide, "AXFocusedApplication");
      const Element* element = focusedApp.ok() ? focusedApp.value.as<Element>() : nullptr;
      if (element && *element) {
        auto pid = p.elementPid(*element);
        // Pids below 1 are not looked up.
        if (pid && *pid >= 1) {
          if (auto app = p.runningApplication(*pid)) return app;
        }
      }
    }
  }
  auto workspaceFront = p.frontmostApplication();
  // The workspace answer is returned at once only while the main run loop runs; otherwise the
  // on-screen window list is scanned first.
  if (p.mainRunLoopIsRunning() && workspaceFront) return workspaceFront;
  for (const WindowInfo& window : p.windowList(kFrontWindowOptions)) {
    // Only layer-0 windows with an owner pid of at least 1 count. The first whose owner has
    // regular activation policy wins, so the list's order decides which.
    if (window.layer != 0 || window.ownerPid < 1) continue;
    auto app = p.runningApplication(window.ownerPid);
    if (app && app->policy == ActivationPolicy::regular) return app;
  }
  // With no match, the workspace answer stands, even when it is empty.
  return workspaceFront;
}

bool krWriteJSON(std::string_view document, char* buffer, int32_t capacity) {
  // The document and its NUL must both fit: a 10-byte document needs capacity 11, and capacity 10
  // fails with nothing written.
  if (buffer == nullptr || capacity <= 0 || document.size() >= static_cast<size_t>(capacity)) return false;
  std::memcpy(buffer, document.data(), document.size());
  buffer[document.size()] = '\0';
  return true;
}

bool krWriteCString(std::string_view text, char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return false;
  // At most capacity - 1 bytes, ending on a character boundary; e.g. capacity 4 before a 4-byte
  // character gives 0.
  const size_t length = utf8CutAtCharacter(text, static_cast<size_t>(capacity) - 1);
  // Zero bytes means the text is empty or its first character does not fit; the buffer is left
  // untouched.
  if (length == 0) return false;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return true;
}

std::optional<std::u16string> readText(AxSession& ax, const Element& element, std::string_view attribute) {
  AttributeResult read = ax.copyAttribute(element, attribute);
  if (!read.ok()) return std::nullopt;
  // Any other value type, such as a number, gives no text.
  if (const std::u16string* text = read.value.text()) return *text;
  return std::nullopt;
}

bool isSecureRole(std::u16string_view role, std::u16string_view subrole) {
  static constexpr std::u16string_view kSecure = u"Secure";
  // A case-sensitive substring test on either string; an empty role and subrole give false.
  return role.find(kSecure) != std::u16string_view::npos || subrole.find(kSecure) != std::u16string_view::npos;
}

bool isSecureElement(AxSession& ax, const Element& element) {
  // A failed read counts as empty text, so an element whose role and subrole cannot be read is not
  // treated as secure.
  return isSecureRole(readText(ax, element, "AXRole").value_or(u""), readText(ax, element, "AXSubrole").value_or(u""));
}

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_ax_trusted(void) {
  // An exception from the platform reports false, the same as an untrusted process.
  return guarded(false, [] { return platform().isProcessTrusted(); });
}

KR_API bool kr_ax_request(void) {
  return guarded(false, [] { return platform().requestTrust(true); });
}

}  // extern "C"
