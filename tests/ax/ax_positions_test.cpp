// Positions and lengths at the ends of the 64-bit range, as a faulty
// application may answer them: the fixture holds them exactly, and every
// export that does arithmetic on them stays defined (the sanitizer build
// checks) and answers sensibly.
#include <cstdint>

#include "ax_test_support.h"

using namespace axtest;

namespace {

constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// A field that answers "AXValue" and "AXSelectedTextRange" from attributes.
Json rangedField(const std::string& value, int64_t location, int64_t length) {
  return {{"role", "AXTextArea"},
          {"frame", {10, 20, 300, 40}},
          {"attributes", {{"AXValue", value}, {"AXSelectedTextRange", {{"range", {location, length}}}}}}};
}

TEST(Positions, TheFixtureHoldsEvery64BitIntegerExactly) {
  Buffer out(4096);
  load(desktopWith({{"role", "AXTextArea"}, {"text", "abc"}, {"selection", {kMax, kMin}}}));
  // The preview reports the location it read as it was given.
  load(desktopWith(rangedField("abc", kMax, 0)));
  EXPECT_FALSE(kr_copy_caret_preview_json(out.data(), out.capacity()));
  const Json preview = Json::parse(out.text());
  EXPECT_EQ(preview["location"].get<int64_t>(), kMax);
  EXPECT_EQ(preview["reason"], "no-caret-rect");

  // Numbers that are not 64-bit integers are refused, not rounded.
  for (const char* range : {"[9223372036854775808, 0]", "[1.5, 0]", "[\"1\", 0]"}) {
    const std::string fixture =
        std::string(R"({"elements":[{"id":"f","attributes":{"AXSelectedTextRange":{"range":)") + range + "}}}]}";
    EXPECT_FALSE(krsim_load(fixture.c_str())) << range;
    EXPECT_NE(lastError().find("integer"), std::string::npos) << lastError();
  }
}

struct SelectionCase {
  int64_t location, length;
  const char* text;
};

TEST(Positions, SelectionReadingStaysInsideTheValue) {
  const SelectionCase cases[] = {{kMax, kMax, ""}, {kMax, 0, ""}, {2, kMax, "llo"}, {kMin, 2, ""}, {0, kMin, ""}};
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + ", " + std::to_string(c.length));
    Json field = rangedField("Hello", c.location, c.length);
    field["errors"] = {{"AXSelectedText", -25212}};
    load(desktopWith(field));
    Buffer out(512);
    ASSERT_TRUE(kr_copy_selection_json(out.data(), out.capacity()));
    EXPECT_EQ(Json::parse(out.text())["text"], c.text);
    EXPECT_EQ(kr_selection_length(), static_cast<int32_t>(std::string(c.text).size()));
  }
  // A live field whose selection lies far past its text.
  load(desktopWith({{"text", "abc"}, {"selection", {kMax, kMax}}}));
  EXPECT_EQ(kr_selection_length(), 0);
}

TEST(Positions, InsertionNeverEditsOutsideTheValue) {
  const struct {
    int64_t location, length;
    bool result;
    const char* value;
  } cases[] = {{kMax, 0, false, "Hello"}, {kMin, 1, false, "Hello"}, {2, kMax, true, "He!"}, {5, kMax, true, "Hello!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + ", " + std::to_string(c.length));
    Json field = rangedField("Hello", c.location, c.length);
    field["settable"] = {"AXValue", "AXSelectedTextRange"};
    field["writeErrors"] = {{"AXSelectedText", -25205}};
    load(desktopWith(field));
    EXPECT_EQ(kr_insert_text("!"), c.result);
    Json writes = dump()["writes"];
    if (c.result) {
      ASSERT_GE(writes.size(), 2u);
      EXPECT_EQ(writes[1]["value"], c.value);
    } else {
      EXPECT_EQ(writes.size(), 1u);  // only the refused direct write
    }
  }
}

TEST(Positions, TextAroundTheCaretSaturates) {
  Buffer out(4096);
  // The selection's end is past every 64-bit position: nothing after it.
  load(desktopWith({{"role", "AXTextArea"}, {"text", "abc"}, {"selection", {1, 0}},
                    {"attributes", {{"AXSelectedTextRange", {{"range", {1, kMax}}}}}}}));
  ASSERT_TRUE(kr_copy_focus_context_json(out.data(), out.capacity(), 5, 5));
  EXPECT_EQ(Json::parse(out.text())["before"], "a");
  EXPECT_EQ(Json::parse(out.text())["after"], "");
  // A location past the value: neither side.
  load(desktopWith(rangedField("abc", kMax, kMax)));
  ASSERT_TRUE(kr_copy_focus_context_json(out.data(), out.capacity(), 5, 5));
  EXPECT_EQ(Json::parse(out.text())["before"], "");
  EXPECT_EQ(Json::parse(out.text())["after"], "");

  // Text before the caret: locations outside the value give nothing.
  for (int64_t location : {kMax, kMin}) {
    load(desktopWith(rangedField("abc", location, 0)));
    Buffer text(64);
    EXPECT_EQ(kr_copy_text_before_caret(text.data(), text.capacity(), 10), 0);
    EXPECT_TRUE(text.untouched());
  }
}

TEST(Positions, CaretQuestionsOutsideTheTextFallBack) {
  Buffer out(4096);
  // Bounds of a range past the text are refused: the element's frame answers.
  load(desktopWith(rangedField("abc", kMax, kMax)));
  ASSERT_TRUE(kr_copy_caret_bounds_json(out.data(), out.capacity()));
  EXPECT_EQ(Json::parse(out.text())["source"], "element");
  EXPECT_EQ(Json::parse(out.text())["hasSelection"], true);

  // Character runs that end past every position, and a selection in the
  // preview ending there.
  Json field{{"role", "AXTextArea"},
             {"frame", {10, 20, 300, 40}},
             {"text", "abc"},
             {"selection", {1, 0}},
             {"runs", {{{"location", kMax}, {"length", kMax}}, {{"location", 0}, {"length", kMax}}}},
             {"attributes", {{"AXSelectedTextRange", {{"range", {1, kMax}}}}}}};
  load(desktopWith(field));
  EXPECT_TRUE(kr_copy_caret_preview_json(out.data(), out.capacity())) << out.text();
  const Json preview = Json::parse(out.text());
  EXPECT_EQ(preview["hasSelection"], true);
  EXPECT_EQ(preview["textAfter"], false);
  EXPECT_TRUE(preview["selection"].is_null());
}

}  // namespace
