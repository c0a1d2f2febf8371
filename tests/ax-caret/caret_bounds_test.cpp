// kr_copy_caret_bounds_json: the selected range, then text markers, then the
// element's frame, with the acceptance test on every answer.
#include <limits>

#include "ax_test_support.h"

using namespace axtest;

namespace {

// One call's outcome: the function's return value, and the parsed document, which stays null when
// nothing was written to the buffer.
struct BoundsRun {
  bool result = false;
  Json document;
};

// Each call gets a fresh 4096-byte buffer. When the call leaves it untouched, document stays null
// and the parameterized test's object check fails.
BoundsRun bounds() {
  Buffer out(4096);
  BoundsRun run;
  run.result = kr_copy_caret_bounds_json(out.data(), out.capacity());
  if (!out.untouched()) run.document = Json::parse(out.text());
  return run;
}

// A text area at (20, 40) 400 × 200; the layout starts at its origin with
// 8-point characters and 16-point lines.
Json field(const Json& extra) {
  Json f{{"role", "AXTextArea"}, {"frame", {20, 40, 400, 200}}, {"text", "Hello world"}};
  // Keys in extra replace the defaults, for example another frame or role.
  f.update(extra);
  return f;
}

struct BoundsCase {
  const char* name;
  Json field;
  const char* source;
  bool hasSelection;
  std::vector<double> rect;  // empty: none found
};

class CaretBounds : public testing::TestWithParam<BoundsCase> {};

// Each case gives the source that answered, whether a selection was reported, and the rectangle. A
// zero width and an origin at (0, 0) are accepted. With no rectangle, result is false and the four
// numbers are integer zeros rather than floats.
TEST_P(CaretBounds, FallsBackInOrder) {
  const BoundsCase& c = GetParam();
  load(desktopWith(c.field));
  BoundsRun run = bounds();
  ASSERT_TRUE(run.document.is_object());
  EXPECT_EQ(run.result, !c.rect.empty());
  EXPECT_EQ(run.document["source"], c.source);
  EXPECT_EQ(run.document["hasSelection"], c.hasSelection);
  // Eleven keys: source, hasSelection, the four numbers, trusted, appName, bundleId, pid and role.
  EXPECT_EQ(run.document.size(), 11u) << run.document;
  const char* keys[] = {"x", "y", "width", "height"};
  for (size_t i = 0; i < 4; ++i) {
    const Json& v = run.document[keys[i]];
    if (c.rect.empty()) {
      EXPECT_TRUE(v.is_number_integer()) << keys[i];
      EXPECT_EQ(v, 0) << keys[i];
    } else {
      EXPECT_TRUE(v.is_number_float()) << keys[i];
      EXPECT_DOUBLE_EQ(v.get<double>(), c.rect[i]) << keys[i];
    }
  }
}

const Json kTextMarkers = {{"markers", true}};

// The expected rectangles follow the field's layout. An insertion point at 5 is at x 20 + 5 × 8 =
// 60 and zero wide. A selection from 6 of length 5 is at x 68 and 5 × 8 = 40 wide. Both are 16
// tall at y 40. A zero height is refused from the range and then from the markers, leaving the
// element frame. Markers answer when range bounds fail, but are not asked when the range errs or
// is negative. NaN, infinity or a range of the wrong type also fall to the frame. With no usable
// frame, source is none.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CaretBounds,
    testing::Values(
        BoundsCase{"insertion_point_zero_width", field({{"selection", {5, 0}}}), "caret", false, {60, 40, 0, 16}},
        BoundsCase{"selection_of_five", field({{"selection", {6, 5}}}), "selection", true, {68, 40, 40, 16}},
        BoundsCase{"zero_height_falls_to_frame",
                   field({{"selection", {5, 0}}, {"layout", {{"quirks", {"zeroHeight"}}}}}), "element", false,
                   {20, 40, 400, 200}},
        BoundsCase{"zero_height_markers_too",
                   field({{"selection", {6, 2}}, {"markers", true}, {"layout", {{"quirks", {"zeroHeight"}}}}}),
                   "element", true, {20, 40, 400, 200}},
        BoundsCase{"only_markers_answer",
                   field({{"selection", {6, 5}}, {"markers", true}, {"layout", {{"quirks", {"noRangeBounds"}}}}}),
                   "selection", true, {68, 40, 40, 16}},
        BoundsCase{"markers_not_asked_without_range",
                   field({{"markers", true}, {"errors", {{"AXSelectedTextRange", -25205}}}}), "element", false,
                   {20, 40, 400, 200}},
        BoundsCase{"negative_location_skips_markers",
                   field({{"markers", true}, {"attributes", {{"AXSelectedTextRange", {{"range", {-1, 0}}}}}}}),
                   "element", false, {20, 40, 400, 200}},
        BoundsCase{"range_not_a_range", field({{"attributes", {{"AXSelectedTextRange", "3"}}}}), "element", false,
                   {20, 40, 400, 200}},
        BoundsCase{"nan_x_refused",
                   field({{"parameterized", {{"AXBoundsForRange", {{"rect", {"nan", 1, 2, 3}}}}}}}), "element",
                   false, {20, 40, 400, 200}},
        BoundsCase{"infinite_height_refused",
                   field({{"parameterized", {{"AXBoundsForRange", {{"rect", {1, 1, 0, "inf"}}}}}}}), "element",
                   false, {20, 40, 400, 200}},
        BoundsCase{"origin_zero_is_accepted_here",
                   field({{"selection", {0, 0}}, {"layout", {{"quirks", {"zeroOrigin"}}}}}), "caret", false,
                   {0, 0, 0, 16}},
        BoundsCase{"no_bounds_no_frame",
                   Json{{"role", "AXTextArea"}, {"text", "x"}, {"layout", {{"quirks", {"zeroHeight"}}}}}, "none",
                   false, {}},
        BoundsCase{"frame_without_width",
                   Json{{"role", "AXGroup"}, {"frame", {20, 40, 0, 10}}}, "none", false, {}},
        BoundsCase{"size_not_a_size",
                   Json{{"role", "AXGroup"}, {"attributes", {{"AXPosition", {{"point", {1, 2}}}}, {"AXSize", {{"point", {3, 4}}}}}}},
                   "none", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Selection 0..1 with origin (10.006, -3.333), character width 0.125 and line height 16.004 gives
// 10.01, -3.33, 0.13 and 16.0. The value 0.125 is an exact half and rounds away from zero.
TEST(CaretBoundsDocument, RoundsToTwoDecimalsHalvesAwayFromZero) {
  load(desktopWith({{"text", "ab"},
                    {"selection", {0, 1}},
                    {"layout", {{"origin", {10.006, -3.333}}, {"charWidth", 0.125}, {"lineHeight", 16.004}}}}));
  BoundsRun run = bounds();
  EXPECT_TRUE(run.result);
  EXPECT_DOUBLE_EQ(run.document["x"].get<double>(), 10.01);
  EXPECT_DOUBLE_EQ(run.document["y"].get<double>(), -3.33);
  EXPECT_DOUBLE_EQ(run.document["width"].get<double>(), 0.13);
  EXPECT_DOUBLE_EQ(run.document["height"].get<double>(), 16.0);
}

// The platform's "infinite rectangle", as faulty applications answer it.
constexpr double kInfiniteExtent = std::numeric_limits<double>::max();
// Both values are finite, so they pass the check that refuses NaN and infinity.
constexpr double kInfiniteOrigin = -kInfiniteExtent / 2;

TEST(CaretBoundsDocument, HugeNumbersStayNumbers) {
  // Finite numbers too large to have decimals are written as they are,
  // never as null.
  load(desktopWith(field({{"selection", {2, 0}},
                          {"parameterized",
                           {{"AXBoundsForRange",
                             {{"rect", {kInfiniteOrigin, kInfiniteOrigin, kInfiniteExtent, kInfiniteExtent}}}}}}})));
  BoundsRun run = bounds();
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.document["source"], "caret");
  // Exact equality: no rounding changes these values.
  EXPECT_EQ(run.document["x"].get<double>(), kInfiniteOrigin);
  EXPECT_EQ(run.document["y"].get<double>(), kInfiniteOrigin);
  EXPECT_EQ(run.document["width"].get<double>(), kInfiniteExtent);
  EXPECT_EQ(run.document["height"].get<double>(), kInfiniteExtent);
}

TEST(CaretBoundsDocument, AFrameThatIsNotFiniteIsNoRectangle) {
  // Three frames, each with one non-finite coordinate: infinite x, infinite height, NaN y.
  for (Json frame : {Json{{"AXPosition", {{"point", {"inf", 5}}}}, {"AXSize", {{"size", {10, 10}}}}},
                     Json{{"AXPosition", {{"point", {1, 5}}}}, {"AXSize", {{"size", {10, "inf"}}}}},
                     Json{{"AXPosition", {{"point", {1, "nan"}}}}, {"AXSize", {{"size", {10, 10}}}}}}) {
    SCOPED_TRACE(frame.dump());
    // A group with only a position and a size, so only its frame could answer.
    load(desktopWith({{"role", "AXGroup"}, {"attributes", frame}}));
    BoundsRun run = bounds();
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.document["source"], "none");
    for (const char* key : {"x", "y", "width", "height"}) {
      EXPECT_TRUE(run.document[key].is_number_integer()) << key;
      EXPECT_EQ(run.document[key], 0) << key;
    }
  }
}

TEST(CaretBoundsDocument, NamesTheApplicationAndRole) {
  load(desktopWith(field({{"selection", {5, 0}}})));
  Json d = bounds().document;
  EXPECT_EQ(d["trusted"], true);
  EXPECT_EQ(d["appName"], "Notes");
  EXPECT_EQ(d["bundleId"], "com.example.notes");
  EXPECT_EQ(d["pid"], 100);
  EXPECT_EQ(d["role"], "AXTextArea");

  // A role that is not a plain string reads as "".
  load(desktopWith(field({{"attributes", {{"AXRole", {{"attributed", {{"text", "AXTextArea"}}}}}}}})));
  EXPECT_EQ(bounds().document["role"], "");
}

TEST(CaretBoundsDocument, UntrustedStillWritesTheDocument) {
  // Without trust, result is false, source is none and role is empty, yet the application's name
  // is still reported.
  load(desktopWith(field({{"selection", {5, 0}}}), /*trusted=*/false));
  BoundsRun run = bounds();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.document["trusted"], false);
  EXPECT_EQ(run.document["source"], "none");
  EXPECT_EQ(run.document["role"], "");
  EXPECT_EQ(run.document["appName"], "Notes");
  for (const char* key : {"x", "y", "width", "height"}) EXPECT_TRUE(run.document[key].is_number_integer());
}

TEST(CaretBoundsDocument, NoFocusedElementWritesNone) {
  Json fixture = desktopWith(field(Json::object()));
  // The application stays frontmost but has no focused element, so its pid is still reported.
  fixture["applications"][0].erase("focused");
  load(fixture);
  BoundsRun run = bounds();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.document["source"], "none");
  EXPECT_EQ(run.document["pid"], 100);

  load(Json{{"trusted", true}});  // no frontmost application at all
  run = bounds();
  EXPECT_EQ(run.document["appName"], "");
  EXPECT_EQ(run.document["pid"], 0);
}

TEST(CaretBoundsBuffer, WholeDocumentOrNothing) {
  load(desktopWith(field({{"selection", {5, 0}}})));
  EXPECT_FALSE(kr_copy_caret_bounds_json(nullptr, 100));
  // Negative, zero and one-byte capacities are refused before any byte is written.
  for (int32_t capacity : {-1, 0, 1}) {
    Buffer b(8);
    EXPECT_FALSE(kr_copy_caret_bounds_json(b.data(), capacity));
    EXPECT_TRUE(b.untouched());
  }
  Buffer big(1024);
  ASSERT_TRUE(kr_copy_caret_bounds_json(big.data(), big.capacity()));
  const std::string document = big.text();
  // Four spare bytes beyond the stated capacity show that the call keeps to the capacity it is
  // given rather than the buffer's real size.
  Buffer exact(document.size() + 4);
  // The capacity must exceed the document's length: exactly its size is refused, and size + 1
  // succeeds and writes the same document.
  EXPECT_FALSE(kr_copy_caret_bounds_json(exact.data(), static_cast<int32_t>(document.size())));
  EXPECT_TRUE(exact.untouched());
  EXPECT_TRUE(kr_copy_caret_bounds_json(exact.data(), static_cast<int32_t>(document.size() + 1)));
  EXPECT_EQ(exact.text(), document);
}

TEST(CaretBoundsBuffer, DocumentsOver65535BytesAreNeverWritten) {
  auto withName = [](size_t length) {
    Json fixture = desktopWith(field({{"selection", {5, 0}}}));
    fixture["applications"][0]["name"] = std::string(length, 'n');
    load(fixture);
  };
  withName(0);
  Buffer probe(1024);
  ASSERT_TRUE(kr_copy_caret_bounds_json(probe.data(), probe.capacity()));
  // Size of the document with an empty application name; each 'n' added to the name adds exactly
  // one byte.
  const size_t base = probe.text().size();

  Buffer large(70000);
  // A name of 65535 - base bytes makes a document of exactly 65535 bytes, which is written.
  withName(65535 - base);
  EXPECT_TRUE(kr_copy_caret_bounds_json(large.data(), large.capacity()));
  EXPECT_EQ(large.text().size(), 65535u);

  Buffer refused(70000);
  // One byte more is refused even though the buffer has 70000 bytes of room.
  withName(65536 - base);
  EXPECT_FALSE(kr_copy_caret_bounds_json(refused.data(), refused.capacity()));
  EXPECT_TRUE(refused.untouched());
}

}  // namespace
