// Replacing the selection: the direct write and the whole-value edit.
#include "ax_test_support.h"

using namespace axtest;

namespace {

// One field setup and the text to insert, with the expected result and field state. The emoji case
// moves the caret by two after a 4-byte character, so positions count UTF-16 units.
struct InsertCase {
  const char* name;
  Json field;
  const char* text;
  bool result;
  std::string value;   // the field's text afterwards
  Json selection;      // and its selection
};

class Insert : public testing::TestWithParam<InsertCase> {};

// Runs every case through both exports, each on a freshly loaded desktop, so the two must behave
// the same.
TEST_P(Insert, BothExportsDoTheSame) {
  for (auto insert : {kr_insert_text, kr_replace_selection}) {
    load(desktopWith(GetParam().field));
    EXPECT_EQ(insert(GetParam().text), GetParam().result);
    Json field = element("field");
    EXPECT_EQ(field["text"], GetParam().value);
    EXPECT_EQ(field["selection"], GetParam().selection);
  }
}

// A field that refuses the selected-text write but takes its whole value.
Json valueOnly(const std::string& text, int64_t location, int64_t length) {
  // AXSelectedText is not in the settable list, so the direct write is refused. The export must
  // rewrite the whole value and then set the caret.
  return Json{{"text", text}, {"selection", {location, length}}, {"settable", {"AXValue", "AXSelectedTextRange"}}};
}

// Worked cases: length 100 from location 6 is clamped to the text's end, so "world" is still
// replaced. Location 12 lies past the 11-unit text, so the edit fails and nothing changes. In the
// invalid-UTF-8 case the bad byte becomes the 3-byte replacement character, and the caret lands at
// 1 + 3 = 4 units.
INSTANTIATE_TEST_SUITE_P(
    Fields, Insert,
    testing::Values(
        InsertCase{"direct_write", {{"text", "Hello world"}, {"selection", {6, 5}}}, "there", true, "Hello there", {11, 0}},
        InsertCase{"fallback_replaces_range", valueOnly("Hello world", 6, 5), "there", true, "Hello there", {11, 0}},
        InsertCase{"fallback_range_past_end", valueOnly("Hello world", 6, 100), "there", true, "Hello there", {11, 0}},
        InsertCase{"fallback_location_past_end", valueOnly("Hello world", 12, 0), "x", false, "Hello world", {12, 0}},
        InsertCase{"fallback_accented_caret", valueOnly("abc", 3, 0), "\xC3\xA9", true, "abc\xC3\xA9", {4, 0}},
        InsertCase{"fallback_emoji_moves_two", valueOnly("abc", 1, 0), "\xF0\x9F\x98\x80", true,
                   "a\xF0\x9F\x98\x80" "bc", {3, 0}},
        InsertCase{"empty_text_removes_selection", {{"text", "Hello world"}, {"selection", {5, 6}}}, "", true, "Hello",
                   {5, 0}},
        InsertCase{"invalid_utf8_becomes_replacement", {{"text", "ab"}, {"selection", {1, 0}}}, "x\xFFy", true,
                   "ax\xEF\xBF\xBDyb", {4, 0}},
        InsertCase{"nothing_settable", {{"text", "keep"}, {"selection", {0, 4}}, {"settable", Json::array()}}, "x",
                   false, "keep", {0, 4}},
        InsertCase{"value_write_refused",
                   {{"text", "keep"}, {"selection", {0, 4}}, {"writeErrors", {{"AXValue", -25200}}},
                    {"settable", {"AXValue"}}},
                   "x", false, "keep", {0, 4}},
        // The caret write may fail; the edit stands.
        InsertCase{"caret_write_refused", {{"text", "abc"}, {"selection", {0, 1}}, {"settable", {"AXValue"}}}, "Z",
                   true, "Zbc", {3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The value is attributed rather than plain text. After the refused selected-text write, no
// whole-value write is tried, so the write log holds one entry.
TEST(Insert, AnAttributedValueIsNotEditedWhole) {
  load(desktopWith({{"attributes", {{"AXValue", {{"attributed", {{"text", "rich"}}}}},
                                    {"AXSelectedTextRange", {{"range", {0, 1}}}}}},
                    {"settable", {"AXValue"}}}));
  EXPECT_FALSE(kr_insert_text("x"));
  EXPECT_EQ(dump()["writes"].size(), 1u);  // only the refused selected-text write
}

TEST(Insert, RangeThatIsNotARangeFails) {
  // The range attribute is a string, not a range, so the whole-value fallback has no position to
  // splice at.
  load(desktopWith({{"attributes", {{"AXValue", "abc"}, {"AXSelectedTextRange", "0,1"}}}, {"settable", {"AXValue"}}}));
  EXPECT_FALSE(kr_insert_text("x"));
}

// Untrusted, null text and no focused element each fail, and the field keeps "abc".
TEST(Insert, NeedsTrustAFocusAndAText) {
  load(desktopWith({{"text", "abc"}}, /*trusted=*/false));
  EXPECT_FALSE(kr_insert_text("x"));
  EXPECT_EQ(element("field")["text"], "abc");
  load(desktopWith({{"text", "abc"}}));
  EXPECT_FALSE(kr_insert_text(nullptr));
  EXPECT_FALSE(kr_replace_selection(nullptr));
  EXPECT_EQ(element("field")["text"], "abc");
  load({{"trusted", true}});
  EXPECT_FALSE(kr_insert_text("x"));
}

TEST(Insert, AnApplicationThatDoesNotAnswerFailsAfterTheTimeout) {
  Json fixture = desktopWith({{"text", "abc"}});
  fixture["applications"][0]["responds"] = false;
  load(fixture);
  EXPECT_FALSE(kr_insert_text("x"));
  // Each request to the field waited out its time-out (the platform default:
  // only the system-wide element got the library's 2 seconds).
  EXPECT_GT(dump()["clockMs"].get<int64_t>(), 0);
  EXPECT_EQ(element("field")["text"], "abc");
}

}  // namespace
