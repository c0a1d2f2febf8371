#include "platform/x11/atspi_access.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "text/text.h"

namespace korvi::ax::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultTimeoutMs = 1000;
// An application that timed out is not asked again for this long, so one
// export pays its time-out once instead of once per attribute.
constexpr auto kUnresponsiveFor = std::chrono::milliseconds(1500);
constexpr int kMaxAncestors = 64;
constexpr int kMaxLines = 100000;

enum class Kind { systemWide, application, node };

struct AtspiElement final : ElementHandle {
  AtspiElement(AtspiWorker* w, Kind k, AtspiAccessible* a) : worker(w), kind(k), acc(a) {}
  ~AtspiElement() override {
    if (acc) worker->post([a = acc] { g_object_unref(a); });
  }
  AtspiWorker* worker;
  Kind kind;
  AtspiAccessible* acc;  // owned reference; null for the system-wide element
  std::atomic<int32_t> timeoutMs{kDefaultTimeoutMs};
  pid_t pid = 0;  // worker thread only: the element's process, once known
};

// A GObject reference released at scope end.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      if (p) g_object_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
  T* release() { return std::exchange(p, nullptr); }
  explicit operator bool() const { return p != nullptr; }
};

struct GFreeString {
  gchar* s = nullptr;
  ~GFreeString() { g_free(s); }
};

// Code-point offset -> UTF-16 index of the same text.
int64_t toUtf16Index(std::u16string_view text, int64_t codePoint) {
  int64_t cp = 0;
  size_t i = 0;
  while (i < text.size() && cp < codePoint) {
    i += (i + 1 < text.size() && (text[i] & 0xFC00) == 0xD800 && (text[i + 1] & 0xFC00) == 0xDC00) ? 2 : 1;
    ++cp;
  }
  return static_cast<int64_t>(i);
}

// UTF-16 index -> code-point offset; an index inside a pair rounds down.
int64_t toCodePoint(std::u16string_view text, int64_t index) {
  int64_t cp = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t width =
        (i + 1 < text.size() && (text[i] & 0xFC00) == 0xD800 && (text[i + 1] & 0xFC00) == 0xDC00) ? 2 : 1;
    if (static_cast<int64_t>(i + width) > index) break;
    i += width;
    ++cp;
  }
  return cp;
}

bool hasState(AtspiAccessible* acc, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(acc);
  if (!set) return false;
  const bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// The accessible's process as the bus names it; none when the bus cannot say.
std::optional<pid_t> processIdOf(AtspiAccessible* acc) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(acc, &error);
  if (error) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

struct AtspiAccess::Impl {
  std::unique_ptr<AtspiWorker> worker;
  WorkspaceHooks hooks;
  std::map<std::string, Clock::time_point> unresponsive;  // worker thread only
  int32_t currentTimeoutMs = kDefaultTimeoutMs;            // of the request under way

  // ---- requests (worker thread) ---------------------------------------------

  // Why a request cannot be made now: an own-process element (its answer would
  // wait for this very thread), or an application that just timed out.
  std::optional<AxError> refusal(AtspiElement& e) {
    if (!e.acc) return std::nullopt;
    currentTimeoutMs = e.timeoutMs.load();
    atspi_set_timeout(currentTimeoutMs, currentTimeoutMs);
    if (e.pid == 0) {  // asked of the bus once per element
      const auto pid = processIdOf(e.acc);
      if (!pid) return AxError::invalidElement;
      e.pid = *pid;
    }
    if (e.pid == ::getpid()) return AxError::cannotComplete;
    if (isUnresponsive(e.acc)) return AxError::cannotComplete;
    return std::nullopt;
  }

  bool isUnresponsive(AtspiAccessible* acc) {
    const char* bus = acc ? busName(acc) : nullptr;
    if (!bus) return false;
    auto it = unresponsive.find(bus);
    if (it == unresponsive.end()) return false;
    if (Clock::now() < it->second) return true;
    unresponsive.erase(it);
    return false;
  }

  // A request that took the whole time-out waited for a hung application,
  // whether or not libatspi reported it (some of its calls swallow errors).
  void noteDuration(AtspiAccessible* acc, Clock::time_point started, int32_t timeoutMs) {
    const char* bus = acc ? busName(acc) : nullptr;
    if (!bus) return;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (waited.count() >= timeoutMs * 9 / 10) unresponsive[bus] = Clock::now() + kUnresponsiveFor;
  }

  static const char* busName(AtspiAccessible* acc) {
    auto* object = reinterpret_cast<AtspiObject*>(acc);
    return object->app ? object->app->bus_name : nullptr;
  }

  // Turns a request's error into the library's code; a time-out marks the
  // application as unresponsive.
  AxError failed(AtspiElement& e, GError*& error, Clock::time_point started) {
    AxError code = AxError::cannotComplete;
    const std::string message = error && error->message ? error->message : "";
    g_clear_error(&error);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (message.find("UnknownObject") != std::string::npos || message.find("ServiceUnknown") != std::string::npos ||
        message.find("UnknownMethod") != std::string::npos) {
      code = AxError::invalidElement;
    } else if (waited.count() >= e.timeoutMs.load() * 9 / 10 || message.find("NoReply") != std::string::npos ||
               message.find("imeout") != std::string::npos || message.find("timed out") != std::string::npos) {
      if (const char* bus = busName(e.acc)) unresponsive[bus] = Clock::now() + kUnresponsiveFor;
    }
    return code;
  }

  Element wrap(AtspiAccessible* acc, Kind kind, int32_t timeoutMs) {
    if (!acc) return {};
    auto handle = std::make_shared<AtspiElement>(worker.get(), kind, acc);
    handle->timeoutMs = timeoutMs;
    return Element{handle};
  }

  // The application's active top-level window, or null.
  static AtspiAccessible* activeWindowOf(AtspiAccessible* app) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(app, &error);
    if (error) {
      g_clear_error(&error);
      return nullptr;
    }
    for (gint i = 0; i < count; ++i) {
      Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app, i, &error));
      if (error) {
        g_clear_error(&error);
        continue;
      }
      if (window && hasState(window.get(), ATSPI_STATE_ACTIVE)) return window.release();
    }
    return nullptr;
  }

  // The active window of any application other than this process.
  AtspiAccessible* activeWindow() {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    GError* error = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    if (error) {
      g_clear_error(&error);
      return nullptr;
    }
    for (gint i = 0; i < apps; ++i) {
      Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      if (error || !app) {
        g_clear_error(&error);
        continue;
      }
      const auto pid = processIdOf(app.get());
      if (!pid) continue;
      if (*pid == ::getpid() || isUnresponsive(app.get())) continue;
      const auto started = Clock::now();
      AtspiAccessible* window = activeWindowOf(app.get());
      noteDuration(app.get(), started, currentTimeoutMs);
      if (window) return window;
    }
    return nullptr;
  }

  // One Collection query below the window for the focused element.
  static AtspiAccessible* focusedBelow(AtspiAccessible* window) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection) return nullptr;
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    g_clear_error(&error);
    AtspiAccessible* found = nullptr;
    if (matches) {
      for (guint i = 0; i < matches->len; ++i) {
        auto* match = g_array_index(matches, AtspiAccessible*, i);
        if (!found) found = static_cast<AtspiAccessible*>(g_object_ref(match));
        g_object_unref(match);
      }
      g_array_free(matches, TRUE);
    }
    return found;
  }

  // The focused element: the focus tracker's answer while it still holds the
  // focus, else a Collection query below the active window.
  AtspiAccessible* focusedElement(std::optional<pid_t> onlyPid) {
    Ref<AtspiAccessible> tracked(worker->trackedFocus());
    // An application that does not answer is not asked whether it still has
    // the focus: its element is the answer, and reading it fails at once.
    if (tracked && isUnresponsive(tracked.get())) {
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(tracked.get(), &error);
      g_clear_error(&error);
      if (!onlyPid || static_cast<pid_t>(pid) == *onlyPid) return tracked.release();
      return nullptr;
    }
    const auto started = Clock::now();
    const bool stillFocused = tracked && hasState(tracked.get(), ATSPI_STATE_FOCUSED);
    if (tracked) noteDuration(tracked.get(), started, currentTimeoutMs);
    if (stillFocused) {
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(tracked.get(), &error);
      g_clear_error(&error);
      if (static_cast<pid_t>(pid) != ::getpid() && (!onlyPid || static_cast<pid_t>(pid) == *onlyPid)) {
        return tracked.release();
      }
    }
    return nullptr;
  }

  AtspiAccessible* focusedFallback(AtspiAccessible* app) {
    Ref<AtspiAccessible> window(app ? activeWindowOf(app) : activeWindow());
    if (!window) return nullptr;
    return focusedBelow(window.get());
  }

  // ---- text -------------------------------------------------------------------

  struct TextState {
    std::u16string value;
    AtspiText* text = nullptr;  // borrowed from the element
  };

  // The element's text interface and current value; error when it has none.
  std::optional<AxError> readValue(AtspiElement& e, std::u16string& value) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
    if (!text) return AxError::attributeUnsupported;
    GError* error = nullptr;
    const auto started = Clock::now();
    GFreeString utf8{atspi_text_get_text(text.get(), 0, -1, &error)};
    if (error) return failed(e, error, started);
    value = toUtf16(utf8.s ? utf8.s : "");
    return std::nullopt;
  }

  static bool isPassword(AtspiAccessible* acc) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(acc, &error);
    g_clear_error(&error);
    return role == ATSPI_ROLE_PASSWORD_TEXT;
  }

  // Selection 0 in code points, else the caret as an empty range.
  std::optional<AxError> selectionCodePoints(AtspiElement& e, int64_t& start, int64_t& end) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
    if (!text) return AxError::attributeUnsupported;
    GError* error = nullptr;
    const auto started = Clock::now();
    const gint count = atspi_text_get_n_selections(text.get(), &error);
    if (error) return failed(e, error, started);
    if (count > 0) {
      AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
      if (error) return failed(e, error, started);
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      if (end > start) return std::nullopt;
    }
    const gint caret = atspi_text_get_caret_offset(text.get(), &error);
    if (error) return failed(e, error, started);
    start = end = std::max(caret, 0);
    return std::nullopt;
  }

  // Line ranges in code points, from the start of the text.
  std::optional<AxError> lines(AtspiElement& e, int64_t characters, std::vector<std::pair<int64_t, int64_t>>& out) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
    if (!text) return AxError::attributeUnsupported;
    const auto started = Clock::now();
    int64_t offset = 0;
    for (int i = 0; i < kMaxLines; ++i) {
      GError* error = nullptr;
      AtspiTextRange* line =
          atspi_text_get_string_at_offset(text.get(), static_cast<gint>(offset), ATSPI_TEXT_GRANULARITY_LINE, &error);
      if (error) return failed(e, error, started);
      const int64_t start = line->start_offset;
      const int64_t end = line->end_offset;
      g_free(line->content);
      g_free(line);
      out.emplace_back(start, end);
      if (end <= offset || end >= characters) break;
      offset = end;
    }
    if (out.empty()) out.emplace_back(0, 0);
    return std::nullopt;
  }

  static int64_t lineOf(const std::vector<std::pair<int64_t, int64_t>>& lineRanges, int64_t cp) {
    for (size_t i = 0; i < lineRanges.size(); ++i) {
      if (cp < lineRanges[i].second) return static_cast<int64_t>(i);
    }
    return static_cast<int64_t>(lineRanges.size()) - 1;
  }

  static Rect rectOf(const AtspiRect* r) {
    return Rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                static_cast<double>(r->height)};
  }

  // Bounds of a UTF-16 range in screen coordinates. An empty range is the
  // edge of the neighbouring character (toolkits answer it with nothing).
  AttributeResult boundsForRange(AtspiElement& e, const Range& range) {
    std::u16string value;
    if (auto err = readValue(e, value)) return {*err, {}};
    const int64_t size = static_cast<int64_t>(value.size());
    if (range.location < 0 || range.length < 0 || range.location > size) return {AxError::illegalArgument, {}};
    const int64_t start = toCodePoint(value, range.location);
    const int64_t end = toCodePoint(value, std::min(range.location + range.length, size));
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
    GError* error = nullptr;
    const auto started = Clock::now();
    if (end > start) {
      AtspiRect* r = atspi_text_get_range_extents(text.get(), static_cast<gint>(start), static_cast<gint>(end),
                                                  ATSPI_COORD_TYPE_SCREEN, &error);
      if (error) return {failed(e, error, started), {}};
      Rect rect = rectOf(r);
      g_free(r);
      return {AxError::success, Value(rect)};
    }
    const int64_t characters = toCodePoint(value, size);
    if (characters == 0) return {AxError::noValue, {}};
    const bool after = start >= characters;  // at the end: the right edge of the last character
    const int64_t at = after ? characters - 1 : start;
    AtspiRect* r = atspi_text_get_character_extents(text.get(), static_cast<gint>(at), ATSPI_COORD_TYPE_SCREEN, &error);
    if (error) return {failed(e, error, started), {}};
    Rect rect = rectOf(r);
    g_free(r);
    if (rect.width <= 0 && rect.height <= 0) return {AxError::noValue, {}};
    if (after) rect.x += rect.width;
    rect.width = 0;
    return {AxError::success, Value(rect)};
  }

  static std::optional<Color> colorOf(const char* text) {
    if (!text) return std::nullopt;
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(text, "%u,%u,%u", &r, &g, &b) != 3) return std::nullopt;
    return Color{"sRGB", {r / 65535.0, g / 65535.0, b / 65535.0, 1.0}};
  }

  AttributeResult attributedString(AtspiElement& e, const Range& range) {
    std::u16string value;
    if (auto err = readValue(e, value)) return {*err, {}};
    const int64_t size = static_cast<int64_t>(value.size());
    if (range.location < 0 || range.length < 0 || range.location > size) return {AxError::illegalArgument, {}};
    const int64_t endIndex = std::min(range.location + range.length, size);
    AttributedString out;
    out.text = value.substr(static_cast<size_t>(range.location), static_cast<size_t>(endIndex - range.location));
    Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
    int64_t cp = toCodePoint(value, range.location);
    const int64_t endCp = std::max(toCodePoint(value, endIndex), cp + 1);
    const auto started = Clock::now();
    for (int runs = 0; cp < endCp && runs < 256; ++runs) {
      GError* error = nullptr;
      gint runStart = 0, runEnd = 0;
      GHashTable* attributes =
          atspi_text_get_attribute_run(text.get(), static_cast<gint>(cp), TRUE, &runStart, &runEnd, &error);
      if (error) return {failed(e, error, started), {}};
      Dictionary dict;
      if (attributes) {
        auto get = [&](const char* key) { return static_cast<const char*>(g_hash_table_lookup(attributes, key)); };
        Dictionary font;
        if (const char* family = get("family-name")) {
          font.set("AXFontFamily", Value(toUtf16(family)));
          font.set("AXFontName", Value(toUtf16(family)));
        }
        if (const char* points = get("size")) font.set("AXFontSize", Value(Number{std::atof(points), false}));
        if (!font.keys.empty()) dict.set("AXFont", Value(std::move(font)));
        if (auto fg = colorOf(get("fg-color"))) dict.set("AXForegroundColor", Value(*fg));
        if (auto bg = colorOf(get("bg-color"))) dict.set("AXBackgroundColor", Value(*bg));
        g_hash_table_unref(attributes);
      }
      const int64_t from = std::max<int64_t>(toUtf16Index(value, std::max<int64_t>(runStart, cp)), range.location);
      const int64_t to = std::min<int64_t>(toUtf16Index(value, runEnd), endIndex);
      if (to > from || out.runs.empty()) {
        out.runs.push_back(AttributeRun{from - range.location, std::max<int64_t>(to - from, 0), std::move(dict)});
      }
      if (runEnd <= cp) break;
      cp = runEnd;
    }
    return {AxError::success, Value(std::move(out))};
  }

  // ---- attributes (worker thread) -------------------------------------------------

  AttributeResult roleOf(AtspiElement& e, bool subrole) {
    GError* error = nullptr;
    const auto started = Clock::now();
    const AtspiRole role = atspi_accessible_get_role(e.acc, &error);
    if (error) return {failed(e, error, started), {}};
    if (subrole) {
      if (role == ATSPI_ROLE_PASSWORD_TEXT) return {AxError::success, Value(std::u16string(u"AXSecureTextField"))};
      return {AxError::noValue, {}};
    }
    std::u16string name = u"AXUnknown";
    switch (role) {
      case ATSPI_ROLE_ENTRY:
      case ATSPI_ROLE_TEXT:
      case ATSPI_ROLE_PARAGRAPH:
        name = hasState(e.acc, ATSPI_STATE_MULTI_LINE) ? u"AXTextArea" : u"AXTextField";
        break;
      case ATSPI_ROLE_PASSWORD_TEXT:
        name = u"AXTextField";
        break;
      case ATSPI_ROLE_COMBO_BOX:
        name = u"AXComboBox";
        break;
      case ATSPI_ROLE_DOCUMENT_WEB:
        name = u"AXWebArea";
        break;
      case ATSPI_ROLE_SCROLL_PANE:
        name = u"AXScrollArea";
        break;
      case ATSPI_ROLE_FRAME:
      case ATSPI_ROLE_WINDOW:
      case ATSPI_ROLE_DIALOG:
        name = u"AXWindow";
        break;
      case ATSPI_ROLE_APPLICATION:
        name = u"AXApplication";
        break;
      case ATSPI_ROLE_PUSH_BUTTON:
        name = u"AXButton";
        break;
      case ATSPI_ROLE_LABEL:
        name = u"AXStaticText";
        break;
      default:
        if (hasState(e.acc, ATSPI_STATE_EDITABLE)) {
          name = hasState(e.acc, ATSPI_STATE_MULTI_LINE) ? u"AXTextArea" : u"AXTextField";
        } else {
          name = u"AXGroup";
        }
        break;
    }
    return {AxError::success, Value(std::move(name))};
  }

  AttributeResult nodeAttribute(AtspiElement& e, std::string_view name) {
    if (name == "AXRole") return roleOf(e, false);
    if (name == "AXSubrole") return roleOf(e, true);
    GError* error = nullptr;
    const auto started = Clock::now();
    if (name == "AXTitle") {
      GFreeString title{atspi_accessible_get_name(e.acc, &error)};
      if (error) return {failed(e, error, started), {}};
      return {AxError::success, Value(toUtf16(title.s ? title.s : ""))};
    }
    if (name == "AXParent") {
      AtspiAccessible* parent = atspi_accessible_get_parent(e.acc, &error);
      if (error) return {failed(e, error, started), {}};
      if (!parent) return {AxError::noValue, {}};
      const bool isApp = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
      return {AxError::success, Value(wrap(parent, isApp ? Kind::application : Kind::node, e.timeoutMs))};
    }
    if (name == "AXWindow") {
      Ref<AtspiAccessible> node(static_cast<AtspiAccessible*>(g_object_ref(e.acc)));
      for (int i = 0; i < kMaxAncestors && node; ++i) {
        const AtspiRole role = atspi_accessible_get_role(node.get(), &error);
        if (error) return {failed(e, error, started), {}};
        if (isWindowRole(role)) return {AxError::success, Value(wrap(node.release(), Kind::node, e.timeoutMs))};
        node = Ref<AtspiAccessible>(atspi_accessible_get_parent(node.get(), &error));
        if (error) return {failed(e, error, started), {}};
      }
      return {AxError::noValue, {}};
    }
    if (name == "AXEditableAncestor") {
      Ref<AtspiAccessible> node(static_cast<AtspiAccessible*>(g_object_ref(e.acc)));
      Ref<AtspiAccessible> top;
      for (int i = 0; i < kMaxAncestors && node && hasState(node.get(), ATSPI_STATE_EDITABLE); ++i) {
        Ref<AtspiAccessible> parent(atspi_accessible_get_parent(node.get(), &error));
        g_clear_error(&error);
        top = std::move(node);
        node = std::move(parent);
      }
      if (!top) return {AxError::noValue, {}};
      return {AxError::success, Value(wrap(top.release(), Kind::node, e.timeoutMs))};
    }
    if (name == "AXPosition" || name == "AXSize") {
      Ref<AtspiComponent> component(atspi_accessible_get_component_iface(e.acc));
      if (!component) return {AxError::attributeUnsupported, {}};
      AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
      if (error) return {failed(e, error, started), {}};
      const Rect rect = rectOf(r);
      g_free(r);
      if (name == "AXPosition") return {AxError::success, Value(Point{rect.x, rect.y})};
      return {AxError::success, Value(Size{rect.width, rect.height})};
    }
    if (name == "AXPlaceholderValue") {
      GHashTable* attributes = atspi_accessible_get_attributes(e.acc, &error);
      if (error) return {failed(e, error, started), {}};
      AttributeResult result{AxError::noValue, {}};
      if (attributes) {
        if (auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, "placeholder-text"))) {
          result = {AxError::success, Value(toUtf16(text))};
        }
        g_hash_table_unref(attributes);
      }
      return result;
    }
    if (name == "AXFocusedUIElement") {
      // A node answers for itself when it holds the focus.
      if (hasState(e.acc, ATSPI_STATE_FOCUSED)) {
        return {AxError::success, Value(wrap(static_cast<AtspiAccessible*>(g_object_ref(e.acc)), Kind::node, e.timeoutMs))};
      }
      return {AxError::noValue, {}};
    }

    // Text attributes. A password field's text is never asked for.
    const bool password = isPassword(e.acc);
    if (name == "AXValue" || name == "AXNumberOfCharacters") {
      if (password) return {AxError::noValue, {}};
      std::u16string value;
      if (auto err = readValue(e, value)) return {*err, {}};
      if (name == "AXValue") return {AxError::success, Value(std::move(value))};
      return {AxError::success, Value(Number{static_cast<double>(value.size()), true})};
    }
    if (name == "AXSelectedText" || name == "AXSelectedTextRange" || name == "AXInsertionPointLineNumber") {
      if (password && name == "AXSelectedText") return {AxError::noValue, {}};
      int64_t start = 0, end = 0;
      if (auto err = selectionCodePoints(e, start, end)) return {*err, {}};
      if (name == "AXInsertionPointLineNumber") {
        std::u16string value;
        if (auto err = readValue(e, value)) return {*err, {}};
        std::vector<std::pair<int64_t, int64_t>> lineRanges;
        if (auto err = lines(e, toCodePoint(value, static_cast<int64_t>(value.size())), lineRanges)) return {*err, {}};
        return {AxError::success, Value(Number{static_cast<double>(lineOf(lineRanges, end)), true})};
      }
      if (name == "AXSelectedText") {
        if (end <= start) return {AxError::success, Value(std::u16string())};
        Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
        GFreeString utf8{atspi_text_get_text(text.get(), static_cast<gint>(start), static_cast<gint>(end), &error)};
        if (error) return {failed(e, error, started), {}};
        return {AxError::success, Value(toUtf16(utf8.s ? utf8.s : ""))};
      }
      if (password) return {AxError::success, Value(Range{0, 0})};
      std::u16string value;
      if (auto err = readValue(e, value)) return {*err, {}};
      const int64_t from = toUtf16Index(value, start);
      return {AxError::success, Value(Range{from, toUtf16Index(value, end) - from})};
    }
    return {AxError::attributeUnsupported, {}};
  }

  AttributeResult appAttribute(AtspiElement& e, std::string_view name) {
    GError* error = nullptr;
    const auto started = Clock::now();
    if (name == "AXRole") return {AxError::success, Value(std::u16string(u"AXApplication"))};
    if (name == "AXTitle") {
      GFreeString title{atspi_accessible_get_name(e.acc, &error)};
      if (error) return {failed(e, error, started), {}};
      return {AxError::success, Value(toUtf16(title.s ? title.s : ""))};
    }
    if (name == "AXFocusedWindow") {
      AtspiAccessible* window = activeWindowOf(e.acc);
      if (!window) return {AxError::noValue, {}};
      return {AxError::success, Value(wrap(window, Kind::node, e.timeoutMs))};
    }
    if (name == "AXFocusedUIElement") {
      const guint pid = atspi_accessible_get_process_id(e.acc, &error);
      if (error) return {failed(e, error, started), {}};
      AtspiAccessible* focused = focusedElement(static_cast<pid_t>(pid));
      if (!focused) focused = focusedFallback(e.acc);
      if (!focused) return {AxError::noValue, {}};
      return {AxError::success, Value(wrap(focused, Kind::node, e.timeoutMs))};
    }
    if (name == "AXFrontmost") {
      const guint pid = atspi_accessible_get_process_id(e.acc, &error);
      if (error) return {failed(e, error, started), {}};
      auto front = hooks.frontmostPid ? hooks.frontmostPid() : std::nullopt;
      return {AxError::success, Value(front && *front == static_cast<int32_t>(pid))};
    }
    return {AxError::attributeUnsupported, {}};
  }

  AttributeResult systemAttribute(AtspiElement& e, std::string_view name) {
    if (name != "AXFocusedUIElement" && name != "AXFocusedApplication") return {AxError::attributeUnsupported, {}};
    currentTimeoutMs = e.timeoutMs.load();
    atspi_set_timeout(currentTimeoutMs, currentTimeoutMs);
    AtspiAccessible* focused = focusedElement(std::nullopt);
    if (!focused) focused = focusedFallback(nullptr);
    if (!focused) return {AxError::noValue, {}};
    if (name == "AXFocusedUIElement") return {AxError::success, Value(wrap(focused, Kind::node, e.timeoutMs))};
    Ref<AtspiAccessible> node(focused);
    GError* error = nullptr;
    AtspiAccessible* app = atspi_accessible_get_application(node.get(), &error);
    g_clear_error(&error);
    if (!app) return {AxError::noValue, {}};
    return {AxError::success, Value(wrap(app, Kind::application, e.timeoutMs))};
  }

  AttributeResult parameterized(AtspiElement& e, std::string_view name, const Value& parameter) {
    if (name.find("TextMarker") != std::string_view::npos) return {AxError::parameterizedAttributeUnsupported, {}};
    if (e.kind != Kind::node) return {AxError::parameterizedAttributeUnsupported, {}};
    if (name == "AXStringForRange" || name == "AXBoundsForRange" || name == "AXAttributedStringForRange") {
      const Range* range = parameter.as<Range>();
      if (!range) return {AxError::illegalArgument, {}};
      if (isPassword(e.acc) && name != "AXBoundsForRange") return {AxError::noValue, {}};
      if (name == "AXBoundsForRange") return boundsForRange(e, *range);
      if (name == "AXAttributedStringForRange") return attributedString(e, *range);
      std::u16string value;
      if (auto err = readValue(e, value)) return {*err, {}};
      const int64_t size = static_cast<int64_t>(value.size());
      if (range->location < 0 || range->length < 0 || range->location > size) return {AxError::illegalArgument, {}};
      const int64_t length = std::min(range->length, size - range->location);
      return {AxError::success, Value(value.substr(static_cast<size_t>(range->location), static_cast<size_t>(length)))};
    }
    if (name == "AXLineForIndex" || name == "AXRangeForLine") {
      const Number* number = parameter.as<Number>();
      if (!number) return {AxError::illegalArgument, {}};
      std::u16string value;
      if (auto err = readValue(e, value)) return {*err, {}};
      std::vector<std::pair<int64_t, int64_t>> lineRanges;
      if (auto err = lines(e, toCodePoint(value, static_cast<int64_t>(value.size())), lineRanges)) return {*err, {}};
      const auto n = static_cast<int64_t>(number->value);
      if (name == "AXLineForIndex") {
        if (n < 0 || n > static_cast<int64_t>(value.size())) return {AxError::illegalArgument, {}};
        return {AxError::success, Value(Number{static_cast<double>(lineOf(lineRanges, toCodePoint(value, n))), true})};
      }
      if (n < 0 || n >= static_cast<int64_t>(lineRanges.size())) return {AxError::illegalArgument, {}};
      const int64_t from = toUtf16Index(value, lineRanges[static_cast<size_t>(n)].first);
      const int64_t to = toUtf16Index(value, lineRanges[static_cast<size_t>(n)].second);
      return {AxError::success, Value(Range{from, to - from})};
    }
    return {AxError::parameterizedAttributeUnsupported, {}};
  }

  AxError write(AtspiElement& e, std::string_view name, const Value& value) {
    if (e.kind == Kind::application) {
      if (name != "AXFrontmost") return AxError::attributeUnsupported;
      const bool* front = value.as<bool>();
      if (!front || !*front) return AxError::illegalArgument;
      const auto pid = processIdOf(e.acc);
      if (!pid) return AxError::invalidElement;
      return hooks.activate && hooks.activate(static_cast<int32_t>(*pid)) ? AxError::success : AxError::cannotComplete;
    }
    if (e.kind != Kind::node) return AxError::attributeUnsupported;
    GError* error = nullptr;
    const auto started = Clock::now();
    if (name == "AXSelectedTextRange") {
      const Range* range = value.as<Range>();
      if (!range) return AxError::illegalArgument;
      std::u16string current;
      if (auto err = readValue(e, current)) return *err;
      const int64_t size = static_cast<int64_t>(current.size());
      if (range->location < 0 || range->length < 0 || range->location > size) return AxError::illegalArgument;
      const int64_t start = toCodePoint(current, range->location);
      const int64_t end = toCodePoint(current, std::min(range->location + range->length, size));
      Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
      bool done = false;
      if (end > start) {
        const gint count = atspi_text_get_n_selections(text.get(), &error);
        if (error) return failed(e, error, started);
        done = count > 0 ? atspi_text_set_selection(text.get(), 0, static_cast<gint>(start), static_cast<gint>(end), &error)
                         : atspi_text_add_selection(text.get(), static_cast<gint>(start), static_cast<gint>(end), &error);
      } else {
        done = atspi_text_set_caret_offset(text.get(), static_cast<gint>(start), &error);
      }
      if (error) return failed(e, error, started);
      return done ? AxError::success : AxError::cannotComplete;
    }
    if (name == "AXSelectedText" || name == "AXValue") {
      const std::u16string* newText = value.text();
      if (!newText) return AxError::illegalArgument;
      if (isPassword(e.acc)) return AxError::cannotComplete;
      Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(e.acc));
      Ref<AtspiText> text(atspi_accessible_get_text_iface(e.acc));
      if (!editable || !text || !hasState(e.acc, ATSPI_STATE_EDITABLE)) return AxError::attributeUnsupported;
      const std::string utf8 = toUtf8(*newText);
      const int64_t inserted = toCodePoint(*newText, static_cast<int64_t>(newText->size()));
      int64_t start = 0, end = 0;
      if (name == "AXValue") {
        if (!atspi_editable_text_set_text_contents(editable.get(), utf8.c_str(), &error) || error) {
          return error ? failed(e, error, started) : AxError::cannotComplete;
        }
        start = 0;
      } else {
        if (auto err = selectionCodePoints(e, start, end)) return *err;
        if (end > start &&
            (!atspi_editable_text_delete_text(editable.get(), static_cast<gint>(start), static_cast<gint>(end), &error) ||
             error)) {
          return error ? failed(e, error, started) : AxError::cannotComplete;
        }
        if (!utf8.empty() && (!atspi_editable_text_insert_text(editable.get(), static_cast<gint>(start), utf8.c_str(),
                                                               static_cast<gint>(utf8.size()), &error) ||
                              error)) {
          return error ? failed(e, error, started) : AxError::cannotComplete;
        }
      }
      // The caret behind the new text (toolkits leave it elsewhere).
      atspi_text_set_caret_offset(text.get(), static_cast<gint>(start + inserted), &error);
      g_clear_error(&error);
      return AxError::success;
    }
    return AxError::attributeUnsupported;
  }
};

AtspiAccess::AtspiAccess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiAccess::~AtspiAccess() = default;

std::unique_ptr<AtspiAccess> AtspiAccess::open(WorkspaceHooks hooks) {
  auto worker = AtspiWorker::start();
  if (!worker) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->worker = std::move(worker);
  impl->hooks = std::move(hooks);
  return std::unique_ptr<AtspiAccess>(new AtspiAccess(std::move(impl)));
}

namespace {
AtspiElement* handleOf(const Element& element) { return dynamic_cast<AtspiElement*>(element.handle.get()); }
}  // namespace

Element AtspiAccess::systemWideElement() {
  return Element{std::make_shared<AtspiElement>(impl_->worker.get(), Kind::systemWide, nullptr)};
}

Element AtspiAccess::applicationElement(int32_t pid) {
  if (pid < 1 || pid == ::getpid()) return {};
  return impl_->worker->call([&]() -> Element {
    atspi_set_timeout(kDefaultTimeoutMs, kDefaultTimeoutMs);
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    GError* error = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    for (gint i = 0; i < apps; ++i) {
      Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      if (error || !app) {
        g_clear_error(&error);
        continue;
      }
      const auto appPid = processIdOf(app.get());
      if (!appPid) continue;
      if (static_cast<int32_t>(*appPid) == pid) return impl_->wrap(app.release(), Kind::application, kDefaultTimeoutMs);
    }
    return {};
  });
}

AxError AtspiAccess::setMessagingTimeout(const Element& element, float seconds) {
  AtspiElement* e = handleOf(element);
  if (!e) return AxError::illegalArgument;
  if (!(seconds >= 0)) return AxError::illegalArgument;
  // 0 restores the default, as the platform's own call does.
  const double ms = seconds == 0 ? kDefaultTimeoutMs : std::min<double>(seconds * 1000.0, 600000.0);
  e->timeoutMs = std::max<int32_t>(1, static_cast<int32_t>(std::lround(ms)));
  return AxError::success;
}

std::optional<int32_t> AtspiAccess::elementPid(const Element& element) {
  AtspiElement* e = handleOf(element);
  if (!e || !e->acc) return std::nullopt;
  return impl_->worker->call([&]() -> std::optional<int32_t> {
    // An element's process does not change: the bus is asked once.
    if (e->pid == 0) {
      const auto pid = processIdOf(e->acc);
      if (!pid) return std::nullopt;
      e->pid = *pid;
    }
    return static_cast<int32_t>(e->pid);
  });
}

AttributeResult AtspiAccess::copyAttribute(const Element& element, std::string_view name) {
  AtspiElement* e = handleOf(element);
  if (!e) return {AxError::illegalArgument, {}};
  return impl_->worker->call([&]() -> AttributeResult {
    if (auto refused = impl_->refusal(*e)) return {*refused, {}};
    const auto started = Clock::now();
    AttributeResult result{AxError::failure, {}};
    switch (e->kind) {
      case Kind::systemWide:
        return impl_->systemAttribute(*e, name);
      case Kind::application:
        result = impl_->appAttribute(*e, name);
        break;
      case Kind::node:
        result = impl_->nodeAttribute(*e, name);
        break;
    }
    impl_->noteDuration(e->acc, started, e->timeoutMs.load());
    return result;
  });
}

AttributeResult AtspiAccess::copyParameterizedAttribute(const Element& element, std::string_view name,
                                                        const Value& parameter) {
  AtspiElement* e = handleOf(element);
  if (!e) return {AxError::illegalArgument, {}};
  return impl_->worker->call([&]() -> AttributeResult {
    if (auto refused = impl_->refusal(*e)) return {*refused, {}};
    const auto started = Clock::now();
    AttributeResult result = impl_->parameterized(*e, name, parameter);
    impl_->noteDuration(e->acc, started, e->timeoutMs.load());
    return result;
  });
}

AxError AtspiAccess::setAttribute(const Element& element, std::string_view name, const Value& value) {
  AtspiElement* e = handleOf(element);
  if (!e) return AxError::illegalArgument;
  return impl_->worker->call([&]() -> AxError {
    if (auto refused = impl_->refusal(*e)) return *refused;
    const auto started = Clock::now();
    const AxError result = impl_->write(*e, name, value);
    impl_->noteDuration(e->acc, started, e->timeoutMs.load());
    return result;
  });
}

void AtspiAccess::requestEnabled() {
  impl_->worker->post([] {
    // Kept for the process's life: the last reference going away closes the
    // connection before the messages are out.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
      g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                             g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(TRUE)), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
    }
  });
}

std::optional<int32_t> AtspiAccess::activeApplicationPid() {
  return impl_->worker->call([&]() -> std::optional<int32_t> {
    atspi_set_timeout(kDefaultTimeoutMs, kDefaultTimeoutMs);
    impl_->currentTimeoutMs = kDefaultTimeoutMs;
    Ref<AtspiAccessible> window(impl_->activeWindow());
    if (!window) return std::nullopt;
    const auto pid = processIdOf(window.get());
    if (!pid) return std::nullopt;
    return static_cast<int32_t>(*pid);
  });
}

}  // namespace korvi::ax::x11
