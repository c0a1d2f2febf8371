// The caret preview: the focused text element of another application around
// the user's caret (geometry, caret, style, emptiness), or why it is missing.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

#include "text/text.h"
#include "caret/caret.h"

namespace korvi::ax {

namespace {

constexpr float kPreviewTimeoutSeconds = 0.25f;
constexpr int kMaxAncestors = 12;

// Processes whose accessibility switch was attempted: only grows (until the
// desktop is replaced), so no process is ever switched twice. The host calls
// the preview from one thread.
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

Element focusedElementOf(AxSession& ax, const Element& owner) {
  if (!owner) return {};
  ax.setMessagingTimeout(owner, kPreviewTimeoutSeconds);
  return elementFrom(ax.copyAttribute(owner, "AXFocusedUIElement"));
}

void kcpEnableAccessibility(AxSession& ax, int32_t pid, const std::string& bundleId, Json& document) {
  if (pid < 1 || kcpEnabledPids().count(pid)) return;
  kcpEnabledPids().insert(pid);
  Element app = ax.platform().applicationElement(pid);
  ax.setMessagingTimeout(app, kPreviewTimeoutSeconds);
  if (ax.setAttribute(app, "AXManualAccessibility", Value(true)) == AxError::success) {
    document["enabled"] = "manual";
    return;
  }
  document["enabled"] = "none";
  if (kcpChromiumBrowsers().count(bundleId)) {
    ax.setAttribute(app, "AXEnhancedUserInterface", Value(true));  // outcome not known to the caller either way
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

// Finite, with a width and a height: an intersection of huge frames may
// overflow, and then counts as no rectangle.
bool hasArea(const Rect& r) { return isFinite(r) && r.width > 0 && r.height > 0; }

void addGeometry(AxSession& ax, const Element& element, Json& document) {
  std::optional<Rect> field = kcpFrame(ax, element);
  std::optional<Rect> visible = field;
  std::optional<Rect> window;
  bool windowFound = false;
  Element current = element;
  for (int examined = 0; examined < kMaxAncestors; ++examined) {
    Element parent = elementFrom(ax.copyAttribute(current, "AXParent"));
    if (!parent) break;
    ax.setMessagingTimeout(parent, kPreviewTimeoutSeconds);
    const std::u16string role = kcpString(ax, parent, "AXRole");
    if (role == u"AXWindow") {
      window = kcpFrame(ax, parent);
      windowFound = window.has_value();
      break;
    }
    if (role == u"AXScrollArea") {
      if (auto frame = kcpFrame(ax, parent)) visible = visible ? intersection(*visible, *frame) : *frame;
    }
    current = parent;
  }
  if (!windowFound) {
    Element own = elementFrom(ax.copyAttribute(element, "AXWindow"));
    if (own) {
      ax.setMessagingTimeout(own, kPreviewTimeoutSeconds);
      window = kcpFrame(ax, own);
    }
  }
  if (window && visible) visible = intersection(*visible, *window);
  if (visible && !hasArea(*visible)) visible.reset();
  document["field"] = kcpJSONRect(field);
  document["visible"] = kcpJSONRect(visible);
  document["window"] = kcpJSONRect(window);
}

// The application stopped answering: the probe ends, whatever it has read.
bool noAnswer(Json& document) {
  document["reason"] = "no-answer";
  return false;
}

bool kcpProbe(AxSession& ax, const Element& element, Json& document) {
  Platform& p = ax.platform();
  ax.setMessagingTimeout(element, kPreviewTimeoutSeconds);
  const int32_t pid = p.elementPid(element).value_or(0);
  const std::u16string role = kcpString(ax, element, "AXRole");
  const std::u16string subrole = kcpString(ax, element, "AXSubrole");
  document["pid"] = pid;
  document["bundleId"] = bundleIdOf(pid);
  document["role"] = toUtf8(role);
  document["subrole"] = toUtf8(subrole);
  if (ax.gaveUpOn(element)) return noAnswer(document);

  // Nothing else is read from a password field.
  if (isSecureRole(role, subrole)) {
    document["secure"] = true;
    document["reason"] = "secure";
    return false;
  }
  document["secure"] = false;

  addGeometry(ax, element, document);
  if (ax.gaveUpOn(element)) return noAnswer(document);

  bool editable = kcpTextRoles().count(role) > 0;
  if (!editable) {
    AttributeResult ancestor = ax.copyAttribute(element, "AXEditableAncestor");
    editable = ancestor.ok() && ancestor.value.kind() != ValueKind::none;
  }
  document["editable"] = editable;

  const bool empty = isBlankAfterTrim(kcpString(ax, element, "AXValue"));
  document["empty"] = empty;
  if (empty) document["placeholder"] = !isBlankAfterTrim(kcpString(ax, element, "AXPlaceholderValue"));

  AttributeResult rangeRead = ax.copyAttribute(element, "AXSelectedTextRange");
  const Range* range = rangeRead.ok() ? rangeRead.value.as<Range>() : nullptr;
  if (ax.gaveUpOn(element)) return noAnswer(document);
  if (!range || range->location < 0) {
    document["reason"] = "no-range";
    document["style"] = kcpStyle(ax, element, 0, -1);
    return false;
  }
  const int64_t location = range->location, length = range->length;
  AttributeResult count = ax.copyAttribute(element, "AXNumberOfCharacters");
  const Number* number = count.ok() ? count.value.as<Number>() : nullptr;
  const int64_t total = number ? integerValue(*number).value_or(-1) : -1;
  document["hasSelection"] = length > 0;
  document["location"] = location;
  document["total"] = total;
  document["style"] = kcpStyle(ax, element, location, total);
  if (ax.gaveUpOn(element)) return noAnswer(document);

  const bool found = searchCaret(ax, element, location, length, total, document);
  if (ax.gaveUpOn(element)) return noAnswer(document);
  if (!found) {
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

void forgetEnabledPids() { kcpEnabledPids().clear(); }

bool kcpRun(char* buffer, int32_t capacity, int32_t pid) {
  if (buffer == nullptr || capacity <= 1) return false;
  Platform& p = platform();
  AxSession ax;
  Json document{{"ok", false}};
  if (!p.isProcessTrusted()) {
    document["reason"] = "untrusted";
    writePreview(document, buffer, capacity);
    return false;
  }
  Element focused;
  Element owner;  // the application asked for its focused element, if any
  if (pid < 1) {
    auto front = p.frontmostApplication();
    if (front) {
      const std::string bundleId = front->bundleId.value_or("");
      document["front"] = bundleId;
      kcpEnableAccessibility(ax, front->pid, bundleId, document);
    }
    focused = focusedElementOf(ax, p.systemWideElement());
    if (!focused && front) focused = focusedElementOf(ax, owner = p.applicationElement(front->pid));
  } else {
    kcpEnableAccessibility(ax, pid, bundleIdOf(pid), document);
    focused = focusedElementOf(ax, owner = p.applicationElement(pid));
  }
  if (!focused) {
    // No focus, or an application that did not answer the question.
    document["reason"] = owner && ax.gaveUpOn(owner) ? "no-answer" : "no-focus";
    writePreview(document, buffer, capacity);
    return false;
  }
  const bool ok = kcpProbe(ax, focused, document);
  writePreview(document, buffer, capacity);
  return ok;
}

}  // namespace korvi::ax
