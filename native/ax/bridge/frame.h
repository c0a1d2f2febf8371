#pragma once
// What every export shares: buffer writers, the focused element, the
// frontmost application, typed attribute reads, and the guard that keeps C++
// exceptions from crossing the C boundary.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/platform.h"

namespace korvi::ax {

using Json = nlohmann::json;

struct AppInfo {
  std::string name;      // "" when the application has none
  std::string bundleId;  // "" when it has none
  int32_t pid = 0;       // 0 when there is no frontmost application
};

// The focused element, through the system-wide element (2-second time-out).
Element krFocusedElement();
// The workspace's frontmost application; ("", "", 0) without one.
AppInfo krFrontmostAppInfo();
// The frontmost application as accessibility, then the workspace (while the
// main run loop runs), then the window list report it.
std::optional<RunningApplication> krLiveFrontmostApp();

// Writes the whole document and a NUL, or nothing (false) when it does not
// fit below capacity.
bool krWriteJSON(std::string_view document, char* buffer, int32_t capacity);
// Writes as much of the text as fits before the NUL, cut at a character
// boundary. The caller has checked the buffer (bufferUsable).
void krWriteCString(std::string_view text, char* buffer, int32_t capacity);
// A buffer the text-writing exports may write to: not null, capacity >= 2.
inline bool bufferUsable(const char* buffer, int32_t capacity) { return buffer != nullptr && capacity >= 2; }

// Compact JSON, UTF-8, "/" left unescaped.
std::string serialize(const Json& document);

// The attribute's text: a string, or the characters of an attributed string.
std::optional<std::u16string> readText(const Element& element, std::string_view attribute);
// Role or subrole contains "Secure": the element is a password field.
bool isSecureElement(const Element& element);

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
