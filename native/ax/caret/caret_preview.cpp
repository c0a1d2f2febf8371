// The caret preview: the focused text element of another application around
// the user's caret (geometry, caret, style, emptiness), or why it is missing.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

#include "bridge/text.h"
#include "caret/caret.h"

namespace korvi::ax {

namespace {

constexpr float kPreviewTimeoutSeconds = 0.25f;
constexpr int kMaxAncestors = 12;

// Processes whose accessibility switch was attempted: only grows, so no
// process is ever switched twice. The host calls the preview from one thread.
std::unordered_set<int32_t>& kcpEnabledPids() {
  static std::unordered_set<int32_t> pids;
  return pids;
}

const std::set<std::string, std::less<>>& kcpChromiumBrowsers() {
  static const std::set<std::string, std::less<>> browsers{
      "com.google.Chrome",        "com.google.Chrome.beta", "com.google.Chrome.dev",
      "com.google.Chrome.canary", "org.chromium.Chromium",  "com.brave.Browser",
      "com.microsoft.edgemac",    "com.vivaldi.Vivaldi",    "company.thebrowser.Browser",
      "com.operasoftware.Opera"};
  return browsers;
}

const std::set<std::u16string, std::less<>>& kcpTextRoles() {
  static const std::set<std::u16string, std::less<>> roles{u"AXTextArea", u"AXTextField", u"AXComboBox",
                                                           u"AXSearchField", u"AXWebArea"};
  return roles;
}

std::string bundleIdOf(int32_t pid) {
  auto app = platform().runningApplication(pid);
  return app && app->bundleId ? *app->bundleId : std::string();
}

// The element a read answered, if it is one.
Element elementFrom(const AttributeResult& answer) {
  const Element* element = answer.ok() ? answer.value.as<Element>() : nullptr;
  return element && *element ? *element : Element{};
}

Element focusedElementOf(const Element& owner) {
  if (!owner) return {};
  platform().setMessagingTimeout(owner, kPreviewTimeoutSeconds);
  return elementFrom(platform().copyAttribute(owner, "AXFocusedUIElement"));
}

void kcpEnableAccessibility(int32_t pid, const std::string& bundleId, Json& document) {
  if (pid < 1 || kcpEnabledPids().count(pid)) return;
  kcpEnabledPids().insert(pid);
  Platform& p = platform();
  Element app = p.applicationElement(pid);
  p.setMessagingTimeout(app, kPreviewTimeoutSeconds);
  if (p.setAttribute(app, "AXManualAccessibility", Value(true)) == AxError::success) {
    document["enabled"] = "manual";
    return;
  }
  document["enabled"] = "none";
  if (kcpChromiumBrowsers().count(bundleId)) {
    p.setAttribute(app, "AXEnhancedUserInterface", Value(true));  // outcome not known to the caller either way
    document["enabled"] = "enhanced";
  }
}

// Standard rectangle intersection; an empty result has no area.
Rect intersection(const Rect& a, const Rect& b) {
  const double x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  const double x2 = std::min(a.x + a.width, b.x + b.width), y2 = std::min(a.y + a.height, b.y + b.height);
  if (!(x2 > x1) || !(y2 > y1)) return Rect{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0};
  return Rect{x1, y1, x2 - x1, y2 - y1};
}

bool hasArea(const Rect& r) { return std::isfinite(r.x) && std::isfinite(r.y) && r.width > 0 && r.height > 0; }

void addGeometry(const Element& element, Json& document) {
  Platform& p = platform();
  std::optional<Rect> field = kcpFrame(element);
  std::optional<Rect> visible = field;
  std::optional<Rect> window;
  bool windowFound = false;
  Element current = element;
  for (int examined = 0; examined < kMaxAncestors; ++examined) {
    Element parent = elementFrom(p.copyAttribute(current, "AXParent"));
    if (!parent) break;
    p.setMessagingTimeout(parent, kPreviewTimeoutSeconds);
    const std::u16string role = kcpString(parent, "AXRole");
    if (role == u"AXWindow") {
      window = kcpFrame(parent);
      windowFound = window.has_value();
      break;
    }
    if (role == u"AXScrollArea") {
      if (auto frame = kcpFrame(parent)) visible = visible ? intersection(*visible, *frame) : *frame;
    }
    current = parent;
  }
  if (!windowFound) {
    Element own = elementFrom(p.copyAttribute(element, "AXWindow"));
    if (own) {
      p.setMessagingTimeout(own, kPreviewTimeoutSeconds);
      window = kcpFrame(own);
    }
  }
  if (window && visible) visible = intersection(*visible, *window);
  if (visible && !hasArea(*visible)) visible.reset();
  document["field"] = kcpJSONRect(field);
  document["visible"] = kcpJSONRect(visible);
  document["window"] = kcpJSONRect(window);
}

bool kcpProbe(const Element& element, Json& document) {
  Platform& p = platform();
  p.setMessagingTimeout(element, kPreviewTimeoutSeconds);
  const int32_t pid = p.elementPid(element).value_or(0);
  const std::u16string role = kcpString(element, "AXRole");
  const std::u16string subrole = kcpString(element, "AXSubrole");
  document["pid"] = pid;
  document["bundleId"] = bundleIdOf(pid);
  document["role"] = toUtf8(role);
  document["subrole"] = toUtf8(subrole);

  // Nothing else is read from a password field.
  if (role.find(u"Secure") != std::u16string::npos || subrole.find(u"Secure") != std::u16string::npos) {
    document["secure"] = true;
    document["reason"] = "secure";
    return false;
  }
  document["secure"] = false;

  addGeometry(element, document);

  bool editable = kcpTextRoles().count(role) > 0;
  if (!editable) {
    AttributeResult ancestor = p.copyAttribute(element, "AXEditableAncestor");
    editable = ancestor.ok() && ancestor.value.kind() != ValueKind::none;
  }
  document["editable"] = editable;

  const bool empty = isBlankAfterTrim(kcpString(element, "AXValue"));
  document["empty"] = empty;
  if (empty) document["placeholder"] = !isBlankAfterTrim(kcpString(element, "AXPlaceholderValue"));

  AttributeResult rangeRead = p.copyAttribute(element, "AXSelectedTextRange");
  const Range* range = rangeRead.ok() ? rangeRead.value.as<Range>() : nullptr;
  if (!range || range->location < 0) {
    document["reason"] = "no-range";
    document["style"] = kcpStyle(element, 0, -1);
    return false;
  }
  const int64_t location = range->location, length = range->length;
  AttributeResult count = p.copyAttribute(element, "AXNumberOfCharacters");
  const Number* number = count.ok() ? count.value.as<Number>() : nullptr;
  const int64_t total = number ? integerValue(*number).value_or(-1) : -1;
  document["hasSelection"] = length > 0;
  document["location"] = location;
  document["total"] = total;
  document["style"] = kcpStyle(element, location, total);

  if (!kcpCaretSearch(element, location, length, total, document)) {
    document["reason"] = "no-caret-rect";
    return false;
  }
  document["ok"] = true;
  return true;
}

// The document, or an empty string when it does not fit.
void writePreview(const Json& document, char* buffer, int32_t capacity) {
  if (!krWriteJSON(serialize(document), buffer, capacity)) buffer[0] = '\0';
}

}  // namespace

bool kcpRun(char* buffer, int32_t capacity, int32_t pid) {
  if (buffer == nullptr || capacity <= 1) return false;
  Platform& p = platform();
  Json document{{"ok", false}};
  if (!p.isProcessTrusted()) {
    document["reason"] = "untrusted";
    writePreview(document, buffer, capacity);
    return false;
  }
  Element focused;
  if (pid < 1) {
    auto front = p.frontmostApplication();
    if (front) {
      const std::string bundleId = front->bundleId.value_or("");
      document["front"] = bundleId;
      kcpEnableAccessibility(front->pid, bundleId, document);
    }
    focused = focusedElementOf(p.systemWideElement());
    if (!focused && front) focused = focusedElementOf(p.applicationElement(front->pid));
  } else {
    kcpEnableAccessibility(pid, bundleIdOf(pid), document);
    focused = focusedElementOf(p.applicationElement(pid));
  }
  if (!focused) {
    document["reason"] = "no-focus";
    writePreview(document, buffer, capacity);
    return false;
  }
  const bool ok = kcpProbe(focused, document);
  writePreview(document, buffer, capacity);
  return ok;
}

}  // namespace korvi::ax
