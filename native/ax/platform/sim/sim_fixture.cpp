// Reading and writing the simulated desktop's JSON fixture.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "text/text.h"

namespace korvi::ax::sim {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Every parse error is thrown from here as a std::runtime_error carrying the caller's label, so
// parsing stops at the first bad value and none of these functions returns a partly read result.
double number(const Json& j, const char* what) {
  // Integer and floating JSON numbers are both accepted. A string such as "inf" fails here; only
  // anyNumber maps those strings, so frames, origins and layout sizes always hold finite numbers.
  if (!j.is_number()) fail(std::string(what) + ": a number is expected");
  return j.get<double>();
}

std::vector<double> numbers(const Json& j, size_t count, const char* what) {
  // The exact length is checked before any element is read. For example, a frame of [1, 2, 3]
  // fails with "frame: an array of 4 numbers is expected" instead of reading past the end.
  if (!j.is_array() || j.size() != count) {
    fail(std::string(what) + ": an array of " + std::to_string(count) + " numbers is expected");
  }
  std::vector<double> out;
  for (const Json& n : j) out.push_back(number(n, what));
  return out;
}

// A number of a value; "inf", "-inf" and "nan" stand for the values JSON
// cannot hold, as broken applications answer them.
double anyNumber(const Json& n, const char* what) {
  // These are JSON equality tests, so only the exact strings match. A JSON number falls through to
  // number(), and any other string fails there.
  if (n == "inf") return std::numeric_limits<double>::infinity();
  if (n == "-inf") return -std::numeric_limits<double>::infinity();
  if (n == "nan") return std::numeric_limits<double>::quiet_NaN();
  return number(n, what);
}

std::vector<double> anyNumbers(const Json& j, size_t count, const char* what) {
  // This applies the same shape check as numbers(), but each element may also be one of the three
  // special strings. Only the tagged point, size and rect values use it, which lets a fixture give
  // the non-finite geometry that faulty applications report.
  if (!j.is_array() || j.size() != count) {
    fail(std::string(what) + ": an array of " + std::to_string(count) + " numbers is expected");
  }
  std::vector<double> out;
  for (const Json& n : j) out.push_back(anyNumber(n, what));
  return out;
}

// A JSON integer that fits 64 bits, read without going through a double, so
// positions up to 2^63 - 1 reach the library exactly.
int64_t integer(const Json& j, const char* what) {
  // Signed integers take the first branch. An unsigned one passes only up to INT64_MAX:
  // 9223372036854775807 is read, while 9223372036854775808 fails. A float such as 3.0 fails even
  // though it is whole.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  if (j.is_number_unsigned() && j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(j.get<uint64_t>());
  }
  fail(std::string(what) + ": an integer from -2^63 to 2^63 - 1 is expected");
}

Range rangeFromJson(const Json& j, const char* what) {
  // The pair is [location, length]. Negative values pass here; only runsFromJson refuses them, so
  // a selection or a tagged range may hold any 64-bit pair.
  if (!j.is_array() || j.size() != 2) fail(std::string(what) + ": an array of 2 integers is expected");
  return Range{integer(j[0], what), integer(j[1], what)};
}

std::u16string text16(const Json& j, const char* what) {
  if (!j.is_string()) fail(std::string(what) + ": a string is expected");
  // Text becomes UTF-16, and positions are counted in those units. The default caret in
  // readNodeFields therefore sits at 1 after "é" but at 2 after a single emoji.
  return toUtf16(j.get<std::string>());
}

Dictionary dictionaryFromJson(const Json& j) {
  if (!j.is_object()) fail("dictionary: an object is expected");
  Dictionary d;
  // Each value goes through valueFromJson, so dictionaries may nest tagged values and further
  // dictionaries.
  for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), valueFromJson(it.value()));
  return d;
}

std::vector<AttributeRun> runsFromJson(const Json& j) {
  if (!j.is_array()) fail("runs: an array is expected");
  std::vector<AttributeRun> runs;
  for (const Json& r : j) {
    AttributeRun run;
    // A missing location or length arrives as null and fails in integer(). Missing attributes
    // default to an empty dictionary.
    run.location = integer(r.value("location", Json()), "run location");
    run.length = integer(r.value("length", Json()), "run length");
    // Runs are not compared with the length of the text they annotate.
    if (run.location < 0 || run.length < 0) fail("runs: locations and lengths are not negative");
    run.attributes = dictionaryFromJson(r.value("attributes", Json::object()));
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string fromHex(const std::string& hex) {
  // Two digits make one byte, high digit first, and either letter case works: "0aFF" gives the
  // bytes 0x0a and 0xff.
  if (hex.size() % 2 != 0) fail("hex: an even number of digits is expected");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) fail("hex: not a hexadecimal digit");
      value = value * 16 + digit;
    }
    // The value is at most 255 after two digits, so the cast keeps exactly that byte.
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  // Output is lower case. It is the inverse of fromHex, so binary pasteboard data written by
  // pasteboardToJson loads back unchanged.
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The bytes count as UTF-8 only when converting them to UTF-16 and back gives the same bytes.
// Anything the conversion alters is written as hex by pasteboardToJson.
bool validUtf8(std::string_view bytes) { return toUtf8(toUtf16(bytes)) == bytes; }

AxError errorFromJson(const Json& j) {
  if (!j.is_number_integer()) fail("error codes are integers");
  // The integer is cast to AxError without checking it against named codes, so a fixture can make
  // a read or write fail with any code.
  return static_cast<AxError>(j.get<int32_t>());
}

template <class Map>
void readErrorMap(const Json& j, Map& into) {
  if (!j.is_object()) fail("error maps are objects");
  // This fills the errors, parameterizedErrors and writeErrors maps keyed by attribute name. A key
  // read later overwrites an earlier one.
  for (auto it = j.begin(); it != j.end(); ++it) into[it.key()] = errorFromJson(it.value());
}

template <class Map>
void readValueMap(const Json& j, Map& into) {
  if (!j.is_object()) fail("attribute maps are objects");
  // operator[] replaces entries, so an explicit "attributes" entry overrides one made earlier from
  // a shorthand key. For example, "role" together with "attributes": {"AXRole": ...} keeps the
  // latter.
  for (auto it = j.begin(); it != j.end(); ++it) into[it.key()] = valueFromJson(it.value());
}

TextLayout layoutFromJson(const Json& j, const Json& frame) {
  TextLayout l;
  // The frame's x and y seed the origin, and an explicit "origin" below overrides them. A
  // non-object layout keeps only this origin plus TextLayout's defaults for character width and
  // line heights.
  if (frame.is_array() && frame.size() == 4) {
    l.originX = frame[0].get<double>();
    l.originY = frame[1].get<double>();
  }
  if (!j.is_object()) return l;
  if (j.contains("origin")) {
    auto o = numbers(j["origin"], 2, "layout origin");
    l.originX = o[0];
    l.originY = o[1];
  }
  if (j.contains("charWidth")) l.charWidth = number(j["charWidth"], "charWidth");
  if (j.contains("lineHeight")) l.lineHeight = number(j["lineHeight"], "lineHeight");
  if (j.contains("tallHeight")) l.tallHeight = number(j["tallHeight"], "tallHeight");
  // Each listed quirk switches on one faulty answer in the layout. A non-string entry becomes ""
  // and so fails as unknown.
  for (const Json& q : j.value("quirks", Json::array())) {
    std::string quirk = q.is_string() ? q.get<std::string>() : "";
    if (quirk == "zeroOrigin") l.zeroOrigin = true;
    else if (quirk == "zeroHeight") l.zeroHeight = true;
    else if (quirk == "emptyRangeOneLineUp") l.emptyRangeOneLineUp = true;
    else if (quirk == "noRangeBounds") l.noRangeBounds = true;
    else if (quirk == "lineBreakSpansLines") l.lineBreakSpansLines = true;
    else fail("layout: unknown quirk " + q.dump());
  }
  return l;
}

// The fields an element, an application element and the system-wide element
// share.
void readNodeFields(const Json& j, SimNode& node) {
  // Applications, elements and the system-wide element all share this reader. It only fills
  // fields; the caller sets id afterwards and, for applications, overwrites pid.
  if (!j.is_object()) fail("elements are objects");
  if (j.contains("pid")) node.pid = j["pid"].get<int32_t>();
  node.parent = j.value("parent", std::string());
  if (j.contains("role")) node.attributes["AXRole"] = Value(text16(j["role"], "role"));
  if (j.contains("subrole")) node.attributes["AXSubrole"] = Value(text16(j["subrole"], "subrole"));
  if (j.contains("title")) node.attributes["AXTitle"] = Value(text16(j["title"], "title"));
  if (j.contains("frame")) {
    // A frame of [x, y, w, h] becomes AXPosition and AXSize. For example, [10, 20, 300, 40] gives
    // position (10, 20) and size 300 by 40.
    auto f = numbers(j["frame"], 4, "frame");
    node.attributes["AXPosition"] = Value(Point{f[0], f[1]});
    node.attributes["AXSize"] = Value(Size{f[2], f[3]});
  }
  // The id is wrapped as {"element": id} so it follows the same path as any tagged element value.
  if (j.contains("window")) node.attributes["AXWindow"] = valueFromJson(Json{{"element", j["window"]}});
  if (j.contains("attributes")) readValueMap(j["attributes"], node.attributes);
  if (j.contains("errors")) readErrorMap(j["errors"], node.errors);
  if (j.contains("parameterized")) readValueMap(j["parameterized"], node.parameterized);
  if (j.contains("parameterizedErrors")) readErrorMap(j["parameterizedErrors"], node.parameterizedErrors);
  if (j.contains("writeErrors")) readErrorMap(j["writeErrors"], node.writeErrors);
  if (j.contains("text")) {
    // A "text" key makes the node live. Its value, selection and layout live in node fields rather
    // than in static attributes, and the three text attributes become writable. This assignment
    // replaces any settable set before, such as an application's AXFrontmost.
    node.live = true;
    node.value = text16(j["text"], "text");
    node.settable = {"AXSelectedText", "AXValue", "AXSelectedTextRange"};
    if (j.contains("selection")) {
      node.selection = rangeFromJson(j["selection"], "selection");
    } else {
      // Without a selection the caret sits after the last UTF-16 unit: text "abc" gives {3, 0}.
      node.selection = Range{static_cast<int64_t>(node.value.size()), 0};
    }
    node.markers = j.value("markers", false);
    // The frame is passed along so the text layout starts at the element's position unless the
    // layout gives its own origin.
    node.layout = layoutFromJson(j.value("layout", Json()), j.value("frame", Json()));
    if (j.contains("runs")) node.runs = runsFromJson(j["runs"]);
  }
  if (j.contains("settable")) {
    if (!j["settable"].is_array()) fail("settable: an array of attribute names is expected");
    // An explicit list replaces every default, both the text attributes above and the
    // application's AXFrontmost.
    node.settable.clear();
    for (const Json& s : j["settable"]) node.settable.insert(s.get<std::string>());
  }
}

ActivationPolicy policyFromJson(const std::string& p) {
  if (p == "regular") return ActivationPolicy::regular;
  if (p == "accessory") return ActivationPolicy::accessory;
  if (p == "prohibited") return ActivationPolicy::prohibited;
  fail("policy: regular, accessory or prohibited is expected");
}

std::optional<std::string> optionalString(const Json& j, const char* key) {
  // Absent and null both give nullopt, which keeps "no name" apart from an empty name.
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  if (!j[key].is_string()) fail(std::string(key) + ": a string or null is expected");
  return j[key].get<std::string>();
}

}  // namespace

Value valueFromJson(const Json& j) {
  // Plain JSON maps directly to values. Integers keep an integral flag so valueToJson writes them
  // back without a fraction. An object must be a tagged value, handled after the switch.
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::string: return Value(toUtf16(j.get<std::string>()));
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return Value(Number{j.get<double>(), true});
    case Json::value_t::number_float: return Value(Number{j.get<double>(), false});
    case Json::value_t::array: {
      ValueList list;
      for (const Json& item : j) list.items.push_back(valueFromJson(item));
      return Value(std::move(list));
    }
    case Json::value_t::object: break;
    default: fail("unsupported JSON value in a fixture");
  }
  // {"point": [1, 2]} is a point, whereas {"x": 1, "y": 2} fails because it has two keys.
  if (j.size() != 1) fail("a tagged value has exactly one key: " + j.dump());
  const std::string& tag = j.begin().key();
  const Json& v = j.begin().value();
  if (tag == "range") return Value(rangeFromJson(v, "range"));
  if (tag == "point") {
    auto p = anyNumbers(v, 2, "point");
    return Value(Point{p[0], p[1]});
  }
  if (tag == "size") {
    auto s = anyNumbers(v, 2, "size");
    return Value(Size{s[0], s[1]});
  }
  if (tag == "rect") {
    auto r = anyNumbers(v, 4, "rect");
    return Value(Rect{r[0], r[1], r[2], r[3]});
  }
  // The "number" tag always yields a non-integral Number and, unlike plain JSON numbers, accepts
  // "inf", "-inf" and "nan".
  if (tag == "number") return Value(Number{anyNumber(v, "number"), false});
  if (tag == "element") {
    // Stamped with the fixture's generation by the desktop when read.
    if (!v.is_string()) fail("element: an element id is expected");
    // The "app:" prefix selects an application handle. "app:42" gets pid 42 from the digits after
    // the prefix, while every other id stays an ordinary element handle.
    auto handle = std::make_shared<SimElementHandle>();
    handle->id = v.get<std::string>();
    if (handle->id.rfind("app:", 0) == 0) {
      handle->kind = SimElementHandle::Kind::application;
      handle->pid = std::stoi(handle->id.substr(4));
    }
    return Value(Element{handle});
  }
  if (tag == "attributed") {
    AttributedString a;
    // The text is required. Runs are optional and checked as in runsFromJson.
    a.text = text16(v.value("text", Json()), "attributed text");
    if (v.contains("runs")) a.runs = runsFromJson(v["runs"]);
    return Value(std::move(a));
  }
  if (tag == "color") {
    Color c;
    // The space defaults to "sRGB". Components must be finite numbers and may be absent, which
    // gives an empty list.
    c.space = v.value("space", std::string("sRGB"));
    for (const Json& n : v.value("components", Json::array())) c.components.push_back(number(n, "component"));
    return Value(std::move(c));
  }
  if (tag == "dictionary") return Value(dictionaryFromJson(v));
  if (tag == "marker") {
    if (!v.is_string()) fail("marker: a string is expected");
    // Marker data is kept as an opaque string and compared only by the desktop.
    return Value(TextMarker{v.get<std::string>()});
  }
  if (tag == "markerRange") {
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) {
      fail("markerRange: two marker strings are expected");
    }
    return Value(TextMarkerRange{TextMarker{v[0].get<std::string>()}, TextMarker{v[1].get<std::string>()}});
  }
  fail("unknown value tag " + tag);
}

Json valueToJson(const Value& v) {
  // This is the inverse of valueFromJson, used when dumping state. Most values round-trip, but
  // attributed strings lose their runs here, and a handle not made by the simulator prints as "?".
  switch (v.kind()) {
    case ValueKind::none: return nullptr;
    case ValueKind::string: return toUtf8(*v.as<std::u16string>());
    case ValueKind::attributedString: return Json{{"attributed", {{"text", toUtf8(v.as<AttributedString>()->text)}}}};
    case ValueKind::number: {
      const Number& n = *v.as<Number>();
      // An integral number is written as a 64-bit integer through a cast of its stored double.
      if (n.integral) return static_cast<int64_t>(n.value);
      return n.value;
    }
    case ValueKind::boolean: return *v.as<bool>();
    case ValueKind::range: return Json{{"range", {v.as<Range>()->location, v.as<Range>()->length}}};
    case ValueKind::point: return Json{{"point", {v.as<Point>()->x, v.as<Point>()->y}}};
    case ValueKind::size: return Json{{"size", {v.as<Size>()->width, v.as<Size>()->height}}};
    case ValueKind::rect: {
      const Rect& r = *v.as<Rect>();
      return Json{{"rect", {r.x, r.y, r.width, r.height}}};
    }
    case ValueKind::element: {
      // dynamic_cast returns null for any other kind of handle, which selects the "?" id.
      const auto* h = dynamic_cast<const SimElementHandle*>(v.as<Element>()->handle.get());
      return Json{{"element", h ? h->id : std::string("?")}};
    }
    case ValueKind::textMarker: return Json{{"marker", v.as<TextMarker>()->data}};
    case ValueKind::textMarkerRange:
      return Json{{"markerRange", {v.as<TextMarkerRange>()->start.data, v.as<TextMarkerRange>()->end.data}}};
    case ValueKind::color: {
      const Color& c = *v.as<Color>();
      return Json{{"color", {{"space", c.space}, {"components", c.components}}}};
    }
    case ValueKind::dictionary: {
      Json out = Json::object();
      const Dictionary& d = *v.as<Dictionary>();
      for (size_t i = 0; i < d.keys.size(); ++i) out[d.keys[i]] = valueToJson(d.values[i]);
      return Json{{"dictionary", out}};
    }
    case ValueKind::list: {
      Json out = Json::array();
      for (const Value& item : v.as<ValueList>()->items) out.push_back(valueToJson(item));
      return out;
    }
  }
  // This line is reached only for a kind outside the enumeration.
  return nullptr;
}

std::vector<SimPasteboardItem> parsePasteboardItems(const Json& items) {
  // Each item is an array of typed entries. An entry's data comes from "text", "hex" or "repeat",
  // in that order of precedence. "missing": true leaves the data absent, and an entry with none of
  // these keys gets empty data.
  if (!items.is_array()) fail("pasteboard items: an array of items is expected");
  std::vector<SimPasteboardItem> out;
  for (const Json& item : items) {
    if (!item.is_array()) fail("a pasteboard item is an array of entries");
    SimPasteboardItem parsed;
    for (const Json& e : item) {
      if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) {
        fail("a pasteboard entry needs a \"type\"");
      }
      SimPasteboardEntry entry{e["type"].get<std::string>(), std::nullopt};
      if (e.contains("text")) {
        entry.data = e["text"].get<std::string>();
      } else if (e.contains("hex")) {
        entry.data = fromHex(e["hex"].get<std::string>());
      } else if (e.contains("repeat")) {
        const Json& r = e["repeat"];
        std::string unit = r.value("text", std::string("A"));
        // Count defaults to 0 and unit to "A". The limit is 2^27 bytes divided by the unit size,
        // which avoids overflowing the product: a two-byte unit allows up to 67108864 repeats.
        int64_t count = r.value("count", int64_t{0});
        // Up to 128 MiB: room for data over the library's snapshot limit.
        if (count < 0 || unit.empty() || count > (int64_t{128} << 20) / static_cast<int64_t>(unit.size())) {
          fail("repeat: count out of range");
        }
        const size_t total = unit.size() * static_cast<size_t>(count);
        std::string data;
        data.reserve(total);
        if (count > 0) {
          // The unit is doubled while the result still fits, then topped up from its own start.
          // Unit "A" with count 5 goes "A", "AA", "AAAA", then appends 1 byte to make "AAAAA".
          // Because each size is a whole number of units and at least half the total, the tail is
          // always whole units.
          data = unit;
          while (data.size() * 2 <= total) data += data;  // doubling: large data loads fast
          data.append(data, 0, total - data.size());
        }
        entry.data = std::move(data);
      } else if (!e.value("missing", false)) {
        entry.data = std::string();
      }
      parsed.entries.push_back(std::move(entry));
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

Json pasteboardToJson(const std::vector<SimPasteboardItem>& items) {
  // Each entry is written in the form that reloads it exactly: "missing" for absent data, "text"
  // for valid UTF-8, and "hex" otherwise. "repeat" is never produced, so large data comes back as
  // literal text.
  Json out = Json::array();
  for (const SimPasteboardItem& item : items) {
    Json entries = Json::array();
    for (const SimPasteboardEntry& e : item.entries) {
      Json entry{{"type", e.type}};
      if (!e.data) entry["missing"] = true;
      else if (validUtf8(*e.data)) entry["text"] = *e.data;
      else entry["hex"] = toHex(*e.data);
      entries.push_back(std::move(entry));
    }
    out.push_back(std::move(entries));
  }
  return out;
}

Fixture parseFixture(const Json& root) {
  // Missing keys give an untrusted desktop whose main run loop runs, in simulated rather than real
  // time. References are checked only at the end, after every element is indexed, so JSON order
  // does not matter.
  if (!root.is_object()) fail("a fixture is a JSON object");
  Fixture fx;
  fx.trusted = root.value("trusted", false);
  fx.trustOnPrompt = root.value("trustOnPrompt", false);
  fx.mainRunLoopRunning = root.value("mainRunLoopRunning", true);
  fx.realTime = root.value("realTime", false);
  // A null frontmost or focusedApplication is treated the same as an absent one.
  if (root.contains("frontmost") && !root["frontmost"].is_null()) fx.frontmost = root["frontmost"].get<int32_t>();
  if (root.contains("focusedApplication") && !root["focusedApplication"].is_null()) {
    fx.focusedApplication = root["focusedApplication"].get<int32_t>();
  }
  for (const Json& a : root.value("applications", Json::array())) {
    SimApp app;
    // Every application needs a pid. Its policy defaults to regular, and it responds, activates,
    // pastes and copies unless told otherwise.
    app.info.pid = a.at("pid").get<int32_t>();
    app.info.name = optionalString(a, "name");
    app.info.bundleId = optionalString(a, "bundleId");
    app.info.policy = policyFromJson(a.value("policy", std::string("regular")));
    app.info.terminated = a.value("terminated", false);
    app.responds = a.value("responds", true);
    app.activates = a.value("activates", true);
    app.pastes = a.value("pastes", true);
    app.copies = a.value("copies", true);
    app.copyDelayMs = a.value("copyDelayMs", int64_t{0});
    app.focused = a.value("focused", std::string());
    app.focusedWindow = a.value("focusedWindow", std::string());
    // AXFrontmost is made writable before readNodeFields, so a "text" or "settable" key in the
    // application's JSON can replace it.
    app.node.settable = {"AXFrontmost"};
    readNodeFields(a, app.node);
    // Pid and id are set after reading, so they always match info.pid. The "app:<pid>" id is also
    // what valueFromJson turns into an application handle.
    app.node.pid = app.info.pid;
    app.node.id = "app:" + std::to_string(app.info.pid);
    fx.apps.push_back(std::move(app));
  }
  for (const Json& w : root.value("windows", Json::array())) {
    SimWindow win;
    win.info.ownerPid = w.at("pid").get<int32_t>();
    // A window defaults to layer 0, zero bounds unless given, an empty title and being on screen.
    win.info.layer = w.value("layer", 0);
    if (w.contains("bounds")) {
      auto b = numbers(w["bounds"], 4, "window bounds");
      win.info.bounds = Rect{b[0], b[1], b[2], b[3]};
    }
    win.info.title = w.value("title", std::string());
    win.onScreen = w.value("onScreen", true);
    win.desktopElement = w.value("desktopElement", false);
    fx.windows.push_back(std::move(win));
  }
  for (const Json& e : root.value("elements", Json::array())) {
    SimNode node;
    node.id = e.at("id").get<std::string>();
    // The "app:" prefix is kept for application elements, because element values with that prefix
    // are read as applications.
    if (node.id.empty() || node.id.rfind("app:", 0) == 0) fail("element ids are not empty and do not start with app:");
    readNodeFields(e, node);
    if (fx.nodeIndex.count(node.id)) fail("duplicate element id " + node.id);
    // The index records the position the node is about to take in fx.nodes.
    fx.nodeIndex[node.id] = fx.nodes.size();
    fx.nodes.push_back(std::move(node));
  }
  if (root.contains("systemWide")) readNodeFields(root["systemWide"], fx.systemWide);
  // The id is forced after reading, whether or not the fixture has a systemWide entry.
  fx.systemWide.id = "systemWide";
  if (root.contains("pasteboard")) {
    const Json& pb = root["pasteboard"];
    fx.pasteboard = parsePasteboardItems(pb.value("items", Json::array()));
    // The change count defaults to 1 only when a pasteboard object is given.
    fx.changeCount = pb.value("changeCount", int64_t{1});
    fx.refuseItemWrites = pb.value("refuseItemWrites", false);
    for (const Json& change : pb.value("scheduled", Json::array())) {
      std::vector<SimPasteboardItem> items = parsePasteboardItems(change.value("items", Json::array()));
      // A scheduled change is triggered either by a count of reads or by a time. An entry without
      // "afterReads" must have "atMs".
      if (change.contains("afterReads")) {
        fx.pasteboardsAfterReads.emplace_back(integer(change["afterReads"], "afterReads"), std::move(items));
      } else {
        fx.scheduledPasteboards.emplace_back(integer(change.at("atMs"), "atMs"), std::move(items));
      }
    }
    fx.refuseStringWrites = pb.value("refuseStringWrites", false);
  }
  if (root.contains("keyboardLayout")) {
    // null becomes "", which the check below accepts alongside "us" and "fr".
    fx.keyboardLayout = root["keyboardLayout"].is_null() ? "" : root["keyboardLayout"].get<std::string>();
    if (fx.keyboardLayout != "us" && fx.keyboardLayout != "fr" && !fx.keyboardLayout.empty()) {
      fail("keyboardLayout: \"us\", \"fr\" or null is expected");
    }
  }
  // The keyboard type defaults to 40 when absent.
  fx.keyboardType = root.value("keyboardType", 40u);
  if (root.contains("input")) {
    fx.refuseEvents = root["input"].value("refuseEvents", false);
    // The event budget defaults to -1 and refusal to false.
    fx.eventBudget = root["input"].value("eventBudget", int64_t{-1});
  }
  if (root.contains("eventTap")) {
    fx.refuseTap = root["eventTap"].value("refuse", false);
    fx.refuseTapSource = root["eventTap"].value("refuseSource", false);
    fx.tapCreateDelayMs = root["eventTap"].value("createDelayMs", int64_t{0});
    // Both tap delays are limited to 0 through 60000 ms.
    if (fx.tapCreateDelayMs < 0 || fx.tapCreateDelayMs > 60000) fail("eventTap.createDelayMs: 0 to 60000 is expected");
    fx.tapRemoveDelayMs = root["eventTap"].value("removeDelayMs", int64_t{0});
    if (fx.tapRemoveDelayMs < 0 || fx.tapRemoveDelayMs > 60000) fail("eventTap.removeDelayMs: 0 to 60000 is expected");
  }
  // Every reference must name an element of the fixture.
  auto check = [&](const std::string& id, const std::string& where) {
    // An empty id means no reference and always passes. Only application focus, focused windows
    // and element parents are checked here.
    if (!id.empty() && !fx.nodeIndex.count(id)) fail(where + " names no element: " + id);
  };
  for (const SimApp& app : fx.apps) {
    check(app.focused, "focused");
    check(app.focusedWindow, "focusedWindow");
  }
  for (const SimNode& node : fx.nodes) check(node.parent, "parent");
  return fx;
}

}  // namespace korvi::ax::sim
