// kr_copy_focused_field_json, kr_copy_text_before_caret and
// kr_copy_focus_context_json: status codes, UTF-16 arithmetic, password
// fields, buffers and time-outs.
#include "ax_test_support.h"

using namespace axtest;

namespace {

// ---- Focused field ---------------------------------------------------------------------

struct FieldRun {
  // The export's raw status code: 1 written, 0 nothing to report, -2 password field, -3 too long
  // or no room.
  int32_t status = 0;
  // Always 512 bytes; the capacity handed to the export can be smaller.
  Buffer out{512};
};

// capacity is passed on separately, so a test can claim a smaller buffer than the 512 bytes really
// owned.
FieldRun focusedField(int32_t maxLength, int32_t capacity = 512) {
  FieldRun run;
  run.status = kr_copy_focused_field_json(run.out.data(), capacity, maxLength);
  return run;
}

TEST(FocusedField, WritesPidAndWholeValue) {
  // desktopWith puts the field under pid 100, which the document must name.
  load(desktopWith({{"role", "AXTextField"}, {"text", "Bonjour 😀"}}));
  FieldRun run = focusedField(100);
  ASSERT_EQ(run.status, 1);
  EXPECT_EQ(Json::parse(run.out.text()), (Json{{"pid", 100}, {"value", "Bonjour 😀"}}));
}

// "01234567😀" is 8 + 2 = 10 code units, so a limit of 9 gives -3 and 10 gives 1; an empty value
// fits a limit of 0, yet a limit of -1 fails even an empty value.
TEST(FocusedField, LengthLimitCountsCodeUnits) {
  // "0123456789" is 10 code units; the emoji adds 2 more.
  struct Case {
    const char* text;
    int32_t maxLength;
    int32_t status;
  } cases[] = {{"0123456789a", 10, -3}, {"0123456789", 10, 1}, {"01234567😀", 9, -3},
               {"01234567😀", 10, 1},   {"", 0, 1},             {"", -1, -3}};
  for (const Case& c : cases) {
    load(desktopWith({{"text", c.text}}));
    FieldRun run = focusedField(c.maxLength);
    EXPECT_EQ(run.status, c.status) << c.text << " / " << c.maxLength;
    // Whenever the status is not 1 the buffer must stay untouched.
    if (c.status != 1) {
      EXPECT_TRUE(run.out.untouched()) << c.text;
    }
  }
}

// "Secure" anywhere in the role or subrole refuses the field with -2, including a made-up role.
TEST(FocusedField, RefusesPasswordFieldsWithoutReadingThem) {
  for (Json secure : {Json{{"subrole", "AXSecureTextField"}}, Json{{"role", "AXSecureTextField"}},
                      Json{{"role", "MySecureThing"}}}) {
    secure["text"] = "hunter2";
    load(desktopWith(secure));
    FieldRun run = focusedField(100);
    EXPECT_EQ(run.status, -2) << secure;
    EXPECT_TRUE(run.out.untouched());
  }
}

// A failed read, a number or a null value all report 0 and write nothing.
TEST(FocusedField, NothingToReport) {
  struct Case {
    const char* name;
    Json field;
  } cases[] = {{"value_fails", {{"errors", {{"AXValue", -25205}}}}},
               {"value_is_a_number", {{"attributes", {{"AXValue", 3}}}}},
               {"value_is_null", {{"attributes", {{"AXValue", nullptr}}}}}};
  for (const Case& c : cases) {
    load(desktopWith(c.field));
    FieldRun run = focusedField(100);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_TRUE(run.out.untouched()) << c.name;
  }
  // An attributed value gives its characters.
  load(desktopWith({{"attributes", {{"AXValue", {{"attributed", {{"text", "rich"}}}}}}}}));
  // An attributed value is accepted and its characters are written as "value".
  FieldRun rich = focusedField(100);
  EXPECT_EQ(rich.status, 1);
  EXPECT_EQ(Json::parse(rich.out.text())["value"], "rich");

  // An untrusted desktop reports 0, the same as nothing to report.
  load(desktopWith({{"text", "x"}}, /*trusted=*/false));
  EXPECT_EQ(focusedField(100).status, 0);
  // A focused application without a focused element also reports 0.
  Json noFocus = desktopWith({{"text", "x"}});
  noFocus["applications"][0].erase("focused");
  load(noFocus);
  EXPECT_EQ(focusedField(100).status, 0);
}

TEST(FocusedField, Buffers) {
  load(desktopWith({{"text", "abc"}}));
  // A null buffer reports 0, not -3.
  EXPECT_EQ(kr_copy_focused_field_json(nullptr, 100, 100), 0);
  Buffer one(4);
  // With a capacity of 1 the export writes nothing, not even a terminator.
  EXPECT_EQ(kr_copy_focused_field_json(one.data(), 1, 100), 0);
  EXPECT_TRUE(one.untouched());
  // 25 bytes: a capacity of 25 leaves no room for the terminator and gives -3, while 26 fits and
  // gives 1.
  const std::string document = R"({"pid":100,"value":"abc"})";
  Buffer exact(64);
  EXPECT_EQ(kr_copy_focused_field_json(exact.data(), static_cast<int32_t>(document.size()), 100), -3);
  EXPECT_TRUE(exact.untouched());
  EXPECT_EQ(kr_copy_focused_field_json(exact.data(), static_cast<int32_t>(document.size() + 1), 100), 1);
  EXPECT_EQ(exact.text(), document);
}

// ---- Text before the caret ---------------------------------------------------------------

struct BeforeCase {
  // The case name becomes the test name through the lambda at the end of the instantiation.
  const char* name;
  Json field;
  int32_t maxCount;
  int32_t status;
  // Meaningful only for status 1; every other status requires an untouched buffer.
  const char* text;  // expected buffer contents when status is 1
};

class TextBeforeCaret : public testing::TestWithParam<BeforeCase> {};

// Each case loads its own desktop; a 256-byte buffer is enough for every expected text.
TEST_P(TextBeforeCaret, Answers) {
  const BeforeCase& c = GetParam();
  load(desktopWith(c.field));
  Buffer out(256);
  EXPECT_EQ(kr_copy_text_before_caret(out.data(), out.capacity(), c.maxCount), c.status);
  if (c.status == 1) {
    EXPECT_EQ(out.text(), c.text);
  } else {
    EXPECT_TRUE(out.untouched());
  }
}

// Fifty letters, so with the caret at 50 and a count of 20 the text read is indices 30 to 49,
// "EFGHIJKLMNOPQRSTUVWX".
const std::string kFifty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";

// A non-empty selection gives -1, while a location outside the value, an unreadable range, an
// unreadable value or a password field gives 0. Counts are in code units and never split a pair:
// in "a😀b" with the caret at 4, a count of 2 starts inside the emoji's pair, so only "b" is
// returned.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TextBeforeCaret,
    testing::Values(
        BeforeCase{"selection_not_empty", {{"text", "Hello"}, {"selection", {1, 1}}}, 10, -1, ""},
        BeforeCase{"caret_at_start", {{"text", "Hello"}, {"selection", {0, 0}}}, 10, 1, ""},
        BeforeCase{"count_limits", {{"text", kFifty + "YZ"}, {"selection", {50, 0}}}, 20, 1,
                   "EFGHIJKLMNOPQRSTUVWX"},
        BeforeCase{"count_over_location", {{"text", "Hello world"}, {"selection", {5, 0}}}, 100, 1, "Hello"},
        BeforeCase{"negative_count_is_zero", {{"text", "Hello"}, {"selection", {5, 0}}}, -4, 1, ""},
        BeforeCase{"location_past_the_value",
                   {{"text", "Hello"}, {"attributes", {{"AXSelectedTextRange", {{"range", {6, 0}}}}}}}, 10, 0, ""},
        BeforeCase{"negative_location",
                   {{"text", "Hello"}, {"attributes", {{"AXSelectedTextRange", {{"range", {-1, 0}}}}}}}, 10, 0, ""},
        BeforeCase{"range_unreadable", {{"text", "Hello"}, {"errors", {{"AXSelectedTextRange", -25212}}}}, 10, 0,
                   ""},
        BeforeCase{"value_unreadable", {{"role", "AXGroup"}}, 10, 0, ""},
        BeforeCase{"emoji_whole", {{"text", "a😀b"}, {"selection", {4, 0}}}, 3, 1, "😀b"},
        BeforeCase{"count_ends_inside_a_pair", {{"text", "a😀b"}, {"selection", {4, 0}}}, 2, 1, "b"},
        BeforeCase{"count_ends_inside_a_pair_only", {{"text", "😀"}, {"selection", {2, 0}}}, 1, 1, ""},
        BeforeCase{"caret_inside_a_pair", {{"text", "a😀"}, {"selection", {2, 0}}}, 5, 1, "a"},
        BeforeCase{"password_subrole", {{"subrole", "AXSecureTextField"}, {"text", "hunter2"}, {"selection", {7, 0}}},
                   10, 0, ""},
        BeforeCase{"password_role", {{"role", "AXSecureTextField"}, {"text", "hunter2"}, {"selection", {7, 0}}}, 10,
                   0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextBeforeCaretBuffer, NeverShortenedToFit) {
  // 30 bytes: 28 ASCII and one "é".
  const std::string text = std::string(28, 'x') + "é";
  // 30 bytes of text need a capacity of 31 for the terminator; at 30 the call fails with 0 rather
  // than writing a shortened text.
  load(desktopWith({{"text", text}}));
  Buffer out(64);
  EXPECT_EQ(kr_copy_text_before_caret(out.data(), 30, 100), 0);
  EXPECT_TRUE(out.untouched());
  EXPECT_EQ(kr_copy_text_before_caret(out.data(), 31, 100), 1);
  EXPECT_EQ(out.text(), text);

  // A null buffer gives 0 even with enough claimed capacity.
  EXPECT_EQ(kr_copy_text_before_caret(nullptr, 31, 100), 0);
  Buffer one(4);
  EXPECT_EQ(kr_copy_text_before_caret(one.data(), 1, 100), 0);
  EXPECT_TRUE(one.untouched());

  // Untrusted gives 0 whatever the buffer.
  load(desktopWith({{"text", text}}, /*trusted=*/false));
  EXPECT_EQ(kr_copy_text_before_caret(out.data(), out.capacity(), 100), 0);
}

// ---- Focus context ---------------------------------------------------------------------

struct ContextRun {
  bool result = false;
  // Parsed only when the export returned true; otherwise it stays null.
  Json document;
};

// 8192 bytes is large enough that only the buffer tests below can fail for lack of room.
ContextRun focusContext(int32_t before, int32_t after) {
  Buffer out(8192);
  ContextRun run;
  run.result = kr_copy_focus_context_json(out.data(), out.capacity(), before, after);
  if (run.result) run.document = Json::parse(out.text());
  return run;
}

// The field of pid 100 in a window titled "Draft".
Json contextDesktop(const Json& fieldExtra, bool responds = true) {
  // The field has no frame, and the application's focused window is the element titled "Draft";
  // "responds" controls whether pid 100 answers at all.
  Json f{{"id", "field"}, {"pid", 100}, {"role", "AXTextArea"}};
  f.update(fieldExtra);
  return Json{{"trusted", true},
              {"frontmost", 100},
              {"applications",
               {{{"pid", 100}, {"name", "Notes"}, {"focused", "field"}, {"focusedWindow", "window"}, {"responds", responds}}}},
              {"elements", {{{"id", "window"}, {"pid", 100}, {"role", "AXWindow"}, {"title", "Draft"}}, f}}};
}

struct ContextCase {
  const char* name;
  Json field;
  int32_t before, after;
  // Expected text before the selection start, cut to "before" code units.
  const char* expectBefore;
  // Expected text after the selection end, cut to "after" code units.
  const char* expectAfter;
};

class FocusContext : public testing::TestWithParam<ContextCase> {};

// Apart from the text, each success writes the same seven keys as the password document below.
TEST_P(FocusContext, CutsAroundTheSelection) {
  const ContextCase& c = GetParam();
  load(contextDesktop(c.field));
  ContextRun run = focusContext(c.before, c.after);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.document["before"], c.expectBefore);
  EXPECT_EQ(run.document["after"], c.expectAfter);
  EXPECT_EQ(run.document["secure"], false);
  EXPECT_EQ(run.document["title"], "Draft");
  EXPECT_EQ(run.document["pid"], 100);
  EXPECT_EQ(run.document["role"], "AXTextArea");
  EXPECT_EQ(run.document.size(), 7u);
}

// Makes AXStringForRange fail, so the cut must be taken from the whole value.
const Json kNoRanges = {{"AXStringForRange", -25213}};
// Makes AXNumberOfCharacters fail, so the total is unknown.
const Json kNoCount = {{"AXNumberOfCharacters", -25205}};

// "before" is cut from the selection start and "after" from its end: for "one two three" with
// selection {4, 4}, before 4 gives "one " and after 6 from 8 gives the five characters "three".
// With the total unknown, an after that runs past the end falls back to the value ("two"). In
// "😀x😀" with the caret at 3, a cut that starts or ends inside a pair drops that half.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FocusContext,
    testing::Values(
        ContextCase{"caret_near_start", {{"text", "abcdef"}, {"selection", {3, 0}}}, 5, 2, "abc", "de"},
        ContextCase{"selection_in_neither", {{"text", "one two three"}, {"selection", {4, 4}}}, 4, 6, "one ",
                    "three"},
        ContextCase{"selection_ends_at_total", {{"text", "one two"}, {"selection", {4, 3}}}, 2, 10, "e ", ""},
        ContextCase{"after_zero", {{"text", "one two"}, {"selection", {3, 0}}}, 1, 0, "e", ""},
        ContextCase{"negative_counts", {{"text", "one two"}, {"selection", {3, 0}}}, -1, -5, "", ""},
        ContextCase{"whole_value_when_ranges_fail",
                    {{"text", "one two three"}, {"selection", {4, 4}}, {"parameterizedErrors", kNoRanges}}, 4, 6,
                    "one ", "three"},
        ContextCase{"unknown_total_past_end_falls_back",
                    {{"text", "one two"}, {"selection", {4, 0}}, {"errors", kNoCount}}, 2, 50, "e ", "two"},
        ContextCase{"unknown_total_within_text",
                    {{"text", "one two"}, {"selection", {4, 0}}, {"errors", kNoCount}}, 2, 2, "e ", "tw"},
        ContextCase{"value_shorter_than_location",
                    {{"attributes", {{"AXValue", "ab"}, {"AXSelectedTextRange", {{"range", {5, 0}}}}}},
                     {"parameterizedErrors", kNoRanges}},
                    3, 3, "", ""},
        ContextCase{"range_unreadable", {{"text", "abc"}, {"errors", {{"AXSelectedTextRange", -25212}}}}, 3, 3, "",
                    ""},
        ContextCase{"no_half_pairs_from_ranges", {{"text", "😀x😀"}, {"selection", {3, 0}}}, 2, 1, "x", ""},
        ContextCase{"no_half_pairs_from_value",
                    {{"text", "😀x😀"}, {"selection", {3, 0}}, {"parameterizedErrors", kNoRanges}}, 2, 1, "x", ""},
        ContextCase{"emoji_whole", {{"text", "😀x😀"}, {"selection", {3, 0}}}, 3, 2, "😀x", "😀"}),
    [](const auto& info) { return std::string(info.param.name); });

// A password field still succeeds, with both texts empty, while keeping its role, subrole, title
// and pid.
TEST(FocusContextSecure, NoTextButTitleAndPid) {
  load(contextDesktop({{"subrole", "AXSecureTextField"}, {"text", "hunter2"}, {"selection", {3, 0}}}));
  ContextRun run = focusContext(10, 10);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.document, (Json{{"role", "AXTextArea"}, {"subrole", "AXSecureTextField"}, {"secure", true},
                                {"before", ""}, {"after", ""}, {"title", "Draft"}, {"pid", 100}}));
}

// The subrole and role forms here have "Secure" only as part of a longer word, and both must still
// hide the text.
TEST(FocusContextSecure, EveryRoleOrSubroleContainingSecure) {
  // The same test as every other export: "Secure" anywhere in either.
  for (Json secure : {Json{{"subrole", "AXSecureTextFieldCustom"}}, Json{{"role", "MySecureInput"}}}) {
    SCOPED_TRACE(secure.dump());
    secure["text"] = "hunter2";
    secure["selection"] = {3, 0};
    load(contextDesktop(secure));
    ContextRun run = focusContext(10, 10);
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.document["secure"], true);
    EXPECT_EQ(run.document["before"], "");
    EXPECT_EQ(run.document["after"], "");
    EXPECT_EQ(run.document.dump().find("hunter2"), std::string::npos);
  }
}

TEST(FocusContextTitle, CutTo160Characters) {
  std::string title;
  // 300 characters of five code points each; the title is cut to the first 160 characters, not 160
  // code units.
  for (int i = 0; i < 300; ++i) title += "👨‍👩‍👧";  // one character of five code points
  Json fixture = contextDesktop({{"text", "x"}});
  fixture["elements"][0]["title"] = title;
  load(fixture);
  ContextRun run = focusContext(1, 1);
  std::string expected;
  for (int i = 0; i < 160; ++i) expected += "👨‍👩‍👧";
  EXPECT_EQ(run.document["title"], expected);

  // No focused window, or a title that is not text: "".
  fixture = contextDesktop({{"text", "x"}});
  // Without a focused window the title is written as an empty string.
  fixture["applications"][0].erase("focusedWindow");
  load(fixture);
  EXPECT_EQ(focusContext(1, 1).document["title"], "");
}

TEST(FocusContextBuffer, CapacityOf17AndEmptyStringOnFailure) {
  load(contextDesktop({{"text", "abc"}}));
  Buffer small(32);
  // Below a capacity of 17 the failure writes nothing at all.
  EXPECT_FALSE(kr_copy_focus_context_json(small.data(), 16, 1, 1));
  EXPECT_TRUE(small.untouched());
  EXPECT_FALSE(kr_copy_focus_context_json(nullptr, 100, 1, 1));
  // At 17 the document still does not fit, but the failure writes an empty string; byte 1 keeps
  // '#', so nothing past the terminator was written.
  EXPECT_FALSE(kr_copy_focus_context_json(small.data(), 17, 1, 1));
  EXPECT_EQ(small.bytes[0], '\0');
  EXPECT_EQ(small.bytes[1], '#');

  Json noFocus = contextDesktop({{"text", "abc"}});
  noFocus["applications"][0].erase("focused");
  load(noFocus);
  Buffer none(64);
  // With no focused element the call fails and leaves an empty string.
  EXPECT_FALSE(kr_copy_focus_context_json(none.data(), none.capacity(), 1, 1));
  EXPECT_EQ(none.bytes[0], '\0');

  load(contextDesktop({{"text", "abc"}}));
  // Turning trust off after the load makes the call fail without writing even the empty string.
  krsim_set_trusted(false);
  Buffer untrusted(64);
  EXPECT_FALSE(kr_copy_focus_context_json(untrusted.data(), untrusted.capacity(), 1, 1));
  EXPECT_TRUE(untrusted.untouched());
}

TEST(FocusContextTimeouts, AnApplicationThatDoesNotAnswerCostsOneTimeOut) {
  // The first request waits out the 0.3 s time-out on the desktop's clock;
  // the application is not asked again and the call fails with "".
  load(contextDesktop({{"text", "abc"}}, /*responds=*/false));
  // One unanswered request advances the clock by 300 ms, and the call fails with an empty string.
  Buffer out(4096);
  EXPECT_FALSE(kr_copy_focus_context_json(out.data(), out.capacity(), 2, 2));
  EXPECT_EQ(out.bytes[0], '\0');
  EXPECT_EQ(dump()["clockMs"], 300);
}

}  // namespace
