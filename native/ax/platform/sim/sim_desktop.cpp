/*
 * Simulates a desktop in memory for tests. A fixture parsed from JSON holds the applications,
 * element nodes, windows, pasteboard and trust, and every Platform call reads or changes it under
 * the one mutex in State. Element handles carry the generation at which they were made, and each
 * successful load bumps the generation, so handles from an earlier fixture answer invalidElement.
 * Time is a simulated millisecond clock that sleepFor and unanswered requests advance. Effects
 * scheduled on that clock, such as delayed copies and scheduled pasteboards, run only when
 * sleepFor passes their time. Event taps get test-injected events through per-thread run loops,
 * and posted keys, writes and activations are kept for dump.
 */
#include "platform/sim/sim_desktop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/sim/sim_state.h"
#include "text/text.h"

namespace korvi::ax::sim {

namespace {

using Kind = SimElementHandle::Kind;
constexpr size_t kRecordLimit = 4096;  // posted keys, writes and activations kept for the dump
// The wait charged to the simulated clock when neither the element nor the system-wide element has
// a time-out set; it advances the clock by 6000 ms.
constexpr float kDefaultTimeoutSeconds = 6.0f;

// Null for an empty element or one made by another backend; callers turn that into illegalArgument
// or none.
const SimElementHandle* simHandle(const Element& element) {
  return dynamic_cast<const SimElementHandle*>(element.handle.get());
}

// Linear search by pid. An absent pid, as when there is no frontmost or focused application, finds
// nothing.
SimApp* appWithPid(Fixture& fx, std::optional<int32_t> pid) {
  if (!pid) return nullptr;
  for (SimApp& app : fx.apps) {
    if (app.info.pid == *pid) return &app;
  }
  return nullptr;
}

// nodeIndex maps an id to a position in fx.nodes. The pointer is used only within one locked call,
// since load replaces the nodes.
SimNode* nodeWithId(Fixture& fx, std::string_view id) {
  auto it = fx.nodeIndex.find(id);
  return it == fx.nodeIndex.end() ? nullptr : &fx.nodes[it->second];
}

// Called with the lock held; the generation stamped here is what reach and elementPid compare
// against later. A node handle gets pid 0, and its pid is found through its parent chain instead.
Element makeHandle(const SimDesktop::State& s, Kind kind, int32_t pid, std::string id) {
  auto h = std::make_shared<SimElementHandle>();
  h->kind = kind;
  h->pid = pid;
  h->id = std::move(id);
  h->generation = s.generation;
  return Element{h};
}

// Gives element references read from the fixture the current generation.
Value stamp(const SimDesktop::State& s, const Value& v) {
  if (const Element* e = v.as<Element>()) {
    const SimElementHandle* h = simHandle(*e);
    if (!h) return v;
    // Each read gets a fresh handle, so a messaging time-out set on the handle from one read is
    // not carried into the next.
    return Value(makeHandle(s, h->kind, h->pid, h->id));
  }
  if (const Dictionary* d = v.as<Dictionary>()) {
    Dictionary out;
    // Dictionaries and lists are rebuilt recursively, so element references nested at any depth
    // are stamped too; set keeps the key order.
    for (size_t i = 0; i < d->keys.size(); ++i) out.set(d->keys[i], stamp(s, d->values[i]));
    return Value(std::move(out));
  }
  if (const ValueList* l = v.as<ValueList>()) {
    ValueList out;
    for (const Value& item : l->items) out.items.push_back(stamp(s, item));
    return Value(std::move(out));
  }
  return v;
}

// A system-wide handle maps to the fixture's systemWide node, an application handle to its app's
// node, and a node handle to the node with its id. Anything gone answers null.
SimNode* nodeFor(Fixture& fx, const SimElementHandle& h) {
  switch (h.kind) {
    case Kind::systemWide: return &fx.systemWide;
    case Kind::application: {
      SimApp* app = appWithPid(fx, h.pid);
      return app ? &app->node : nullptr;
    }
    case Kind::node: return nodeWithId(fx, h.id);
  }
  return nullptr;
}

std::optional<int32_t> pidOf(Fixture& fx, const SimNode& node) {
  const SimNode* n = &node;
  // Walks up the parents to the first node that has a pid. The 256-step cap ends the walk on a
  // cyclic or very deep parent chain.
  for (int depth = 0; n && depth < 256; ++depth) {
    if (n->pid) return n->pid;
    if (n->parent.empty()) return std::nullopt;
    n = nodeWithId(fx, n->parent);
  }
  return std::nullopt;
}

// ---- Live text ------------------------------------------------------------------

Range clampedSelection(const SimNode& node) {
  // The stored selection is not checked against the text, so it is clamped here. For example, size
  // 5 and selection {7, 3} give {5, 0}.
  int64_t size = static_cast<int64_t>(node.value.size());
  int64_t loc = std::clamp<int64_t>(node.selection.location, 0, size);
  int64_t len = std::clamp<int64_t>(node.selection.length, 0, size - loc);
  return Range{loc, len};
}

// Inserts over the clamped selection and leaves a collapsed caret after the inserted text. For
// example, value "hello" with selection {1, 3} and text "X" gives "hXo" with selection {2, 0}.
void replaceSelection(SimNode& node, std::u16string_view text) {
  Range sel = clampedSelection(node);
  node.value.replace(static_cast<size_t>(sel.location), static_cast<size_t>(sel.length), text);
  node.selection = Range{sel.location + static_cast<int64_t>(text.size()), 0};
}

// Counts line breaks before index, so an index just after a break is on the next line; an index
// past the end counts the whole text.
int64_t lineOf(const std::u16string& text, int64_t index) {
  int64_t line = 0;
  for (int64_t i = 0; i < index && i < static_cast<int64_t>(text.size()); ++i) {
    if (text[static_cast<size_t>(i)] == u'\n') ++line;
  }
  return line;
}

// Steps back to just after the previous line break, or to 0.
int64_t lineStart(const std::u16string& text, int64_t index) {
  int64_t i = std::min<int64_t>(index, static_cast<int64_t>(text.size()));
  while (i > 0 && text[static_cast<size_t>(i - 1)] != u'\n') --i;
  return i;
}

std::optional<Range> rangeOfLine(const std::u16string& text, int64_t line) {
  if (line < 0) return std::nullopt;
  int64_t start = 0;
  for (int64_t l = 0; l < line; ++l) {
    size_t nl = text.find(u'\n', static_cast<size_t>(start));
    if (nl == std::u16string::npos) return std::nullopt;
    start = static_cast<int64_t>(nl) + 1;
  }
  size_t nl = text.find(u'\n', static_cast<size_t>(start));
  int64_t end = nl == std::u16string::npos ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(nl) + 1;
  return Range{start, end - start};
}

Rect boundsOf(const SimNode& node, Range r) {
  const TextLayout& l = node.layout;
  const std::u16string& text = node.value;
  int64_t line = lineOf(text, r.location);
  int64_t col = r.location - lineStart(text, r.location);
  Rect rect{l.originX + static_cast<double>(col) * l.charWidth, l.originY + static_cast<double>(line) * l.lineHeight,
            0, l.lineHeight};
  if (r.length == 0) {
    // An empty range gives a zero-width caret rectangle, moved up one line when the layout asks
    // for it.
    if (l.emptyRangeOneLineUp) rect.y -= l.lineHeight;
  } else {
    int64_t end = r.location + r.length;
    int64_t lastLine = lineOf(text, end - 1);
    // A range holding only a line break normally starts at the break's column. With
    // lineBreakSpansLines it instead runs from the line start across two lines and is at least one
    // character wide.
    bool onlyLineBreak = r.length == 1 && text[static_cast<size_t>(r.location)] == u'\n';
    if (onlyLineBreak && l.lineBreakSpansLines) {
      rect.x = l.originX;
      rect.width = std::max<double>(static_cast<double>(col), 1) * l.charWidth;
      rect.height = 2 * l.lineHeight;
    } else if (lastLine == line) {
      rect.width = static_cast<double>(r.length) * l.charWidth;
    } else {
      // A range over several lines starts at the left edge and is as wide as its longest line. The
      // count c starts at the first line's start rather than at r.location, and a break resets it
      // without being counted.
      int64_t widest = 0;
      for (int64_t i = lineStart(text, r.location), c = 0; i < end; ++i) {
        c = text[static_cast<size_t>(i)] == u'\n' ? 0 : c + 1;
        widest = std::max(widest, c);
      }
      rect.x = l.originX;
      rect.width = static_cast<double>(widest) * l.charWidth;
      rect.height = static_cast<double>(lastLine - line + 1) * l.lineHeight;
    }
    // The remaining flags override the height or origin last; zeroOrigin and zeroHeight apply even
    // to empty ranges.
    if (l.tallHeight > 0) rect.height = l.tallHeight;
  }
  if (l.zeroOrigin) rect.x = rect.y = 0;
  if (l.zeroHeight) rect.height = 0;
  return rect;
}

// A marker is the node id, then '#', then a UTF-16 index, which ties it to one node. For example,
// index 3 of node "note" is "note#3".
TextMarker markerAt(const SimNode& node, int64_t index) { return TextMarker{node.id + "#" + std::to_string(index)}; }

std::optional<int64_t> markerIndex(const SimNode& node, const TextMarker& marker) {
  // rfind takes the last '#', so ids that themselves contain '#' still parse. The part before the
  // '#' must equal this node's id exactly.
  size_t hash = marker.data.rfind('#');
  if (hash == std::string::npos || marker.data.compare(0, hash, node.id) != 0) return std::nullopt;
  const std::string digits = marker.data.substr(hash + 1);
  // At most 12 digits keeps stoll far from overflow. An index past the end of the text is
  // rejected, while the end itself is a valid marker.
  if (digits.empty() || digits.size() > 12 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  int64_t index = std::stoll(digits);
  if (index > static_cast<int64_t>(node.value.size())) return std::nullopt;
  return index;
}

// Fails when the parameter is not a marker range, when either marker is malformed or belongs to
// another node, or when the end comes before the start. Equal markers give an empty range.
std::optional<Range> markerRangeToRange(const SimNode& node, const Value& parameter) {
  const TextMarkerRange* mr = parameter.as<TextMarkerRange>();
  if (!mr) return std::nullopt;
  auto a = markerIndex(node, mr->start);
  auto b = markerIndex(node, mr->end);
  if (!a || !b || *b < *a) return std::nullopt;
  return Range{*a, *b - *a};
}

bool validRange(const SimNode& node, const Range& r) {
  const int64_t size = static_cast<int64_t>(node.value.size());
  // Written as length <= size - location so that location + length never has to be computed and
  // cannot overflow.
  return r.location >= 0 && r.length >= 0 && r.location <= size && r.length <= size - r.location;
}

// Callers pass only validated ranges. Each run is clipped to r and moved into slice coordinates:
// run {2, 5} with r {4, 10} gives run {0, 3}, and runs that do not overlap are dropped.
AttributedString attributedSlice(const SimNode& node, Range r) {
  AttributedString a;
  a.text = node.value.substr(static_cast<size_t>(r.location), static_cast<size_t>(r.length));
  for (const AttributeRun& run : node.runs) {
    // Runs are not negative (the fixture says so); their end is held at the
    // 64-bit limit.
    int64_t runEnd;
    if (__builtin_add_overflow(run.location, run.length, &runEnd)) runEnd = INT64_MAX;
    int64_t start = std::max(run.location, r.location);
    int64_t end = std::min(runEnd, r.location + r.length);
    if (end > start) a.runs.push_back(AttributeRun{start - r.location, end - start, run.attributes});
  }
  return a;
}

std::optional<Value> liveAttribute(const SimNode& node, std::string_view name) {
  // AXSelectedTextRange answers the stored selection as is, while the selected text and the line
  // number use the clamped one.
  Range sel = clampedSelection(node);
  if (name == "AXValue") return Value(node.value);
  if (name == "AXSelectedTextRange") return Value(node.selection);
  if (name == "AXSelectedText") {
    return Value(node.value.substr(static_cast<size_t>(sel.location), static_cast<size_t>(sel.length)));
  }
  if (name == "AXNumberOfCharacters") return Value(Number{static_cast<double>(node.value.size()), true});
  if (name == "AXInsertionPointLineNumber") return Value(Number{static_cast<double>(lineOf(node.value, sel.location)), true});
  // Marker attributes exist only on nodes the fixture marks for them; on other nodes they fall
  // through to none, and the caller answers an error.
  if (node.markers) {
    if (name == "AXSelectedTextMarkerRange") {
      return Value(TextMarkerRange{markerAt(node, sel.location), markerAt(node, sel.location + sel.length)});
    }
    if (name == "AXStartTextMarker") return Value(markerAt(node, 0));
    if (name == "AXEndTextMarker") return Value(markerAt(node, static_cast<int64_t>(node.value.size())));
  }
  return std::nullopt;
}

AttributeResult liveParameterized(const SimNode& node, std::string_view name, const Value& p) {
  auto ok = [](Value v) { return AttributeResult{AxError::success, std::move(v)}; };
  const AttributeResult bad{AxError::illegalArgument, Value()};
  bool rangeQuestion = name == "AXStringForRange" || name == "AXAttributedStringForRange" || name == "AXBoundsForRange";
  if (rangeQuestion) {
    // The bounds check comes before the parameter is looked at, so a layout without range bounds
    // answers unsupported even for a bad range.
    if (name == "AXBoundsForRange" && node.layout.noRangeBounds) return {AxError::parameterizedAttributeUnsupported, Value()};
    const Range* r = p.as<Range>();
    if (!r || !validRange(node, *r)) return bad;
    if (name == "AXStringForRange") {
      return ok(Value(node.value.substr(static_cast<size_t>(r->location), static_cast<size_t>(r->length))));
    }
    if (name == "AXAttributedStringForRange") return ok(Value(attributedSlice(node, *r)));
    return ok(Value(boundsOf(node, *r)));
  }
  if (name == "AXLineForIndex") {
    const Number* n = p.as<Number>();
    // The end index itself is allowed. The double is truncated toward zero, so 2.7 asks about
    // index 2.
    if (!n || n->value < 0 || n->value > static_cast<double>(node.value.size())) return bad;
    return ok(Value(Number{static_cast<double>(lineOf(node.value, static_cast<int64_t>(n->value))), true}));
  }
  if (name == "AXRangeForLine") {
    const Number* n = p.as<Number>();
    if (!n) return bad;
    // A fractional line number is truncated; a negative line, or one past the last line, answers
    // illegalArgument.
    auto r = rangeOfLine(node.value, static_cast<int64_t>(n->value));
    if (!r) return bad;
    return ok(Value(*r));
  }
  if (node.markers) {
    if (name == "AXStringForTextMarkerRange" || name == "AXAttributedStringForTextMarkerRange" ||
        name == "AXBoundsForTextMarkerRange") {
      auto r = markerRangeToRange(node, p);
      if (!r) return bad;
      if (name == "AXStringForTextMarkerRange") {
        return ok(Value(node.value.substr(static_cast<size_t>(r->location), static_cast<size_t>(r->length))));
      }
      if (name == "AXAttributedStringForTextMarkerRange") return ok(Value(attributedSlice(node, *r)));
      return ok(Value(boundsOf(node, *r)));
    }
    if (name == "AXPreviousTextMarkerForTextMarker" || name == "AXNextTextMarkerForTextMarker") {
      const TextMarker* m = p.as<TextMarker>();
      auto index = m ? markerIndex(node, *m) : std::nullopt;
      if (!index) return bad;
      bool previous = name == "AXPreviousTextMarkerForTextMarker";
      int64_t next = previous ? *index - 1 : *index + 1;
      // Stepping before index 0 or past the end answers noValue rather than illegalArgument. Steps
      // are one UTF-16 unit, not one character.
      if (next < 0 || next > static_cast<int64_t>(node.value.size())) return {AxError::noValue, Value()};
      return ok(Value(markerAt(node, next)));
    }
  }
  return {AxError::parameterizedAttributeUnsupported, Value()};
}

// ---- Pasteboard ------------------------------------------------------------------

std::optional<std::string> plainText(const Fixture& fx) {
  // Scans every item in order and answers the first plain-text entry that has data; entries of
  // that type without data are skipped.
  for (const SimPasteboardItem& item : fx.pasteboard) {
    for (const SimPasteboardEntry& e : item.entries) {
      if (e.type == kPlainTextType && e.data) return e.data;
    }
  }
  return std::nullopt;
}

// Writes into the first item, creating one on an empty pasteboard, and replaces an existing
// plain-text entry's data in place. It counts exactly one change.
void setPlainText(Fixture& fx, std::string_view text) {
  if (fx.pasteboard.empty()) fx.pasteboard.emplace_back();
  auto& entries = fx.pasteboard.front().entries;
  auto it = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.type == kPlainTextType; });
  if (it == entries.end()) entries.push_back(SimPasteboardEntry{std::string(kPlainTextType), std::string(text)});
  else it->data = std::string(text);
  ++fx.changeCount;
}

// A password field: its role or subrole contains "Secure", as the library
// tests it. Such fields refuse the copy command.
bool isSecureField(const SimNode& node) {
  // Only string or attributed-string values are tested; a role of any other kind counts as not
  // secure.
  for (const char* attribute : {"AXRole", "AXSubrole"}) {
    auto it = node.attributes.find(attribute);
    const std::u16string* text = it == node.attributes.end() ? nullptr : it->second.text();
    if (text && text->find(u"Secure") != std::u16string::npos) return true;
  }
  return false;
}

template <class T>
void record(std::deque<T>& into, T item) {
  into.push_back(std::move(item));
  if (into.size() > kRecordLimit) into.pop_front();
}

}  // namespace

namespace {
// The layout name taken from the fixture is all that translateKey needs to look up characters.
struct SimLayoutHandle : KeyboardLayout {
  std::string name;
};
}  // namespace

// Until a fixture is loaded there is no desktop: untrusted, and an event tap
// is refused, so nobody believes keys are watched.
SimDesktop::SimDesktop() : state_(std::make_unique<State>()) { state_->fx.refuseTap = true; }
SimDesktop::~SimDesktop() = default;

// ---- Test support ------------------------------------------------------------------

bool SimDesktop::load(std::string_view fixtureJson, std::string& error) {
  // Parsing with exceptions off yields a discarded value on bad JSON, while parseFixture may still
  // throw on valid JSON of the wrong shape. Both failures return before the lock is taken, so the
  // loaded desktop stays as it was.
  Json root = Json::parse(fixtureJson.begin(), fixtureJson.end(), nullptr, false);
  if (root.is_discarded()) {
    error = "the fixture is not valid JSON";
    setLastError(error);
    return false;
  }
  Fixture fx;
  try {
    fx = parseFixture(root);
  } catch (const std::exception& e) {
    error = e.what();
    setLastError(error);
    return false;
  }
  // setLastError locks this mutex itself, so it is called only while the lock is not held.
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.fx = std::move(fx);
  // Bumping the generation invalidates every element handle made before this load. The counters
  // and records then start over for the new fixture.
  ++s.generation;
  s.trustPrompts = 0;
  s.clockMs = 0;
  s.globalTimeout = 0;
  s.pasteboardDataReads = 0;
  s.keys.clear();
  s.keyCount = 0;
  s.activations.clear();
  s.writes.clear();
  s.pending.clear();
  // Each scheduled pasteboard becomes a pending effect at its clock time. The lambda refers to the
  // fixture inside State, which lives as long as the desktop; a later load clears the effects
  // under the same lock.
  for (const auto& change : s.fx.scheduledPasteboards) {
    s.pending.emplace_back(change.first, [&fx = s.fx, items = change.second] {
      fx.pasteboard = items;
      ++fx.changeCount;
    });
  }
  s.lastError.clear();
  return true;
}

bool SimDesktop::loadFile(const std::string& path, std::string& error) {
  // Binary mode keeps the bytes unchanged. Reading goes through load, so errors and lastError
  // behave the same as for a string fixture.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the fixture file " + path;
    setLastError(error);
    return false;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  return load(bytes.str(), error);
}

bool SimDesktop::setPasteboard(std::string_view itemsJson, std::string& error) {
  Json root = Json::parse(itemsJson.begin(), itemsJson.end(), nullptr, false);
  if (root.is_discarded()) {
    error = "the pasteboard items are not valid JSON";
    setLastError(error);
    return false;
  }
  std::vector<SimPasteboardItem> items;
  try {
    items = parsePasteboardItems(root);
  } catch (const std::exception& e) {
    error = e.what();
    setLastError(error);
    return false;
  }
  std::lock_guard lock(state_->mutex);
  // Replaces all items and counts a single change, whatever the number of items.
  state_->fx.pasteboard = std::move(items);
  ++state_->fx.changeCount;
  return true;
}

void SimDesktop::setTrusted(bool trusted) {
  std::lock_guard lock(state_->mutex);
  state_->fx.trusted = trusted;
}

std::string SimDesktop::lastError() {
  std::lock_guard lock(state_->mutex);
  return state_->lastError;
}

void SimDesktop::setLastError(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->lastError = std::move(error);
}

// Builds a JSON snapshot for tests. It holds text and selection only for live nodes, the capped
// records, and for each tap whether its run loop still exists.
std::string SimDesktop::dump() {
  std::lock_guard lock(state_->mutex);
  const State& s = *state_;
  const Fixture& fx = s.fx;
  Json elements = Json::object();
  for (const SimNode& node : fx.nodes) {
    Json e = Json::object();
    if (node.live) {
      e["text"] = toUtf8(node.value);
      e["selection"] = {node.selection.location, node.selection.length};
    }
    elements[node.id] = std::move(e);
  }
  Json keys = Json::array();
  for (const PostedKey& k : s.keys) {
    keys.push_back({{"keyCode", k.event.keyCode},
                    {"down", k.event.keyDown},
                    {"flags", k.event.flags},
                    {"source", static_cast<int32_t>(k.event.source)},
                    {"tap", static_cast<int32_t>(k.tap)}});
  }
  Json taps = Json::array();
  for (const auto& t : s.taps) {
    taps.push_back({{"enabled", t->enabled}, {"installed", !t->loop.expired()}, {"keyInterest", t->keyInterest}});
  }
  Json out{{"trusted", fx.trusted},
           {"trustPrompts", s.trustPrompts},
           {"clockMs", s.clockMs},
           {"frontmost", fx.frontmost.value_or(0)},
           {"elements", std::move(elements)},
           {"writes", Json(s.writes)},
           {"pasteboard", {{"changeCount", fx.changeCount}, {"items", pasteboardToJson(fx.pasteboard)}}},
           {"keystrokes", std::move(keys)},
           {"keystrokeCount", s.keyCount},
           {"activations", Json(s.activations)},
           {"taps", std::move(taps)}};
  // Produces compact output; the replace handler substitutes invalid UTF-8 instead of throwing.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Trust and elements ------------------------------------------------------------

bool SimDesktop::isProcessTrusted() {
  std::lock_guard lock(state_->mutex);
  return state_->fx.trusted;
}

bool SimDesktop::requestTrust(bool prompt) {
  std::lock_guard lock(state_->mutex);
  // Answers the trust state from before any prompt. With trustOnPrompt, the first prompting call
  // returns false and every later call returns true; trustPrompts counts only prompts made while
  // untrusted.
  bool trusted = state_->fx.trusted;
  if (prompt && !trusted) {
    ++state_->trustPrompts;
    // The user answers the dialog after the call has returned.
    if (state_->fx.trustOnPrompt) state_->fx.trusted = true;
  }
  return trusted;
}

Element SimDesktop::systemWideElement() {
  std::lock_guard lock(state_->mutex);
  // Makes a new handle on each call; copies of one Element share it, but handles from separate
  // calls do not share a time-out.
  return makeHandle(*state_, Kind::systemWide, 0, "systemWide");
}

Element SimDesktop::applicationElement(int32_t pid) {
  std::lock_guard lock(state_->mutex);
  return makeHandle(*state_, Kind::application, pid, "app:" + std::to_string(pid));
}

AxError SimDesktop::setMessagingTimeout(const Element& element, float seconds) {
  auto* h = dynamic_cast<SimElementHandle*>(element.handle.get());
  // !(seconds >= 0) also rejects NaN. The time-out is stored on the handle object, so every copy
  // of this Element sees it.
  if (!h || !(seconds >= 0)) return AxError::illegalArgument;
  std::lock_guard lock(state_->mutex);
  h->timeout = seconds;
  // As on the platform: the system-wide element's time-out is the process's,
  // used by every element without one of its own (0 restores the default).
  if (h->kind == Kind::systemWide) state_->globalTimeout = seconds;
  return AxError::success;
}

std::optional<int32_t> SimDesktop::elementPid(const Element& element) {
  const SimElementHandle* h = simHandle(element);
  if (!h) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  // A handle from an earlier fixture has no pid. An application handle answers its pid without
  // checking that the application exists, and the system-wide element has none.
  if (h->generation != state_->generation) return std::nullopt;
  if (h->kind == Kind::application) return h->pid;
  SimNode* node = nodeFor(state_->fx, *h);
  if (!node || h->kind == Kind::systemWide) return std::nullopt;
  return pidOf(state_->fx, *node);
}

namespace {

// Common checks of every request to an element; on success gives the node.
AxError reach(SimDesktop::State& s, const Element& element, SimNode*& node) {
  const SimElementHandle* h = simHandle(element);
  if (!h) return AxError::illegalArgument;
  // Checks run in order: a foreign handle, then a stale generation, then a missing node, then an
  // unresponsive owner. The first failure is the answer.
  if (h->generation != s.generation) return AxError::invalidElement;
  node = nodeFor(s.fx, *h);
  if (!node) return AxError::invalidElement;
  // The system-wide element never times out. Other elements find their application by pid directly
  // or through the node's parents.
  if (h->kind != Kind::systemWide) {
    SimApp* app = appWithPid(s.fx, h->kind == Kind::application ? std::optional<int32_t>(h->pid) : pidOf(s.fx, *node));
    if (app && !app->responds) {
      // An application that does not answer: the request waits out the
      // element's time-out, else the process's.
      const float timeout = h->timeout > 0 ? h->timeout : s.globalTimeout > 0 ? s.globalTimeout : kDefaultTimeoutSeconds;
      // Only the simulated clock moves; nothing waits in real time. For example, a 2.5 s time-out
      // adds 2500 ms and answers cannotComplete.
      s.clockMs += static_cast<int64_t>(std::llround(timeout * 1000.0f));
      return AxError::cannotComplete;
    }
  }
  return AxError::success;
}

std::optional<Value> computedAttribute(SimDesktop::State& s, const SimElementHandle& h, const SimNode& node,
                                       std::string_view name) {
  Fixture& fx = s.fx;
  if (h.kind == Kind::systemWide) {
    // The system-wide element reports the focused application if one is set, else the frontmost
    // one.
    SimApp* app = appWithPid(fx, fx.focusedApplication ? fx.focusedApplication : fx.frontmost);
    if (name == "AXFocusedApplication" && app) return Value(makeHandle(s, Kind::application, app->info.pid, "app:" + std::to_string(app->info.pid)));
    if (name == "AXFocusedUIElement" && app && !app->focused.empty()) return Value(makeHandle(s, Kind::node, 0, app->focused));
    return std::nullopt;
  }
  if (h.kind == Kind::application) {
    SimApp* app = appWithPid(fx, h.pid);
    if (!app) return std::nullopt;
    if (name == "AXRole") return Value(std::u16string(u"AXApplication"));
    if (name == "AXTitle" && app->info.name) return Value(toUtf16(*app->info.name));
    if (name == "AXFrontmost") return Value(fx.frontmost == app->info.pid);
    if (name == "AXFocusedUIElement" && !app->focused.empty()) return Value(makeHandle(s, Kind::node, 0, app->focused));
    if (name == "AXFocusedWindow" && !app->focusedWindow.empty()) return Value(makeHandle(s, Kind::node, 0, app->focusedWindow));
    return std::nullopt;
  }
  // Ordinary nodes compute only their parent and, for live text nodes, the live attributes;
  // anything else is none.
  if (name == "AXParent" && !node.parent.empty()) return Value(makeHandle(s, Kind::node, 0, node.parent));
  if (node.live) return liveAttribute(node, name);
  return std::nullopt;
}

}  // namespace

AttributeResult SimDesktop::copyAttribute(const Element& element, std::string_view name) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  SimNode* node = nullptr;
  // On success, reach leaves node non-null and guarantees a sim handle, so the simHandle
  // dereferences below hold.
  if (AxError e = reach(s, element, node); e != AxError::success) return {e, Value()};
  // Precedence runs from a scripted error, to a fixture value (re-stamped), to a computed one.
  // Fixture values therefore shadow live text attributes of the same name.
  if (auto it = node->errors.find(name); it != node->errors.end()) return {it->second, Value()};
  if (auto it = node->attributes.find(name); it != node->attributes.end()) return {AxError::success, stamp(s, it->second)};
  if (auto v = computedAttribute(s, *simHandle(element), *node, name)) return {AxError::success, std::move(*v)};
  // A missing attribute answers noValue on the system-wide element and attributeUnsupported on any
  // other element.
  if (simHandle(element)->kind == Kind::systemWide) return {AxError::noValue, Value()};
  return {AxError::attributeUnsupported, Value()};
}

AttributeResult SimDesktop::copyParameterizedAttribute(const Element& element, std::string_view name,
                                                       const Value& parameter) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  SimNode* node = nullptr;
  if (AxError e = reach(s, element, node); e != AxError::success) return {e, Value()};
  if (auto it = node->parameterizedErrors.find(name); it != node->parameterizedErrors.end()) return {it->second, Value()};
  if (auto it = node->parameterized.find(name); it != node->parameterized.end()) return {AxError::success, stamp(s, it->second)};
  // Fixture entries win over live computation here too; a non-live node supports only what the
  // fixture lists.
  if (node->live) return liveParameterized(*node, name, parameter);
  return {AxError::parameterizedAttributeUnsupported, Value()};
}

AxError SimDesktop::setAttribute(const Element& element, std::string_view name, const Value& value) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  SimNode* node = nullptr;
  if (AxError e = reach(s, element, node); e != AxError::success) return e;
  AxError result = AxError::success;
  // Only the first matching case applies: a scripted error, then the settable list, then the live
  // text edits, then frontmost, and finally a plain store into the node's attributes.
  if (auto it = node->writeErrors.find(name); it != node->writeErrors.end()) {
    result = it->second;
  } else if (!node->settable.count(name)) {
    result = AxError::attributeUnsupported;
  } else if (node->live && name == "AXSelectedText") {
    const std::u16string* text = value.as<std::u16string>();
    if (text) replaceSelection(*node, *text);
    else result = AxError::illegalArgument;
  } else if (node->live && name == "AXValue") {
    const std::u16string* text = value.as<std::u16string>();
    if (text) {
      node->value = *text;
      // Replacing the whole value leaves a collapsed caret at its end, so writing "abc" gives
      // selection {3, 0}.
      node->selection = Range{static_cast<int64_t>(text->size()), 0};
    } else {
      result = AxError::illegalArgument;
    }
  } else if (node->live && name == "AXSelectedTextRange") {
    const Range* r = value.as<Range>();
    // The new selection must lie within the current text; it is stored as given, not clamped.
    if (r && validRange(*node, *r)) node->selection = *r;
    else result = AxError::illegalArgument;
  } else if (simHandle(element)->kind == Kind::application && name == "AXFrontmost") {
    const bool* front = value.as<bool>();
    SimApp* app = appWithPid(s.fx, simHandle(element)->pid);
    if (!front || !app || app->info.terminated) {
      result = AxError::illegalArgument;
    } else if (*front) {
      s.fx.frontmost = app->info.pid;
      s.fx.focusedApplication = app->info.pid;
    }
  } else {
    node->attributes[std::string(name)] = value;
  }
  // Every attempt is recorded with its result, failures included; element values are left out of
  // the record.
  Json entry{{"element", node->id}, {"attribute", name}, {"error", static_cast<int32_t>(result)}};
  if (value.kind() != ValueKind::element) entry["value"] = valueToJson(value);
  record(s.writes, std::move(entry));
  return result;
}

std::optional<std::vector<double>> SimDesktop::colorInSRGB(const Color& color) {
  const auto& c = color.components;
  // sRGB passes through, with alpha 1 added when missing. Gray copies its level to red, green and
  // blue, so gray {0.5} becomes {0.5, 0.5, 0.5, 1}.
  if (color.space == "sRGB" && (c.size() == 3 || c.size() == 4)) {
    std::vector<double> out = c;
    if (out.size() == 3) out.push_back(1.0);
    return out;
  }
  if (color.space == "gray" && (c.size() == 1 || c.size() == 2)) {
    return std::vector<double>{c[0], c[0], c[0], c.size() == 2 ? c[1] : 1.0};
  }
  if (color.space == "displayP3" && (c.size() == 3 || c.size() == 4)) {
    // Same transfer curve as sRGB; convert the linear light between primaries.
    auto linear = [](double v) {
      double a = std::fabs(v);
      double l = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
      return std::copysign(l, v);
    };
    auto encode = [](double v) {
      double a = std::fabs(v);
      double e = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
      return std::copysign(e, v);
    };
    double r = linear(c[0]), g = linear(c[1]), b = linear(c[2]);
    return std::vector<double>{encode(1.2249401 * r - 0.2249404 * g),
                               encode(-0.0420569 * r + 1.0420571 * g),
                               encode(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b),
                               c.size() == 4 ? c[3] : 1.0};
  }
  // Any other space, or a wrong component count, cannot be converted.
  return std::nullopt;
}

// ---- Synthetic input ------------------------------------------------------------------

std::optional<KeyboardEvent> SimDesktop::createKeyboardEvent(EventSourceState source, uint16_t keyCode, bool keyDown) {
  std::lock_guard lock(state_->mutex);
  Fixture& fx = state_->fx;
  // eventBudget counts the remaining events: 0 refuses, a positive budget counts down by one, and
  // any other value never runs out.
  if (fx.refuseEvents || fx.eventBudget == 0) return std::nullopt;
  if (fx.eventBudget > 0) --fx.eventBudget;
  // Created events carry no flags; callers set them before posting.
  return KeyboardEvent{source, keyCode, keyDown, 0};
}

void SimDesktop::postKeyboardEvent(EventTapLocation tap, const KeyboardEvent& event) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Every posted event is recorded, key-ups included. Only key-downs change the desktop, and only
  // in the frontmost application's focused field.
  record(s.keys, PostedKey{event, tap});
  ++s.keyCount;
  if (!event.keyDown) return;
  SimApp* app = appWithPid(s.fx, s.fx.frontmost);
  if (!app || app->info.terminated) return;
  SimNode* field = app->focused.empty() ? nullptr : nodeWithId(s.fx, app->focused);
  // Only these four modifier bits count for the paste and copy shortcuts, so other flag bits do
  // not block them; the deletion key below requires no flags at all.
  uint64_t mods = event.flags & (kFlagCommand | kFlagControl | kFlagOption | kFlagShift);
  // Key code 9 with Command alone pastes the plain text over the selection when the app pastes.
  // Nothing happens without text or without a live focused field.
  if (event.keyCode == 9 && mods == kFlagCommand && app->pastes) {
    auto text = plainText(s.fx);
    if (field && field->live && text) replaceSelection(*field, toUtf16(*text));
  } else if (event.keyCode == 8 && mods == kFlagCommand && app->copies) {
    if (!field || !field->live || isSecureField(*field)) return;
    Range sel = clampedSelection(*field);
    if (sel.length == 0) return;
    std::string copied = toUtf8(field->value.substr(static_cast<size_t>(sel.location), static_cast<size_t>(sel.length)));
    // The copy empties the pasteboard and writes plain text, counting one change. With a delay it
    // becomes a pending effect that a later sleepFor runs.
    auto copy = [&fx = s.fx, copied] {
      fx.pasteboard.clear();
      setPlainText(fx, copied);
    };
    if (app->copyDelayMs <= 0) copy();
    else s.pending.emplace_back(s.clockMs + app->copyDelayMs, copy);
  } else if (event.keyCode == 51 && event.flags == 0) {
    if (!field || !field->live) return;
    Range sel = clampedSelection(*field);
    if (sel.length == 0 && sel.location > 0) {
      int64_t back = 1;
      if (sel.location >= 2 && (field->value[static_cast<size_t>(sel.location - 1)] & 0xFC00) == 0xDC00 &&
          (field->value[static_cast<size_t>(sel.location - 2)] & 0xFC00) == 0xD800) {
        back = 2;
      }
      field->selection = Range{sel.location - back, back};
    }
    replaceSelection(*field, u"");
  }
}

void SimDesktop::sleepFor(std::chrono::milliseconds duration) {
  bool realTime;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.clockMs += duration.count();
    // The stable sort keeps effects due at the same time in the order they were scheduled.
    std::stable_sort(s.pending.begin(), s.pending.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Effects due by the new clock run in time order under the lock. Each is erased before it
    // runs, and each changes the fixture directly.
    while (!s.pending.empty() && s.pending.front().first <= s.clockMs) {
      auto effect = std::move(s.pending.front().second);
      s.pending.erase(s.pending.begin());
      effect();
    }
    realTime = s.fx.realTime;
  }
  // With realTime the caller also waits for real, outside the lock, so other threads can keep
  // using the desktop.
  if (realTime) std::this_thread::sleep_for(duration);
}

// ---- Event taps and run loops ------------------------------------------------------------

std::shared_ptr<EventTap> SimDesktop::createEventTap(uint64_t eventMask, TapCallback callback) {
  int64_t delayMs = 0;
  {
    std::lock_guard lock(state_->mutex);
    delayMs = state_->fx.tapCreateDelayMs;
  }
  // A slow system: the creating thread waits in real time, outside the lock.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  std::lock_guard lock(state_->mutex);
  // The check comes after the delay, so a fixture change during the wait still counts, and an
  // empty callback is refused too. The desktop keeps the tap in taps until it is invalidated.
  if (state_->fx.refuseTap || !callback) return nullptr;
  auto tap = std::make_shared<SimTap>();
  tap->mask = eventMask;
  tap->callback = std::move(callback);
  state_->taps.push_back(tap);
  return tap;
}

// Every key can be swallowed here: the interest is only recorded.
bool SimDesktop::setEventTapKeyInterest(const std::shared_ptr<EventTap>& tap, const std::vector<uint16_t>& keyCodes) {
  auto t = std::dynamic_pointer_cast<SimTap>(tap);
  std::lock_guard lock(state_->mutex);
  if (!t || t->invalidated) return false;
  t->keyInterest = keyCodes;
  return true;
}

bool SimDesktop::addEventTapToRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>& loop) {
  auto t = std::dynamic_pointer_cast<SimTap>(tap);
  auto l = std::dynamic_pointer_cast<SimRunLoop>(loop);
  std::lock_guard lock(state_->mutex);
  // The loop is held weakly: once its last owner drops it, the tap counts as not installed in dump
  // and gets no events.
  if (!t || !l || t->invalidated || state_->fx.refuseTapSource) return false;
  t->loop = l;
  return true;
}

// The loop argument is ignored; the tap is taken out of whatever loop it is in.
void SimDesktop::removeEventTapFromRunLoop(const std::shared_ptr<EventTap>& tap, const std::shared_ptr<RunLoop>&) {
  auto t = std::dynamic_pointer_cast<SimTap>(tap);
  int64_t delayMs = 0;
  {
    std::lock_guard lock(state_->mutex);
    delayMs = state_->fx.tapRemoveDelayMs;
  }
  // A slow system: the removing thread waits in real time, outside the lock.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  std::lock_guard lock(state_->mutex);
  if (t) t->loop.reset();
}

void SimDesktop::setEventTapEnabled(const std::shared_ptr<EventTap>& tap, bool enabled) {
  auto t = std::dynamic_pointer_cast<SimTap>(tap);
  std::lock_guard lock(state_->mutex);
  // An invalidated tap stays disabled.
  if (t && !t->invalidated) t->enabled = enabled;
}

void SimDesktop::invalidateEventTap(const std::shared_ptr<EventTap>& tap) {
  auto t = std::dynamic_pointer_cast<SimTap>(tap);
  std::lock_guard lock(state_->mutex);
  if (!t) return;
  t->invalidated = true;
  t->enabled = false;
  t->loop.reset();
  // Dropping the tap from taps ends the desktop's ownership; later calls with this handle fail or
  // do nothing.
  std::erase(state_->taps, t);
}

namespace {
std::shared_ptr<SimRunLoop>& threadRunLoop() {
  // Each thread gets one loop, made on first use and shared with whoever asked for currentRunLoop
  // on that thread.
  thread_local std::shared_ptr<SimRunLoop> loop = std::make_shared<SimRunLoop>();
  return loop;
}

// Runs work on the loop's thread and waits for its verdict.
int32_t deliver(const std::shared_ptr<SimRunLoop>& loop, std::function<TapVerdict()> work,
                std::chrono::milliseconds wait) {
  // On the loop's own thread the work runs at once, because a queued task would wait on a loop
  // that cannot run. The answer is 1 for swallow and 0 for pass.
  if (loop == threadRunLoop()) return work() == TapVerdict::swallow ? 1 : 0;
  auto verdict = std::make_shared<std::promise<TapVerdict>>();
  std::future<TapVerdict> answer = verdict->get_future();
  {
    std::lock_guard lock(loop->mutex);
    loop->tasks.push_back([verdict, work = std::move(work)] { verdict->set_value(work()); });
  }
  loop->wake.notify_all();
  // Answers -2 when no verdict came within wait. The task stays queued and can still run later,
  // since it keeps the promise alive.
  if (answer.wait_for(wait) != std::future_status::ready) return -2;
  return answer.get() == TapVerdict::swallow ? 1 : 0;
}
}  // namespace

std::shared_ptr<RunLoop> SimDesktop::currentRunLoop() { return threadRunLoop(); }

void SimDesktop::runCurrentRunLoop() {
  std::shared_ptr<SimRunLoop> loop = threadRunLoop();
  std::unique_lock lock(loop->mutex);
  loop->running = true;
  for (;;) {
    // A stop request is checked before queued tasks, so stopping leaves tasks for the next run. A
    // stop made before this run starts ends it at once.
    loop->wake.wait(lock, [&] { return loop->stopRequested || !loop->tasks.empty(); });
    if (loop->stopRequested) {
      // The flag is cleared so that the next run is not stopped by the same request.
      loop->stopRequested = false;
      break;
    }
    auto task = std::move(loop->tasks.front());
    loop->tasks.pop_front();
    // Tasks run without the loop mutex, so they, and deliver calls from other threads, can queue
    // more work meanwhile.
    lock.unlock();
    task();
    lock.lock();
  }
  loop->running = false;
}

void SimDesktop::stopRunLoop(const std::shared_ptr<RunLoop>& loop) {
  auto l = std::dynamic_pointer_cast<SimRunLoop>(loop);
  if (!l) return;
  {
    std::lock_guard lock(l->mutex);
    l->stopRequested = true;
  }
  l->wake.notify_all();
}

void SimDesktop::wakeUpRunLoop(const std::shared_ptr<RunLoop>& loop) {
  // Only notifies: with no stop and no task the wait's predicate stays false, so the loop keeps
  // waiting.
  if (auto l = std::dynamic_pointer_cast<SimRunLoop>(loop)) l->wake.notify_all();
}

int32_t SimDesktop::injectEvent(const TapEvent& event, std::chrono::milliseconds wait) {
  std::shared_ptr<SimTap> tap;
  std::shared_ptr<SimRunLoop> loop;
  {
    std::lock_guard lock(state_->mutex);
    // The newest taps are tried first. Only the first enabled, installed tap whose mask has the
    // event type's bit gets the event; types 64 and above match none.
    for (auto it = state_->taps.rbegin(); it != state_->taps.rend(); ++it) {
      auto l = (*it)->loop.lock();
      bool wanted = event.type < 64 && ((*it)->mask & (uint64_t{1} << event.type)) != 0;
      if ((*it)->enabled && l && wanted) {
        tap = *it;
        loop = l;
        break;
      }
    }
  }
  // Answers -1 when no tap takes the event, else deliver's 1, 0 or -2.
  if (!tap) return -1;
  return deliver(loop, [tap, event] { return tap->callback(event); }, wait);
}

int32_t SimDesktop::reportTapDisabled(bool byTimeout, std::chrono::milliseconds wait) {
  std::shared_ptr<SimTap> tap;
  std::shared_ptr<SimRunLoop> loop;
  {
    std::lock_guard lock(state_->mutex);
    // Picks the newest enabled, installed tap regardless of its mask, and disables it before
    // delivering the notice.
    for (auto it = state_->taps.rbegin(); it != state_->taps.rend(); ++it) {
      auto l = (*it)->loop.lock();
      if ((*it)->enabled && l) {
        tap = *it;
        loop = l;
        tap->enabled = false;
        break;
      }
    }
  }
  if (!tap) return -1;
  TapEvent event{byTimeout ? kEventTapDisabledByTimeout : kEventTapDisabledByUserInput, 0, 0, 0};
  return deliver(loop, [tap, event] { return tap->callback(event); }, wait);
}

bool SimDesktop::mainRunLoopIsRunning() {
  std::lock_guard lock(state_->mutex);
  return state_->fx.mainRunLoopRunning;
}

// On Linux, only the process's initial thread has a thread id equal to the process id.
bool SimDesktop::isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

// ---- Keyboard layouts -------------------------------------------------------------------

std::shared_ptr<const KeyboardLayout> SimDesktop::currentKeyboardLayout() {
  std::lock_guard lock(state_->mutex);
  // An empty layout name means the layout data is unavailable. Each call makes a new handle.
  if (state_->fx.keyboardLayout.empty()) return nullptr;
  auto layout = std::make_shared<SimLayoutHandle>();
  layout->name = state_->fx.keyboardLayout;
  return layout;
}

uint32_t SimDesktop::keyboardType() {
  std::lock_guard lock(state_->mutex);
  return state_->fx.keyboardType;
}

std::optional<std::u16string> SimDesktop::translateKey(const KeyboardLayout& layout, uint16_t keyCode, KeyAction action,
                                                       uint32_t modifierKeyState, uint32_t, uint32_t& deadKeyState,
                                                       size_t maxLength) {
  const auto* sim = dynamic_cast<const SimLayoutHandle*>(&layout);
  // The keyboard-type argument is ignored, and key codes above 127 fail.
  if (!sim || keyCode > 127) return std::nullopt;
  std::u16string chars = layoutCharacters(sim->name, keyCode);
  // French dead keys (circumflex and grave) type nothing on their own when
  // pressed, and wait for the next key.
  bool dead = sim->name == "fr" && (keyCode == 33 || keyCode == 42);
  if (dead && action != KeyAction::display) {
    // The dead key's code is kept in deadKeyState. The next non-dead key resets it to 0 without
    // combining with it.
    deadKeyState = keyCode;
    return std::u16string();
  }
  deadKeyState = 0;
  constexpr uint32_t kShiftState = 0x02;  // modifier key state is the event modifiers shifted right by 8
  // Shift upper-cases only ASCII letters; other characters come out unshifted.
  if (modifierKeyState & kShiftState) {
    for (char16_t& c : chars) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  // maxLength counts UTF-16 code units, and longer output is cut.
  if (chars.size() > maxLength) chars.resize(maxLength);
  return chars;
}

// ---- Pasteboard --------------------------------------------------------------------------

int64_t SimDesktop::pasteboardChangeCount() {
  std::lock_guard lock(state_->mutex);
  return state_->fx.changeCount;
}

size_t SimDesktop::pasteboardItemCount() {
  std::lock_guard lock(state_->mutex);
  return state_->fx.pasteboard.size();
}

std::vector<std::string> SimDesktop::pasteboardItemTypes(size_t item) {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> types;
  if (item >= state_->fx.pasteboard.size()) return types;
  for (const SimPasteboardEntry& e : state_->fx.pasteboard[item].entries) types.push_back(e.type);
  return types;
}

std::optional<std::string> SimDesktop::pasteboardItemData(size_t item, std::string_view type) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  std::optional<std::string> data;
  if (item < s.fx.pasteboard.size()) {
    for (const SimPasteboardEntry& e : s.fx.pasteboard[item].entries) {
      if (e.type == type) {
        data = e.data;
        break;
      }
    }
  }
  // Another application copies while the library reads.
  ++s.pasteboardDataReads;
  // Reads are counted whether or not the item exists. After the matching read the scheduled items
  // replace the pasteboard, but this call still answers the data read before the swap.
  for (const auto& [afterReads, items] : s.fx.pasteboardsAfterReads) {
    if (afterReads == s.pasteboardDataReads) {
      s.fx.pasteboard = items;
      ++s.fx.changeCount;
    }
  }
  return data;
}

std::optional<std::string> SimDesktop::pasteboardString() {
  std::lock_guard lock(state_->mutex);
  return plainText(state_->fx);
}

int64_t SimDesktop::clearPasteboard() {
  std::lock_guard lock(state_->mutex);
  state_->fx.pasteboard.clear();
  // Returns the incremented count; clearing an already empty pasteboard still counts a change.
  return ++state_->fx.changeCount;
}

bool SimDesktop::writePasteboardItems(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(state_->mutex);
  Fixture& fx = state_->fx;
  if (fx.refuseItemWrites) return false;
  // Items are appended to what is already there, so replacing the contents takes clearPasteboard
  // first. One change is counted per call, even for no items.
  for (const PasteboardItem& item : items) {
    SimPasteboardItem stored;
    for (const PasteboardEntry& e : item.entries) stored.entries.push_back(SimPasteboardEntry{e.type, e.data});
    fx.pasteboard.push_back(std::move(stored));
  }
  ++fx.changeCount;
  return true;
}

bool SimDesktop::setPasteboardString(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  if (state_->fx.refuseStringWrites) return false;
  setPlainText(state_->fx, text);
  return true;
}

// ---- Applications and windows ---------------------------------------------------------------

std::optional<RunningApplication> SimDesktop::frontmostApplication() {
  std::lock_guard lock(state_->mutex);
  SimApp* app = appWithPid(state_->fx, state_->fx.frontmost);
  if (!app) return std::nullopt;
  // Answers a copy of the fixture's info, terminated applications included.
  return app->info;
}

std::optional<RunningApplication> SimDesktop::runningApplication(int32_t pid) {
  std::lock_guard lock(state_->mutex);
  SimApp* app = appWithPid(state_->fx, pid);
  if (!app) return std::nullopt;
  return app->info;
}

std::vector<RunningApplication> SimDesktop::runningApplications(std::string_view bundleId) {
  std::lock_guard lock(state_->mutex);
  std::vector<RunningApplication> out;
  for (const SimApp& app : state_->fx.apps) {
    // Applications without a bundle identifier never match.
    if (app.info.bundleId && *app.info.bundleId == bundleId) out.push_back(app.info);
  }
  return out;
}

bool SimDesktop::activateApplication(int32_t pid) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  SimApp* app = appWithPid(s.fx, pid);
  // A refused activation changes nothing, but it is still recorded.
  bool accepted = app && app->activates && !app->info.terminated;
  if (accepted) {
    s.fx.frontmost = pid;
    s.fx.focusedApplication = pid;
  }
  record(s.activations, Json{{"pid", pid}, {"accepted", accepted}});
  return accepted;
}

std::vector<WindowInfo> SimDesktop::windowList(uint32_t options) {
  std::lock_guard lock(state_->mutex);
  std::vector<WindowInfo> out;
  for (const SimWindow& w : state_->fx.windows) {
    if ((options & kWindowListOnScreenOnly) && !w.onScreen) continue;
    if ((options & kWindowListExcludeDesktopElements) && w.desktopElement) continue;
    WindowInfo info = w.info;
    // An owner known to the fixture replaces the window's stored owner name, with an empty name
    // when the app has none.
    if (SimApp* app = appWithPid(state_->fx, info.ownerPid)) info.ownerName = app->info.name.value_or("");
    out.push_back(std::move(info));
  }
  return out;
}

SimDesktop& simDesktop() {
  static SimDesktop* desktop = [] {
    auto* d = new SimDesktop();  // never destroyed: monitor threads may outlive static destruction
    // Only a non-empty path is loaded. A failed load leaves the empty, untrusted desktop with its
    // lastError set.
    if (const char* path = std::getenv("KORVI_AX_SIM"); path && *path) {
      std::string error;
      d->loadFile(path, error);
    }
    return d;
  }();
  return *desktop;
}

}  // namespace korvi::ax::sim
