// The caret and focus exports: caret bounds, the focused field, the text
// before the caret, the focus context and the caret preview.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/graphemes.h"
#include "text/text.h"
#include "caret/caret.h"
#include "korvi_ax.h"

namespace korvi::ax {

namespace {

constexpr size_t kCaretBoundsLimit = 65535;
constexpr int32_t kFocusContextMinCapacity = 17;
constexpr float kFocusContextTimeoutSeconds = 0.3f;
constexpr int64_t kTitleCharacters = 160;

std::optional<Range> rangeOf(const AttributeResult& answer) {
  const Range* range = answer.ok() ? answer.value.as<Range>() : nullptr;
  return range ? std::optional<Range>(*range) : std::nullopt;
}

// The attribute when it is a plain string, else "".
std::u16string stringAttribute(AxSession& ax, const Element& element, std::string_view attribute) {
  AttributeResult answer = ax.copyAttribute(element, attribute);
  const std::u16string* text = answer.ok() ? answer.value.as<std::u16string>() : nullptr;
  return text ? *text : std::u16string();
}

// ---- Caret bounds ------------------------------------------------------------------

// x, y and width finite, height finite and above 0 (a 0-wide caret counts).
std::optional<Rect> usableBounds(const AttributeResult& answer) {
  auto r = kcpRect(answer);
  if (!r || !(r->height > 0)) return std::nullopt;
  return r;
}

struct CaretBounds {
  std::optional<Rect> rect;
  const char* source = "none";
  std::string role;
  bool hasSelection = false;
};

CaretBounds readCaretBounds(AxSession& ax, const Element& element) {
  CaretBounds found;
  found.role = toUtf8(stringAttribute(ax, element, "AXRole"));
  auto range = rangeOf(ax.copyAttribute(element, "AXSelectedTextRange"));
  if (range && range->location >= 0) {
    found.hasSelection = range->length > 0;
    auto rect = usableBounds(ax.copyParameterizedAttribute(element, "AXBoundsForRange", Value(*range)));
    if (!rect) {
      AttributeResult markers = ax.copyAttribute(element, "AXSelectedTextMarkerRange");
      if (markers.ok() && markers.value.kind() == ValueKind::textMarkerRange) {
        rect = usableBounds(ax.copyParameterizedAttribute(element, "AXBoundsForTextMarkerRange", markers.value));
      }
    }
    if (rect) {
      found.rect = rect;
      found.source = range->length < 1 ? "caret" : "selection";
      return found;
    }
  }
  if (auto frame = kcpFrame(ax, element)) {
    found.rect = frame;
    found.source = "element";
  }
  return found;
}

bool copyCaretBounds(char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 2) return false;
  Platform& p = platform();
  const bool trusted = p.isProcessTrusted();
  const AppInfo app = krFrontmostAppInfo();
  CaretBounds found;
  if (trusted) {
    AxSession ax;
    if (Element element = krFocusedElement(ax)) found = readCaretBounds(ax, element);
  }
  Json document{{"trusted", trusted},       {"appName", app.name},   {"bundleId", app.bundleId},
                {"pid", app.pid},           {"hasSelection", found.hasSelection},
                {"source", found.source},   {"role", found.role}};
  if (found.rect) {
    document["x"] = roundTwoDecimals(found.rect->x);
    document["y"] = roundTwoDecimals(found.rect->y);
    document["width"] = roundTwoDecimals(found.rect->width);
    document["height"] = roundTwoDecimals(found.rect->height);
  } else {
    document["x"] = document["y"] = document["width"] = document["height"] = 0;
  }
  const std::string bytes = serialize(document);
  if (bytes.size() > kCaretBoundsLimit) return false;
  return krWriteJSON(bytes, buffer, capacity) && found.rect.has_value();
}

// ---- Focused field and text before the caret ----------------------------------------------

int32_t copyFocusedField(char* buffer, int32_t capacity, int32_t maxLength) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || buffer == nullptr || capacity <= 1) return 0;
  AxSession ax;
  Element element = krFocusedElement(ax);
  if (!element) return 0;
  if (isSecureElement(ax, element)) return -2;
  auto value = readText(ax, element, "AXValue");
  if (!value) return 0;
  if (static_cast<int64_t>(maxLength) < static_cast<int64_t>(value->size())) return -3;
  const int32_t pid = p.elementPid(element).value_or(0);
  const std::string bytes = serialize(Json{{"pid", pid}, {"value", toUtf8(*value)}});
  return krWriteJSON(bytes, buffer, capacity) ? 1 : -3;
}

int32_t copyTextBeforeCaret(char* buffer, int32_t capacity, int32_t maxCount) {
  if (!platform().isProcessTrusted() || buffer == nullptr || capacity <= 1) return 0;
  AxSession ax;
  Element element = krFocusedElement(ax);
  if (!element) return 0;
  // No text leaves a password field, whichever export asks.
  if (isSecureElement(ax, element)) return 0;
  auto value = readText(ax, element, "AXValue");
  if (!value) return 0;
  auto range = rangeOf(ax.copyAttribute(element, "AXSelectedTextRange"));
  if (!range) return 0;
  if (range->length > 0) return -1;
  const int64_t location = range->location;
  if (location < 0 || location > static_cast<int64_t>(value->size())) return 0;
  const int64_t n = std::min<int64_t>(location, std::max<int32_t>(maxCount, 0));
  std::u16string_view text(value->data() + (location - n), static_cast<size_t>(n));
  // A count that ends inside a pair leaves its second half: it is dropped, as
  // is a first half the caret itself would split.
  const std::string bytes = toUtf8(withoutSplitPairs(text));
  if (bytes.size() >= static_cast<size_t>(capacity)) return 0;
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  return 1;
}

// ---- Focus context ---------------------------------------------------------------------

// "AXStringForRange" of (location, length): "" for an empty range, none when
// the question cannot be asked or answered with text.
std::optional<std::u16string> ranged(AxSession& ax, const Element& element, int64_t location, int64_t length) {
  if (length < 1) return std::u16string();
  AttributeResult answer =
      ax.copyParameterizedAttribute(element, "AXStringForRange", Value(Range{location, length}));
  if (!answer.ok()) return std::nullopt;
  if (const std::u16string* text = answer.value.text()) return *text;
  return std::nullopt;
}

std::string windowTitle(AxSession& ax, int32_t pid) {
  if (pid <= 0) return "";
  Platform& p = platform();
  Element app = p.applicationElement(pid);
  if (!app) return "";
  ax.setMessagingTimeout(app, kFocusContextTimeoutSeconds);
  AttributeResult windowRead = ax.copyAttribute(app, "AXFocusedWindow");
  const Element* window = windowRead.ok() ? windowRead.value.as<Element>() : nullptr;
  if (!window || !*window) return "";
  ax.setMessagingTimeout(*window, kFocusContextTimeoutSeconds);
  auto title = readText(ax, *window, "AXTitle");
  if (!title) return "";
  return toUtf8(std::u16string_view(*title).substr(0, graphemePrefixLength(*title, kTitleCharacters)));
}

struct Around {
  std::u16string before, after;
};

Around textAround(AxSession& ax, const Element& element, int32_t beforeCount, int32_t afterCount) {
  auto range = rangeOf(ax.copyAttribute(element, "AXSelectedTextRange"));
  if (!range || range->location < 0) return {};
  const int64_t location = range->location;
  const int64_t end = saturatingAdd(location, std::max<int64_t>(range->length, 0));
  const int64_t start = std::max<int64_t>(location - std::max(beforeCount, 0), 0);
  const int64_t maxAfter = std::max(afterCount, 0);
  AttributeResult count = ax.copyAttribute(element, "AXNumberOfCharacters");
  const Number* number = count.ok() ? count.value.as<Number>() : nullptr;
  const int64_t total = number && number->integral ? integerValue(*number).value_or(-1) : -1;

  std::optional<std::u16string> before = ranged(ax, element, start, location - start);
  std::optional<std::u16string> after;
  if (total < 0) {
    after = ranged(ax, element, end, maxAfter);
  } else if (total - end < 0) {
    after = std::u16string();
  } else {
    after = ranged(ax, element, end, std::min(total - end, maxAfter));
  }
  if (before && after) return {std::u16string(withoutSplitPairs(*before)), std::u16string(withoutSplitPairs(*after))};

  // The application does not answer ranges: cut them from the whole value.
  auto value = readText(ax, element, "AXValue");
  if (!value) return {};
  const int64_t size = static_cast<int64_t>(value->size());
  if (size < location) return {};
  const std::u16string_view whole(*value);
  const int64_t afterStart = std::min(end, size);
  return {std::u16string(withoutSplitPairs(whole.substr(static_cast<size_t>(start), static_cast<size_t>(location - start)))),
          std::u16string(withoutSplitPairs(
              whole.substr(static_cast<size_t>(afterStart), static_cast<size_t>(std::min(size - afterStart, maxAfter)))))};
}

bool copyFocusContext(char* buffer, int32_t capacity, int32_t beforeCount, int32_t afterCount) {
  Platform& p = platform();
  if (!p.isProcessTrusted() || buffer == nullptr || capacity < kFocusContextMinCapacity) return false;
  buffer[0] = '\0';
  AxSession ax;
  Element systemWide = p.systemWideElement();
  if (!systemWide) return false;
  ax.setMessagingTimeout(systemWide, kFocusContextTimeoutSeconds);
  AttributeResult focusedRead = ax.copyAttribute(systemWide, "AXFocusedUIElement");
  const Element* found = focusedRead.ok() ? focusedRead.value.as<Element>() : nullptr;
  if (!found || !*found) return false;
  const Element element = *found;
  ax.setMessagingTimeout(element, kFocusContextTimeoutSeconds);
  // Role and subrole read as every export reads them for the password test.
  const std::u16string role = readText(ax, element, "AXRole").value_or(u"");
  const std::u16string subrole = readText(ax, element, "AXSubrole").value_or(u"");
  const bool secure = isSecureRole(role, subrole);
  const int32_t pid = p.elementPid(element).value_or(0);
  const std::string title = windowTitle(ax, pid);
  Around text = secure ? Around{} : textAround(ax, element, beforeCount, afterCount);
  // An application that did not answer gives no context, not an empty one.
  if (ax.gaveUpOn(element)) return false;
  const Json document{{"role", toUtf8(role)},        {"subrole", toUtf8(subrole)}, {"secure", secure},
                      {"before", toUtf8(text.before)}, {"after", toUtf8(text.after)},   {"title", title},
                      {"pid", pid}};
  return krWriteJSON(serialize(document), buffer, capacity);
}

}  // namespace

}  // namespace korvi::ax

using namespace korvi::ax;

extern "C" {

KR_API bool kr_copy_caret_bounds_json(char* buffer, int32_t capacity) {
  return guarded(false, [&] { return copyCaretBounds(buffer, capacity); });
}

KR_API int32_t kr_copy_focused_field_json(char* buffer, int32_t capacity, int32_t max_length) {
  return guarded(int32_t{0}, [&] { return copyFocusedField(buffer, capacity, max_length); });
}

KR_API int32_t kr_copy_text_before_caret(char* buffer, int32_t capacity, int32_t max_count) {
  return guarded(int32_t{0}, [&] { return copyTextBeforeCaret(buffer, capacity, max_count); });
}

KR_API bool kr_copy_focus_context_json(char* buffer, int32_t capacity, int32_t before, int32_t after) {
  return guarded(false, [&] { return copyFocusContext(buffer, capacity, before, after); });
}

KR_API bool kr_copy_caret_preview_json(char* buffer, int32_t capacity) {
  return guarded(false, [&] { return kcpRun(buffer, capacity, 0); });
}

KR_API bool kr_copy_caret_preview_for_pid_json(int32_t pid, char* buffer, int32_t capacity) {
  return guarded(false, [&] { return kcpRun(buffer, capacity, pid); });
}

}  // extern "C"
