// Calls the caret and focus exports on random fields: texts with pairs and
// line breaks, random selections, layouts with every quirk, text markers,
// rectangles with broken numbers, ancestor chains, runs of attributes, and
// random capacities. Output buffers are heap blocks of exactly the given
// capacity, so the sanitizers see any write past them; every document
// written must be valid JSON.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_positions.h"
#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace fuzz = korvi::fuzz;

namespace {

using Json = nlohmann::json;

// Builds a text of 0 to 24 pieces, each picked among the ten in the table, so it mixes single-byte
// letters, three kinds of line break, a tab, a two-byte letter, an emoji and a joined family
// sequence; "a" then "\r" then "\n" gives a text whose break is the CR LF pair.
std::string fieldText(FuzzedDataProvider& in) {
  static const char* kPieces[] = {"a", "b", " ", "\n", "\r", "\u2028", "😀", "é", "👨‍👩‍👧", "\t"};
  std::string t;
  int pieces = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < pieces; ++i) t += kPieces[in.ConsumeIntegralInRange(0, 9)];
  return t;
}

// Four of the six cases are fixed: the strings "nan", "inf" and "-inf", since JSON has no literal
// for them, and 0. The other two give a finite number in [-1000, 1000].
Json number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return "nan";
    case 1: return "inf";
    case 2: return "-inf";
    case 3: return 0;
    default: return in.ConsumeFloatingPointInRange(-1000.0, 1000.0);
  }
}


// Callers attach the result to an attribute name picked on its own, so a value often has the wrong
// shape for its attribute. Case 7 has no branch and falls to the null default.
Json brokenValue(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return Json{{"rect", {number(in), number(in), number(in), number(in)}}};
    case 8: return Json{{"point", {number(in), number(in)}}};
    case 9: return Json{{"size", {number(in), number(in)}}};
    // Range ends may be the 64-bit extremes or negative, not only small offsets.
    case 1: return Json{{"range", {fuzz::position(in, -3, 40), fuzz::position(in, -3, 40)}}};
    case 2: return Json{{"number", in.ConsumeBool() ? number(in) : Json(in.ConsumeFloatingPointInRange(-1e20, 1e20))}};
    case 3: return Json{{"attributed", {{"text", fieldText(in)}}}};
    case 4: return Json{{"element", in.ConsumeBool() ? "a1" : "field"}};
    case 5: return in.ConsumeIntegralInRange(-5, 50);
    case 6: return Json{{"color", {{"space", in.ConsumeBool() ? "sRGB" : "displayP3"}, {"components", {number(in), 0.5, 1, number(in)}}}}};
    default: return nullptr;
  }
}

// Builds the simulator fixture: one element "field" in pid 100 and an ancestor chain a1 …
// a<depth>. The field's parent is a1, each a<i> has a<i+1> as its parent, and the last has none.
// With depth 0 the field has no parent at all.
Json fixture(FuzzedDataProvider& in) {
  static const char* kAttributes[] = {"AXSelectedTextRange", "AXNumberOfCharacters", "AXValue", "AXRole",
                                      "AXSubrole", "AXPlaceholderValue", "AXInsertionPointLineNumber", "AXWindow",
                                      "AXEditableAncestor", "AXPosition"};
  static const char* kParameterized[] = {"AXBoundsForRange", "AXStringForRange", "AXAttributedStringForRange",
                                         "AXLineForIndex", "AXRangeForLine", "AXBoundsForTextMarkerRange"};
  static const char* kQuirks[] = {"zeroOrigin", "zeroHeight", "emptyRangeOneLineUp", "noRangeBounds",
                                  "lineBreakSpansLines"};
  static const char* kRoles[] = {"AXTextArea", "AXWebArea", "AXGroup", "AXSecureTextField", "AXScrollArea", "AXWindow"};
  const int depth = in.ConsumeIntegralInRange(0, 15);
  Json elements = Json::array();
  // The index stops at 3, so the field gets only one of the first four roles; ancestors may get
  // any of the six.
  Json field{{"id", "field"}, {"pid", 100}, {"role", kRoles[in.ConsumeIntegralInRange(0, 3)]}};
  if (depth > 0) field["parent"] = "a1";
  // Width and height may be -1, and origins may be "nan" or "inf".
  if (in.ConsumeBool()) field["frame"] = {number(in), number(in), in.ConsumeIntegralInRange(-1, 500), in.ConsumeIntegralInRange(-1, 500)};
  if (in.ConsumeBool()) {
    std::string t = fieldText(in);
    field["text"] = t;
    // The selection ends may lie before, past or far outside the text, since they are drawn
    // without regard to its length.
    field["selection"] = {fuzz::position(in, -2, 60), fuzz::position(in, -2, 60)};
    field["markers"] = in.ConsumeBool();
    Json quirks = Json::array();
    // Each quirk is included on its own coin flip, so any subset, empty included, can occur.
    for (const char* q : kQuirks) {
      if (in.ConsumeBool()) quirks.push_back(q);
    }
    field["layout"] = {{"quirks", quirks}, {"charWidth", in.ConsumeIntegralInRange(0, 300)}};
    if (in.ConsumeBool()) field["layout"]["tallHeight"] = in.ConsumeIntegralInRange(0, 700);
    // Masking with INT64_MAX clears the sign bit, so a run's location and length are never
    // negative even when position() returns a random 64-bit value: INT64_MIN becomes 0 and -1
    // becomes INT64_MAX.
    field["runs"] = {{{"location", fuzz::position(in, 0, 20) & INT64_MAX},
                      {"length", fuzz::position(in, 0, 20) & INT64_MAX},
                      {"attributes", {{"AXFont", {{"dictionary", {{"AXFontSize", number(in)}}}}},
                                      {"AXForegroundColor", brokenValue(in)}}}}};
  }
  int attributes = in.ConsumeIntegralInRange(0, 4);
  // Names may repeat; a later draw overwrites the earlier value.
  for (int i = 0; i < attributes; ++i) field["attributes"][kAttributes[in.ConsumeIntegralInRange(0, 9)]] = brokenValue(in);
  int parameterized = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < parameterized; ++i) {
    const char* name = kParameterized[in.ConsumeIntegralInRange(0, 5)];
    // Over several draws one name can end up with both a value and an error entry.
    if (in.ConsumeBool()) field["parameterized"][name] = brokenValue(in);
    else field["parameterizedErrors"][name] = -25213;
  }
  if (in.ConsumeBool()) field["errors"][kAttributes[in.ConsumeIntegralInRange(0, 9)]] = -25204;
  elements.push_back(field);
  for (int i = 1; i <= depth; ++i) {
    Json a{{"id", std::string(1, 'a').append(std::to_string(i))}, {"role", kRoles[in.ConsumeIntegralInRange(0, 5)]}};
    if (i < depth) a["parent"] = std::string(1, 'a').append(std::to_string(i + 1));
    if (in.ConsumeBool()) a["frame"] = {number(in), number(in), in.ConsumeIntegralInRange(-1, 900), in.ConsumeIntegralInRange(-1, 900)};
    elements.push_back(a);
  }
  // Trust is withheld on one draw in eight, the app stops responding on one in ten, and frontmost
  // is pid 0 on one in four and otherwise the field's pid 100.
  return Json{{"trusted", in.ConsumeIntegralInRange(0, 7) != 0},
              {"frontmost", in.ConsumeIntegralInRange(0, 3) == 0 ? 0 : 100},
              {"applications",
               {{{"pid", 100}, {"bundleId", in.ConsumeBool() ? "com.google.Chrome" : "x"}, {"focused", "field"},
                 {"focusedWindow", "field"}, {"responds", in.ConsumeIntegralInRange(0, 9) != 0}}}},
              {"elements", elements}};
}

// The output buffer is pre-filled with '#', so a buffer with no NUL is taken as not written and
// skipped. Only the text up to the first NUL is read. Only texts starting with '{' are parsed;
// plain or empty text passes.
void checkDocument(const std::vector<char>& bytes) {
  if (bytes.empty()) return;
  if (std::memchr(bytes.data(), '\0', bytes.size()) == nullptr) return;  // nothing written
  const std::string text(bytes.data());
  fuzz::require(text.empty() || text[0] != '{' || !Json::parse(text, nullptr, false).is_discarded(),
                "a written document is valid JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The replace handler keeps dump() from throwing on invalid UTF-8. A fixture the simulator
  // refuses ends the input.
  if (!krsim_load(fixture(in).dump(-1, ' ', false, Json::error_handler_t::replace).c_str())) return 0;
  int calls = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < calls && in.remaining_bytes() > 0; ++i) {
    // Zero and negative capacities give an empty vector, so out-of-range capacities reach the
    // exports too.
    const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(-2, 2000);
    std::vector<char> out(capacity > 0 ? static_cast<size_t>(capacity) : 0, '#');
    // A null buffer is passed with the capacity unchanged, so a null pointer with a positive
    // capacity is tried as well.
    char* buffer = out.empty() || in.ConsumeIntegralInRange(0, 9) == 0 ? nullptr : out.data();
    const int32_t a = in.ConsumeIntegralInRange<int32_t>(-3, 100);
    const int32_t b = in.ConsumeIntegralInRange<int32_t>(-3, 100);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: kr_copy_caret_bounds_json(buffer, capacity); break;
      case 1: kr_copy_focused_field_json(buffer, capacity, a); break;
      case 2: kr_copy_text_before_caret(buffer, capacity, a); break;
      case 3: kr_copy_focus_context_json(buffer, capacity, a, b); break;
      case 4: kr_copy_caret_preview_json(buffer, capacity); break;
      // The pid range covers 100, the only application, plus pids that match none.
      default: kr_copy_caret_preview_for_pid_json(in.ConsumeIntegralInRange(-1, 101), buffer, capacity); break;
    }
    // Only a non-null buffer can hold a document to check.
    if (buffer) checkDocument(out);
  }
  return 0;
}
