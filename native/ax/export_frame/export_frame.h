#pragma once
// What every export shares: buffer writers, the focused element, the
// frontmost application, typed attribute reads, and the guard that keeps C++
// exceptions from crossing the C boundary.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "text/text.h"

namespace korvi::ax {

using Json = nlohmann::json;

struct AppInfo {
  std::string name;      // "" when the application has none
  std::string bundleId;  // "" when it has none
  int32_t pid = 0;       // 0 when there is no frontmost application
};

// The accessibility requests of one export call. Once an application has
// failed a request with "cannot complete" (it did not answer within its
// messaging time-out), every later request of the call to that application's
// elements fails the same way at once: a hung application costs one time-out
// per call, not one per fallback.
class AxSession {
 public:
  AxSession();
  Platform& platform() const { return platform_; }
  AttributeResult copyAttribute(const Element& element, std::string_view name);
  AttributeResult copyParameterizedAttribute(const Element& element, std::string_view name, const Value& parameter);
  AxError setAttribute(const Element& element, std::string_view name, const Value& value);
  AxError setMessagingTimeout(const Element& element, float seconds);
  // The element's application stopped answering during this call.
  bool gaveUpOn(const Element& element);

 private:
  bool silent(const Element& element);
  void note(const Element& element, AxError error);

  Platform& platform_;
  // Processes that did not answer; none stands for elements without one.
  std::vector<std::optional<int32_t>> silent_;
};

// The focused element, through the system-wide element (2-second time-out,
// which the platform applies to every element without one of its own).
Element krFocusedElement(AxSession& ax);
// The workspace's frontmost application; ("", "", 0) without one.
AppInfo krFrontmostAppInfo();
// The frontmost application as accessibility, then the workspace (while the
// main run loop runs), then the window list report it.
std::optional<RunningApplication> krLiveFrontmostApp(AxSession& ax);

// Writes the whole document and a NUL, or nothing (false) when it does not
// fit below capacity.
bool krWriteJSON(std::string_view document, char* buffer, int32_t capacity);
// Writes as much of the text as fits before the NUL, cut at a character
// boundary. When nothing fits (a capacity of 2 to 4 before a 4-byte
// character) nothing is written and the result is false. The caller has
// checked the buffer (bufferUsable).
bool krWriteCString(std::string_view text, char* buffer, int32_t capacity);
// A buffer the text-writing exports may write to: not null, capacity >= 2.
inline bool bufferUsable(const char* buffer, int32_t capacity) { return buffer != nullptr && capacity >= 2; }

// The attribute's text: a string, or the characters of an attributed string.
std::optional<std::u16string> readText(AxSession& ax, const Element& element, std::string_view attribute);
// Role or subrole contains "Secure": the element is a password field. The
// one test of every export that reads text.
bool isSecureRole(std::u16string_view role, std::u16string_view subrole);
// The element's role and subrole (read as text) pass isSecureRole.
bool isSecureElement(AxSession& ax, const Element& element);

// Runs an export's body; any exception becomes the export's failure value.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}
template <class F>
void guardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace korvi::ax
