#pragma once
// The accessibility half of the desktop backend: elements and the attribute
// vocabulary of the library answered from AT-SPI2.
//
// Every range that crosses here is converted between the library's UTF-16
// code units and AT-SPI's code points through the element's current value.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/x11/atspi_worker.h"

namespace korvi::ax::x11 {

// What the accessibility side needs from the window system.
struct WorkspaceHooks {
  std::function<std::optional<int32_t>()> frontmostPid;
  std::function<bool(int32_t)> activate;
};

class AtspiAccess {
 public:
  // Null when the accessibility bus does not answer.
  static std::unique_ptr<AtspiAccess> open(WorkspaceHooks hooks);
  ~AtspiAccess();

  Element systemWideElement();
  Element applicationElement(int32_t pid);
  AxError setMessagingTimeout(const Element& element, float seconds);
  std::optional<int32_t> elementPid(const Element& element);
  AttributeResult copyAttribute(const Element& element, std::string_view name);
  AttributeResult copyParameterizedAttribute(const Element& element, std::string_view name, const Value& parameter);
  AxError setAttribute(const Element& element, std::string_view name, const Value& value);
  // The pid of the application whose window is active on the accessibility
  // bus (the last fallback for the frontmost application), or none.
  std::optional<int32_t> activeApplicationPid();
  // Asks the session to switch accessibility on (org.a11y.Status IsEnabled
  // and ScreenReaderEnabled), so toolkits that wait for it (Qt) expose their
  // applications. Never waits for the answer.
  void requestEnabled();

  struct Impl;

 private:
  explicit AtspiAccess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvi::ax::x11
