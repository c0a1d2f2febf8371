// Calls the exports with random fixtures, texts, capacities and null
// pointers. Output buffers are heap blocks of exactly the given capacity, so
// the sanitizers see any write past them. Also checks that the cluster walk
// agrees with ICU and that JSON lengths agree with the serializer.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_positions.h"
#include "export_frame/export_frame.h"
#include "common/graphemes.h"
#include "text/text.h"
#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace fuzz = korvi::fuzz;

namespace {

using Json = nlohmann::json;

// Arbitrary bytes up to max, which need not be valid UTF-8.
std::string text(FuzzedDataProvider& in, size_t max) { return in.ConsumeRandomLengthString(max); }


// Like the caret target's values, these are attached to names picked independently, so an
// attribute may get a string, range, number, boolean, point or null.
Json value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: return text(in, 40);
    case 1: return Json{{"range", {fuzz::position(in, -3, 60), fuzz::position(in, -3, 60)}}};
    case 2: return Json{{"attributed", {{"text", text(in, 40)}}}};
    case 3: return in.ConsumeIntegral<int16_t>();
    case 4: return in.ConsumeBool();
    case 5: return Json{{"point", {1, 2}}};
    default: return nullptr;
  }
}

// One element "field" in pid 100, optionally with text, a selection and markers. The fixture also
// holds one application focused on it, a window, an input event budget that may be -1, and a
// pasteboard of 0 to 3 items. Each item has 0 to 3 type entries, each carrying text or marked
// missing.
Json fixture(FuzzedDataProvider& in) {
  static const char* kAttributes[] = {"AXSelectedText", "AXValue", "AXSelectedTextRange", "AXRole", "AXSubrole",
                                      "AXSelectedTextMarkerRange"};
  Json field{{"id", "field"}, {"pid", 100}};
  if (in.ConsumeBool()) {
    std::string t = text(in, 80);
    field["text"] = t;
    field["selection"] = {fuzz::position(in, -2, 90), fuzz::position(in, -2, 90)};
    field["markers"] = in.ConsumeBool();
  }
  int attributes = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < attributes; ++i) {
    field["attributes"][kAttributes[in.ConsumeIntegralInRange(0, 5)]] = value(in);
  }
  if (in.ConsumeBool()) field["errors"][kAttributes[in.ConsumeIntegralInRange(0, 5)]] = -25204;
  // Settable attributes come only from the first three names.
  if (in.ConsumeBool()) field["settable"] = Json::array({kAttributes[in.ConsumeIntegralInRange(0, 2)]});
  Json items = Json::array();
  int itemCount = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < itemCount; ++i) {
    Json item = Json::array();
    int types = in.ConsumeIntegralInRange(0, 3);
    for (int t = 0; t < types; ++t) {
      Json entry{{"type", in.ConsumeBool() ? "public.utf8-plain-text" : text(in, 12)}};
      if (in.ConsumeBool()) entry["text"] = text(in, 30);
      else entry["missing"] = true;
      item.push_back(entry);
    }
    items.push_back(item);
  }
  return Json{{"trusted", in.ConsumeBool()},
              {"frontmost", in.ConsumeIntegralInRange(0, 2) == 0 ? 0 : 100},
              {"mainRunLoopRunning", in.ConsumeBool()},
              {"applications",
               {{{"pid", 100}, {"name", text(in, 20)}, {"bundleId", text(in, 20)}, {"focused", "field"},
                 {"copyDelayMs", in.ConsumeIntegralInRange(0, 1000)}, {"activates", in.ConsumeBool()}}}},
              {"windows", {{{"pid", 100}, {"layer", in.ConsumeIntegralInRange(0, 1)}}}},
              {"input", {{"eventBudget", in.ConsumeIntegralInRange(-1, 6)}}},
              {"elements", {field}},
              {"pasteboard", {{"items", items}, {"changeCount", in.ConsumeIntegral<int32_t>()}}}};
}

// Checks one text against ICU. The boundaries must match ICU's list, which starts at 0 and ends at
// the length: "ab" gives {0, 1, 2}. The count must be one less than that list's size, the prefix
// of n characters must end at the nth boundary for every n up to the count, and the JSON length
// must match serialize().
void checkText(const std::string& utf8) {
  std::u16string t = korvi::ax::toUtf16(utf8);
  // A lone surrogate now and then.
  if (!t.empty() && (t.size() % 7) == 3) t[t.size() / 2] = u'\xD83D';
  // Built once and reused; setText re-aims it at each new text.
  static std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  icu::UnicodeString u(t.data(), static_cast<int32_t>(t.size()));
  it->setText(u);
  std::vector<int32_t> expected{0};
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) expected.push_back(b);
  fuzz::require(korvi::graphemeBoundaries(t) == expected, "character boundaries are ICU's");
  const korvi::GraphemeIndex index = korvi::indexGraphemes(t);
  fuzz::require(index.count == static_cast<int64_t>(expected.size()) - 1, "the index counts ICU's characters");
  for (size_t n = 0; n < expected.size(); ++n) {
    fuzz::require(korvi::graphemePrefixLength(t, index, static_cast<int64_t>(n)) == static_cast<size_t>(expected[n]),
                  "every prefix ends on ICU's boundary");
  }
  fuzz::require(korvi::ax::jsonStringLength(t) == korvi::ax::serialize(Json(korvi::ax::toUtf8(t))).size(),
                "the JSON length is the serialised length");
}

// Holds exactly capacity bytes, none for zero or less, and data() is null then, so non-positive
// capacities always pass a null buffer.
struct Output {
  explicit Output(int32_t capacity) : bytes(capacity > 0 ? static_cast<size_t>(capacity) : 0) {}
  char* data() { return bytes.empty() ? nullptr : bytes.data(); }
  std::vector<char> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // One input in ten is used whole as a raw fixture. The load result is ignored, so the calls
  // after it must work whether or not the fixture was taken.
  if (in.ConsumeIntegralInRange(0, 9) == 0) {
    // Raw fixtures: refused or loaded, never a crash; then quick calls only.
    std::string raw = in.ConsumeRemainingBytesAsString();
    krsim_load(raw.c_str());
    char small[8];
    kr_copy_selection_json(small, sizeof small);
    kr_selection_length();
    kr_frontmost_app_name(small, sizeof small);
    return 0;
  }
  if (!krsim_load(fixture(in).dump(-1, ' ', false, Json::error_handler_t::replace).c_str())) return 0;
  // This draws bytes before the calls, so it shifts which calls later bytes choose.
  checkText(text(in, 64));
  int calls = in.ConsumeIntegralInRange(1, 12);
  for (int i = 0; i < calls && in.remaining_bytes() > 0; ++i) {
    const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(-2, 300);
    Output out(capacity);
    // Independently of capacity, one call in ten gets a null buffer.
    char* buffer = in.ConsumeIntegralInRange(0, 9) == 0 ? nullptr : out.data();
    std::string input = text(in, 40);
    // c_str() ends at the first NUL, so text with embedded NULs reaches the export shortened.
    const char* textArg = in.ConsumeIntegralInRange(0, 9) == 0 ? nullptr : input.c_str();
    switch (in.ConsumeIntegralInRange(0, 17)) {
      case 0: kr_copy_selection_json(buffer, capacity); break;
      case 1: kr_copy_selection_text(buffer, capacity); break;
      case 2: kr_selection_length(); break;
      case 3: kr_insert_text(textArg); break;
      case 4: kr_replace_selection(textArg); break;
      case 5: kr_post_paste(); break;
      case 6: kr_post_backspaces(in.ConsumeIntegralInRange(-1, 20)); break;
      case 7: kr_pasteboard_save(); break;
      case 8: kr_pasteboard_mark(); break;
      // Restores with either the current change count or an arbitrary one.
      case 9: kr_pasteboard_restore(in.ConsumeBool() ? kr_pasteboard_change_count() : in.ConsumeIntegral<int32_t>()); break;
      case 10: kr_paste_text_begin(textArg); break;
      case 11: kr_paste_text(textArg); break;
      case 12: kr_frontmost_bundle_id(buffer, capacity); break;
      case 13: kr_frontmost_app_name(buffer, capacity); break;
      case 14: kr_activate_bundle(textArg); break;
      case 15: kr_ax_request(); break;
      // Unlike the export calls, the simulator setter always gets a non-null string.
      case 16: krsim_set_pasteboard(input.c_str()); break;
      default: kr_ax_trusted(); break;
    }
  }
  return 0;
}
