// kr_copy_caret_preview_json and its per-process form: every reason, the
// accessibility switch, geometry, emptiness, style and the caret search.
//
// The set of processes whose accessibility was switched on lives as long as
// the library, so every test that looks at "enabled" uses pids of its own.
#include <atomic>

#include "ax_test_support.h"

using namespace axtest;

namespace {

// Holds what one preview call gave back: the export's boolean and its parsed document, which stays
// null whenever the export wrote nothing or wrote an empty string.
struct PreviewRun {
  bool result = false;
  Json document;
};

// A pid of 0 calls the frontmost export and any other pid calls the per-process export, both into
// the same 16384-byte buffer, so each test states which form it checks by the argument alone.
PreviewRun preview(int32_t pid = 0) {
  Buffer out(16384);
  PreviewRun run;
  run.result = pid == 0 ? kr_copy_caret_preview_json(out.data(), out.capacity())
                        : kr_copy_caret_preview_for_pid_json(pid, out.data(), out.capacity());
  // Parsing only written, non-empty text keeps Json::parse from throwing on a failed call, and
  // leaves document null so that a comparison against an expected object fails visibly.
  if (!out.untouched() && !out.text().empty()) run.document = Json::parse(out.text());
  return run;
}

// Pids not used by any other test of this process.
int32_t freshPid() {
  // Starts at 5000 and hands out each value once, so a test that checks "enabled" never meets a
  // pid already switched on by an earlier test: the first call gives 5000, the next 5001.
  static std::atomic<int32_t> next{5000};
  return next++;
}

// A window at (0, 0) 1000 × 800 holding a text area at (20, 40) 400 × 200
// whose layout starts at its origin: 8-point characters, 16-point lines.
Json previewDesktop(int32_t pid, const Json& fieldExtra, const Json& appExtra = Json::object()) {
  // update lets fieldExtra replace any default, so a case can swap the role, add "text",
  // "selection", "errors" or "layout", or drop nothing and keep the 400 × 200 text area at (20,
  // 40).
  Json f{{"id", "field"}, {"pid", pid}, {"parent", "window"}, {"role", "AXTextArea"}, {"frame", {20, 40, 400, 200}}};
  f.update(fieldExtra);
  // The application's "focused" names the field, and appExtra can replace the bundle id or add
  // "responds" and "settable" for the switch and time-out tests.
  Json app{{"pid", pid}, {"name", "Notes"}, {"bundleId", "com.example.notes"}, {"focused", "field"}};
  app.update(appExtra);
  // With the field at x 20, y 40 and 8-point characters on 16-point lines, a caret after "abc" is
  // expected at x 20 + 3 × 8 = 44, y 40, height 16, which is what the caret cases below check.
  return Json{{"trusted", true},
              {"frontmost", pid},
              {"applications", {app}},
              {"elements", {{{"id", "window"}, {"pid", pid}, {"role", "AXWindow"}, {"frame", {0, 0, 1000, 800}}}, f}}};
}

// Each call builds a desktop for a new pid and asks the frontmost form, so the desktop's frontmost
// process is always the one just loaded.
PreviewRun previewOf(const Json& fieldExtra, const Json& appExtra = Json::object()) {
  const int32_t pid = freshPid();
  load(previewDesktop(pid, fieldExtra, appExtra));
  return preview();
}

// Builds the object form in which the exports write rectangles, so expected frames compare by
// whole-document equality.
Json rect(double x, double y, double w, double h) { return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// ---- Reasons -------------------------------------------------------------------------

TEST(PreviewReasons, Untrusted) {
  // An untrusted desktop stops the preview before anything is looked up.
  load(Json{{"trusted", false}, {"frontmost", 100}, {"applications", {{{"pid", 100}}}}});
  PreviewRun run = preview();
  EXPECT_FALSE(run.result);
  // Whole-document equality proves no other key, not even the front application, is written in
  // this case.
  EXPECT_EQ(run.document, (Json{{"ok", false}, {"reason", "untrusted"}}));
}

TEST(PreviewReasons, NoFocus) {
  const int32_t pid = freshPid();
  Json fixture = previewDesktop(pid, {{"text", "abc"}});
  // Without a focused element the document still carries "front" and "enabled": the accessibility
  // switch has run for this new pid before the focus lookup fails.
  fixture["applications"][0].erase("focused");
  load(fixture);
  PreviewRun run = preview();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.document, (Json{{"ok", false}, {"reason", "no-focus"}, {"front", "com.example.notes"}, {"enabled", "none"}}));

  // With no application at all there is no front bundle id and no switch, so only "ok" and
  // "reason" remain.
  load(Json{{"trusted", true}});  // no application at all
  EXPECT_EQ(preview().document, (Json{{"ok", false}, {"reason", "no-focus"}}));
}

TEST(PreviewReasons, SecureStopsBeforeGeometry) {
  // Both the subrole and the role form of a password field are covered, each with its own fresh
  // pid through previewOf.
  for (Json secure : {Json{{"subrole", "AXSecureTextField"}}, Json{{"role", "AXSecureTextField"}}}) {
    secure["text"] = "hunter2";
    PreviewRun run = previewOf(secure);
    EXPECT_FALSE(run.result);
    Json d = run.document;
    EXPECT_EQ(d["reason"], "secure");
    EXPECT_EQ(d["secure"], true);
    EXPECT_EQ(d["bundleId"], "com.example.notes");
    // None of these keys may appear, which shows the secure check ends the preview before
    // geometry, editability, emptiness, the range, style or the caret search.
    for (const char* absent : {"field", "visible", "window", "editable", "empty", "location", "style", "caret"}) {
      EXPECT_FALSE(d.contains(absent)) << absent;
    }
    // Searching the whole dump shows the field's value leaks through no key at all.
    EXPECT_EQ(d.dump().find("hunter2"), std::string::npos);
  }
}

TEST(PreviewReasons, NoRangeStillGivesStyleAtTheStart) {
  // Colours a single run over character 0, so the style can only come from the first character.
  Json red{{"AXForegroundColor", {{"color", {{"space", "sRGB"}, {"components", {1, 0, 0, 1}}}}}}};
  // The selected range cannot be read, so the location is unknown; style, emptiness and "field"
  // are still reported.
  PreviewRun run = previewOf({{"text", "ab"},
                              {"errors", {{"AXSelectedTextRange", -25212}}},
                              {"runs", {{{"location", 0}, {"length", 1}, {"attributes", red}}}}});
  EXPECT_FALSE(run.result);
  Json d = run.document;
  EXPECT_EQ(d["reason"], "no-range");
  EXPECT_EQ(d["style"], (Json{{"color", "#ff0000"}}));  // the character at 0: location 0, total unknown
  EXPECT_EQ(d["empty"], false);
  EXPECT_TRUE(d.contains("field"));
  // Without a range there is neither "hasSelection" nor "location".
  EXPECT_FALSE(d.contains("hasSelection"));
  EXPECT_FALSE(d.contains("location"));

  // A range with a negative location counts as no range at all, just like a failed read.
  run = previewOf({{"text", "ab"}, {"attributes", {{"AXSelectedTextRange", {{"range", {-2, 0}}}}}}});
  EXPECT_EQ(run.document["reason"], "no-range");
}

TEST(PreviewReasons, NoCaretRect) {
  // Under the "zeroOrigin" layout quirk no candidate rectangle is accepted, so the reason is
  // "no-caret-rect" while location 1, total 3, hasSelection and style are all still written and
  // neither "caret" nor "textAfter" is.
  PreviewRun run = previewOf({{"text", "abc"}, {"selection", {1, 0}}, {"layout", {{"quirks", {"zeroOrigin"}}}}});
  EXPECT_FALSE(run.result);
  Json d = run.document;
  EXPECT_EQ(d["reason"], "no-caret-rect");
  EXPECT_EQ(d["ok"], false);
  EXPECT_EQ(d["location"], 1);
  EXPECT_EQ(d["total"], 3);
  EXPECT_EQ(d["hasSelection"], false);
  EXPECT_TRUE(d.contains("style"));
  EXPECT_FALSE(d.contains("caret"));
  EXPECT_FALSE(d.contains("textAfter"));

  // A web area on an empty line whose line break is only one line high: the
  // newline case does not trust it.
  run = previewOf({{"role", "AXWebArea"}, {"markers", true}, {"text", "ab\n\ncd"}, {"selection", {3, 0}},
                   {"layout", {{"quirks", {"noRangeBounds"}}}}});
  // Caret at 3 in "ab\n\ncd" sits on the empty line; no rectangle is accepted here, unlike the
  // same text under the default web quirks in the caret cases below.
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.document["reason"], "no-caret-rect");
}

TEST(PreviewTimeouts, AnApplicationThatDoesNotAnswerCostsOneQuarterOfASecond) {
  // The accessibility switch waits out the 0.25 s time-out on the desktop's
  // clock; the probe then asks the application nothing more.
  const int32_t pid = freshPid();
  // "responds": false makes every request to this application wait out the time-out.
  load(previewDesktop(pid, {{"text", "abc"}}, {{"responds", false}}));
  PreviewRun run = preview();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.document["reason"], "no-answer");
  EXPECT_EQ(run.document["enabled"], "none");
  // Nothing was answered, so the role is written as an empty string and no geometry follows.
  EXPECT_EQ(run.document["role"], "");
  EXPECT_FALSE(run.document.contains("field"));
  // The clock stands at exactly 250 ms, so only one time-out was waited out, not one per attribute
  // asked.
  EXPECT_EQ(dump()["clockMs"], 250);

  // The per-process form: the same single wait.
  const int32_t other = freshPid();
  // The clock is expected at 250 again after this load, not 500, so the per-process form also
  // waits only once.
  load(previewDesktop(other, {{"text", "abc"}}, {{"responds", false}}));
  run = preview(other);
  EXPECT_EQ(run.document["reason"], "no-answer");
  EXPECT_EQ(dump()["clockMs"], 250);
}

TEST(PreviewNumbers, TotalBeyondAnIntegerIsUnknown) {
  // An AXNumberOfCharacters of 1e300 does not fit an integer, so total is written as -1; with the
  // total unknown, textAfter is true although the caret is at 3, the end of "abc".
  PreviewRun run = previewOf({{"text", "abc"}, {"selection", {3, 0}}, {"attributes", {{"AXNumberOfCharacters", {{"number", 1e300}}}}}});
  EXPECT_EQ(run.document["total"], -1);
  EXPECT_EQ(run.document["textAfter"], true);
}

// ---- Accessibility switch ------------------------------------------------------------------

TEST(PreviewSwitch, ChromiumGetsEnhancedOncePerProcess) {
  // The bundle id set below is the one that gets the enhanced interface as well as the manual
  // switch.
  const int32_t pid = freshPid();
  load(previewDesktop(pid, {{"text", "abc"}}, {{"bundleId", "com.google.Chrome"}}));
  PreviewRun first = preview();
  EXPECT_TRUE(first.result);
  EXPECT_EQ(first.document["enabled"], "enhanced");
  EXPECT_EQ(first.document["front"], "com.google.Chrome");
  Json writes = dump()["writes"];
  // Two writes: AXManualAccessibility first, then AXEnhancedUserInterface set to true, in that
  // order.
  ASSERT_EQ(writes.size(), 2u) << writes;
  EXPECT_EQ(writes[0]["attribute"], "AXManualAccessibility");
  EXPECT_EQ(writes[1]["attribute"], "AXEnhancedUserInterface");
  EXPECT_EQ(writes[1]["value"], true);

  // The same pid is already in the library's switched-on set, so the second run writes nothing and
  // leaves "enabled" out of the document.
  PreviewRun second = preview();
  EXPECT_TRUE(second.result);
  EXPECT_FALSE(second.document.contains("enabled"));
  EXPECT_EQ(dump()["writes"].size(), 2u);  // never tried again
}

TEST(PreviewSwitch, OtherApplicationsAreNotEnhanced) {
  // Any other bundle id gets only the manual write, and "enabled" is "none" because that write is
  // not accepted here.
  PreviewRun run = previewOf({{"text", "abc"}});
  EXPECT_EQ(run.document["enabled"], "none");
  Json writes = dump()["writes"];
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["attribute"], "AXManualAccessibility");
}

TEST(PreviewSwitch, ManualWhenTheApplicationAccepts) {
  // When AXManualAccessibility is settable the write succeeds with error 0 and no enhanced write
  // follows, even for the bundle id that would otherwise get it.
  PreviewRun run = previewOf({{"text", "abc"}}, {{"bundleId", "com.google.Chrome"}, {"settable", {"AXManualAccessibility"}}});
  EXPECT_EQ(run.document["enabled"], "manual");
  Json writes = dump()["writes"];
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["error"], 0);
}

TEST(PreviewSwitch, PerProcessForm) {
  const int32_t front = freshPid(), other = freshPid();
  // Two applications, with the frontmost one holding "front"; the per-process call below must read
  // Mail's own focused field instead.
  Json fixture = previewDesktop(front, {{"text", "front"}});
  fixture["applications"].push_back(
      {{"pid", other}, {"name", "Mail"}, {"bundleId", "com.example.mail"}, {"focused", "mailField"}});
  fixture["elements"].push_back({{"id", "mailField"},
                                 {"pid", other},
                                 {"role", "AXTextField"},
                                 {"frame", {500, 500, 100, 20}},
                                 {"text", "mail"}});
  load(fixture);
  PreviewRun run = preview(other);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.document["pid"], other);
  EXPECT_EQ(run.document["bundleId"], "com.example.mail");
  EXPECT_EQ(run.document["enabled"], "none");
  // "front" is written only by the frontmost form.
  EXPECT_FALSE(run.document.contains("front"));

  // A pid below 1 is the frontmost form.
  for (int32_t pid : {0, -7}) {
    // Pid 0 and a negative pid both fall back to the frontmost form, which writes the front pid
    // and its "front" bundle id.
    Buffer out(4096);
    // 4096 bytes is enough for this small desktop's document, so the call returns true.
    EXPECT_TRUE(kr_copy_caret_preview_for_pid_json(pid, out.data(), out.capacity()));
    Json d = Json::parse(out.text());
    EXPECT_EQ(d["pid"], front);
    EXPECT_EQ(d["front"], "com.example.notes");
  }

  // A process with no focused element, or none at all.
  EXPECT_EQ(preview(freshPid()).document["reason"], "no-focus");
}

TEST(PreviewFocus, FallsBackToTheFrontmostApplication) {
  const int32_t pid = freshPid();
  Json fixture = previewDesktop(pid, {{"text", "abc"}});
  // The system-wide AXFocusedUIElement read fails, so the focused element is taken from the
  // frontmost application instead, and the run still succeeds for this pid.
  fixture["systemWide"] = {{"errors", {{"AXFocusedUIElement", -25204}}}};
  load(fixture);
  PreviewRun run = preview();
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.document["pid"], pid);
}

// ---- Geometry ---------------------------------------------------------------------------

struct GeometryCase {
  // The case name becomes the test name through the lambda at the end of the instantiation.
  const char* name;
  Json elements;  // the focused element is "field"
  // Expected values for the three keys; nullptr means the key is written as null.
  Json field, visible, window;
};

class PreviewGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(PreviewGeometry, FieldVisibleAndWindow) {
  const GeometryCase& c = GetParam();
  const int32_t pid = freshPid();
  Json elements = c.elements;
  // Every element is stamped with the same fresh pid so that the application owns them all.
  for (Json& e : elements) e["pid"] = pid;
  // The application has no name or bundle id; only the geometry keys are compared.
  load(Json{{"trusted", true},
            {"frontmost", pid},
            {"applications", {{{"pid", pid}, {"focused", "field"}}}},
            {"elements", elements}});
  Json d = preview().document;
  EXPECT_EQ(d["field"], c.field);
  EXPECT_EQ(d["visible"], c.visible);
  EXPECT_EQ(d["window"], c.window);
}

// With depth 12 and a window at the top, the ancestor walk reaches the 500 × 500 window and
// visible stays the field (10, 10, 50, 50); at depth 13 the walk stops before the window and falls
// back to the field's "window" attribute, the 30 × 30 "other", so visible becomes (10, 10, 20,
// 20).
Json chain(int depth, bool windowAtTop, bool fieldWindowAttribute) {
  // field → a1 → ... → a<depth>; the last one is the window when asked.
  Json elements = Json::array();
  Json f{{"id", "field"}, {"role", "AXTextArea"}, {"frame", {10, 10, 50, 50}}, {"text", "x"}, {"parent", "a1"}};
  if (fieldWindowAttribute) f["window"] = "other";
  elements.push_back(f);
  // Builds the ids "a1", "a2" and so on that the parent links use.
  auto id = [](int i) { return std::string(1, 'a').append(std::to_string(i)); };
  for (int i = 1; i <= depth; ++i) {
    Json a{{"id", id(i)}, {"role", "AXGroup"}};
    if (i < depth) a["parent"] = id(i + 1);
    if (i == depth && windowAtTop) {
      a["role"] = "AXWindow";
      a["frame"] = {0, 0, 500, 500};
    }
    elements.push_back(a);
  }
  // "other" is always present but can be reached only through the field's "window" attribute.
  elements.push_back({{"id", "other"}, {"role", "AXWindow"}, {"frame", {0, 0, 30, 30}}});
  return elements;
}

// Visible is the field frame cut by every scroll area and the window: in the first case (50, 50,
// 400, 400) ∩ (0, 100, 1000, 150) gives (50, 100, 400, 150), and the 300 × 300 window cuts that to
// (50, 100, 250, 150). A field that only touches the scroll area's edge, or lies outside it, gives
// null, and 1e308 + 1e308 overflows so that intersection is null too.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PreviewGeometry,
    testing::Values(
        GeometryCase{"clipped_by_scroll_area_and_window",
                     {{{"id", "win"}, {"role", "AXWindow"}, {"frame", {0, 0, 300, 300}}},
                      {{"id", "scroll"}, {"role", "AXScrollArea"}, {"parent", "win"}, {"frame", {0, 100, 1000, 150}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "scroll"}, {"frame", {50, 50, 400, 400}}, {"text", "x"}}},
                     rect(50, 50, 400, 400), rect(50, 100, 250, 150), rect(0, 0, 300, 300)},
        GeometryCase{"no_frame_inside_scroll_area",
                     {{{"id", "win"}, {"role", "AXWindow"}, {"frame", {0, 0, 300, 300}}},
                      {{"id", "scroll"}, {"role", "AXScrollArea"}, {"parent", "win"}, {"frame", {10, 20, 100, 50}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "scroll"}, {"text", "x"}}},
                     nullptr, rect(10, 20, 100, 50), rect(0, 0, 300, 300)},
        GeometryCase{"scrolled_out_of_view",
                     {{{"id", "win"}, {"role", "AXWindow"}, {"frame", {0, 0, 300, 300}}},
                      {{"id", "scroll"}, {"role", "AXScrollArea"}, {"parent", "win"}, {"frame", {0, 0, 300, 100}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "scroll"}, {"frame", {0, 150, 300, 20}}, {"text", "x"}}},
                     rect(0, 150, 300, 20), nullptr, rect(0, 0, 300, 300)},
        GeometryCase{"touching_edges_only",
                     {{{"id", "scroll"}, {"role", "AXScrollArea"}, {"frame", {0, 0, 300, 100}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "scroll"}, {"frame", {0, 100, 300, 20}}, {"text", "x"}}},
                     rect(0, 100, 300, 20), nullptr, nullptr},
        GeometryCase{"window_only_through_attribute",
                     {{{"id", "w"}, {"role", "AXWindow"}, {"frame", {5, 5, 100, 100}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"window", "w"}, {"frame", {0, 0, 50, 50}}, {"text", "x"}}},
                     rect(0, 0, 50, 50), rect(5, 5, 45, 45), rect(5, 5, 100, 100)},
        GeometryCase{"window_without_frame_then_attribute",
                     {{{"id", "bare"}, {"role", "AXWindow"}},
                      {{"id", "w"}, {"role", "AXWindow"}, {"frame", {0, 0, 20, 20}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "bare"}, {"window", "w"}, {"frame", {0, 0, 50, 50}}, {"text", "x"}}},
                     rect(0, 0, 50, 50), rect(0, 0, 20, 20), rect(0, 0, 20, 20)},
        GeometryCase{"window_at_the_twelfth_ancestor", chain(12, true, true), rect(10, 10, 50, 50),
                     rect(10, 10, 50, 50), rect(0, 0, 500, 500)},
        GeometryCase{"window_beyond_twelve_ancestors", chain(13, true, true), rect(10, 10, 50, 50),
                     rect(10, 10, 20, 20), rect(0, 0, 30, 30)},
        GeometryCase{"no_window_anywhere", chain(3, false, false), rect(10, 10, 50, 50), rect(10, 10, 50, 50),
                     nullptr},
        // Frames at the end of the number range stay numbers; their
        // intersection overflows and is no rectangle.
        GeometryCase{"frames_at_the_end_of_the_number_range",
                     {{{"id", "win"}, {"role", "AXWindow"}, {"frame", {1e308, 0, 1e308, 100}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "win"}, {"frame", {1e308, 0, 1e308, 50}}, {"text", "x"}}},
                     rect(1e308, 0, 1e308, 50), nullptr, rect(1e308, 0, 1e308, 100)},
        // Frames with a number that is not finite are none: the field has no
        // frame, and the window comes from the next fallback.
        GeometryCase{"frames_that_are_not_finite",
                     {{{"id", "bad"}, {"role", "AXWindow"},
                       {"attributes", {{"AXPosition", {{"point", {0, 0}}}}, {"AXSize", {{"size", {"inf", 100}}}}}}},
                      {{"id", "w"}, {"role", "AXWindow"}, {"frame", {0, 0, 20, 20}}},
                      {{"id", "field"}, {"role", "AXTextArea"}, {"parent", "bad"}, {"window", "w"}, {"text", "x"},
                       {"attributes", {{"AXPosition", {{"point", {"nan", 0}}}}, {"AXSize", {{"size", {50, 50}}}}}}}},
                     nullptr, nullptr, rect(0, 0, 20, 20)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Editable, empty, placeholder -----------------------------------------------------------

TEST(PreviewFacts, EditableEmptyAndPlaceholder) {
  // placeholder is true or false when the document must carry it, and null when the key must be
  // absent.
  struct Case {
    const char* name;
    Json field;
    bool editable, empty;
    Json placeholder;  // null: key absent
  } cases[] = {
      {"text_area", {{"text", "abc"}}, true, false, nullptr},
      {"web_area", {{"role", "AXWebArea"}, {"text", "abc"}}, true, false, nullptr},
      {"group_with_editable_ancestor", {{"role", "AXGroup"}, {"text", "abc"}, {"attributes", {{"AXEditableAncestor", {{"element", "window"}}}}}}, true, false, nullptr},
      {"group", {{"role", "AXGroup"}, {"text", "abc"}}, false, false, nullptr},
      {"only_spaces", {{"text", " \t\n\u3000"}}, true, true, false},
      {"empty_with_placeholder", {{"text", ""}, {"attributes", {{"AXPlaceholderValue", "Search"}}}}, true, true, true},
      {"blank_placeholder", {{"text", ""}, {"attributes", {{"AXPlaceholderValue", "  "}}}}, true, true, false},
  };
  // The cases show that "placeholder" is written only for empty fields and is false when the
  // placeholder is blank; whitespace-only text counts as empty, and a group is editable only
  // through AXEditableAncestor.
  for (const Case& c : cases) {
    PreviewRun run = previewOf(c.field);
    EXPECT_EQ(run.document["editable"], c.editable) << c.name;
    EXPECT_EQ(run.document["empty"], c.empty) << c.name;
    if (c.placeholder.is_null()) {
      EXPECT_FALSE(run.document.contains("placeholder")) << c.name;
    } else {
      EXPECT_EQ(run.document["placeholder"], c.placeholder) << c.name;
    }
  }
}

// ---- Caret search ------------------------------------------------------------------------

struct CaretCase {
  // The case name becomes the test name through the lambda at the end of the instantiation.
  const char* name;
  Json field;
  Json caret;
  // The expected "caretSource", naming which candidate rectangle was kept.
  const char* source;
  // The expected "charBefore"; null means the key must be absent, as when the character cannot be
  // read.
  Json charBefore;  // null: key absent
  bool textAfter;
};

class PreviewCaret : public testing::TestWithParam<CaretCase> {};

// Every case must succeed; on failure the whole document is printed to show its reason.
TEST_P(PreviewCaret, FindsTheCaret) {
  const CaretCase& c = GetParam();
  PreviewRun run = previewOf(c.field);
  ASSERT_TRUE(run.result) << run.document;
  const Json& d = run.document;
  EXPECT_EQ(d["ok"], true);
  EXPECT_FALSE(d.contains("reason"));
  EXPECT_EQ(d["caret"], c.caret);
  EXPECT_EQ(d["caretSource"], c.source);
  if (c.charBefore.is_null()) {
    EXPECT_FALSE(d.contains("charBefore")) << d;
  } else {
    EXPECT_EQ(d["charBefore"], c.charBefore);
  }
  EXPECT_EQ(d["textAfter"], c.textAfter);
}

// Every case built from this base expects caretSource "marker" or "marker-newline".
const Json kWeb = {{"role", "AXWebArea"}, {"markers", true}, {"layout", {{"quirks", {"noRangeBounds", "lineBreakSpansLines"}}}}};
// update lets each case add its text and selection on top of the web-area base.
Json web(Json extra) {
  Json f = kWeb;
  f.update(extra);
  return f;
}

// Before a caret at 3 in "abc" the rectangle comes from the previous character, x 20 + 3 × 8 = 44
// ("before"); at 0 there is none, so the next character's x 20 is used ("after"). After "abc\n"
// the caret is at y 40 + 16 = 56. With "tallHeight" 450 the characters are refused and the range
// rectangle is kept, and under "emptyRangeOneLineUp" that rectangle is moved down one line only
// when the character before proves the line.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PreviewCaret,
    testing::Values(
        CaretCase{"after_abc", {{"text", "abc"}, {"selection", {3, 0}}}, rect(44, 40, 0, 16), "before", "c", false},
        CaretCase{"start_of_text", {{"text", "abc"}, {"selection", {0, 0}}}, rect(20, 40, 0, 16), "after", "", true},
        CaretCase{"after_final_line_feed", {{"text", "abc\n"}, {"selection", {4, 0}}}, rect(20, 56, 0, 16), "range",
                  "\n", false},
        CaretCase{"empty_range_one_line_up_fixed",
                  {{"text", "abc\n"}, {"selection", {4, 0}}, {"layout", {{"quirks", {"emptyRangeOneLineUp"}}}}},
                  rect(20, 56, 0, 16), "range-fixed", "\n", false},
        // The character before is too tall to tell the line apart: left as answered.
        CaretCase{"empty_range_one_line_up_unprovable",
                  {{"text", "abcd"}, {"selection", {2, 0}}, {"layout", {{"quirks", {"emptyRangeOneLineUp"}}, {"tallHeight", 450}}}},
                  rect(36, 24, 0, 16), "range", "b", true},
        CaretCase{"tall_characters_refused",
                  {{"text", "abcd"}, {"selection", {2, 0}}, {"layout", {{"tallHeight", 450}}}}, rect(36, 40, 0, 16),
                  "range", "b", true},
        CaretCase{"line_break_after_caret",
                  {{"text", "ab\ncd"}, {"selection", {2, 0}}}, rect(36, 40, 0, 16), "before", "b", true},
        CaretCase{"marker_before", web({{"text", "ab cd"}, {"selection", {2, 0}}}), rect(36, 40, 0, 16), "marker", "b",
                  true},
        CaretCase{"marker_after_at_start", web({{"text", "ab"}, {"selection", {0, 0}}}), rect(20, 40, 0, 16), "marker",
                  "", true},
        CaretCase{"marker_after_line_break", web({{"text", "ab\ncd"}, {"selection", {3, 0}}}), rect(20, 56, 0, 16),
                  "marker", "\n", true},
        CaretCase{"marker_newline_on_empty_line", web({{"text", "ab\n\ncd"}, {"selection", {3, 0}}}),
                  rect(20, 56, 0, 16), "marker-newline", "\n", true},
        CaretCase{"emoji_before_caret", {{"text", "a😀"}, {"selection", {3, 0}}}, rect(44, 40, 0, 16), "before", "😀",
                  false},
        // The code point before the caret, not the whole character: the
        // second half of a flag.
        CaretCase{"flag_before_caret", {{"text", "a🇫🇷"}, {"selection", {5, 0}}}, rect(60, 40, 0, 16), "before",
                  "\xF0\x9F\x87\xB7", false},
        // A caret between the halves of a pair never gives half a pair.
        CaretCase{"caret_inside_a_pair", {{"text", "a😀b"}, {"selection", {2, 0}}}, rect(36, 40, 0, 16), "before",
                  "\xEF\xBF\xBD", true},
        CaretCase{"char_before_unreadable",
                  {{"text", "abc"}, {"selection", {2, 0}}, {"parameterizedErrors", {{"AXStringForRange", -25213}}}},
                  rect(36, 40, 0, 16), "before", nullptr, true},
        CaretCase{"total_unknown_means_text_after",
                  {{"text", "abc"}, {"selection", {3, 0}}, {"errors", {{"AXNumberOfCharacters", -25205}}}},
                  rect(44, 40, 0, 16), "before", "c", true},
        CaretCase{"only_blanks_after", {{"text", "ab   \n "}, {"selection", {2, 0}}}, rect(36, 40, 0, 16), "before",
                  "b", false},
        CaretCase{"placeholder_counts_as_text_after",
                  {{"text", ""}, {"selection", {0, 0}}, {"attributes", {{"AXPlaceholderValue", "Search"}}}},
                  rect(20, 40, 0, 16), "range", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only 80 code units after the caret are read: with 80 blanks the "x" falls outside and textAfter
// is false, while with 79 blanks the "x" is the 80th unit and counts.
TEST(PreviewCaretFacts, TextAfterReadsAtMost80CodeUnits) {
  EXPECT_EQ(previewOf({{"text", "ab" + std::string(80, ' ') + "x"}, {"selection", {2, 0}}}).document["textAfter"], false);
  EXPECT_EQ(previewOf({{"text", "ab" + std::string(79, ' ') + "x"}, {"selection", {2, 0}}}).document["textAfter"], true);
}

TEST(PreviewCaretFacts, SelectionRectangle) {
  // Selection {1, 3} starts at x 20 + 8 = 28 and spans 3 × 8 = 24 points; the caret is placed at
  // the selection's start.
  PreviewRun run = previewOf({{"text", "abcdef"}, {"selection", {1, 3}}});
  EXPECT_EQ(run.document["hasSelection"], true);
  EXPECT_EQ(run.document["selection"], rect(28, 40, 24, 16));
  EXPECT_EQ(run.document["caret"], rect(28, 40, 0, 16));  // at the selection's start

  // A range the application cannot measure: null.
  run = previewOf({{"text", "abc"}, {"attributes", {{"AXSelectedTextRange", {{"range", {0, 9}}}}}}});
  // A range past the text's end cannot be measured, yet the run succeeds, hasSelection stays true
  // and "selection" is written as null.
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.document["hasSelection"], true);
  EXPECT_TRUE(run.document["selection"].is_null());

  // A zero-length selection writes no "selection" key at all.
  run = previewOf({{"text", "abc"}, {"selection", {1, 0}}});
  EXPECT_FALSE(run.document.contains("selection"));
}

TEST(PreviewCaretFacts, LineStart) {
  // Caret at 5 is on the line "cd", which starts at the field's x of 20.
  EXPECT_EQ(previewOf({{"text", "ab\ncd"}, {"selection", {5, 0}}}).document["lineStartX"], 20.0);
  // Through "AXLineForIndex" when the insertion line is unknown.
  EXPECT_EQ(previewOf({{"text", "ab\ncd"}, {"selection", {5, 0}}, {"errors", {{"AXInsertionPointLineNumber", -25205}}}})
                .document["lineStartX"],
            20.0);
  // An empty last line is measured by its empty range.
  EXPECT_EQ(previewOf({{"text", "ab\n"}, {"selection", {3, 0}}}).document["lineStartX"], 20.0);
  // No line at all: no key.
  Json d = previewOf({{"text", "ab"},
                      {"errors", {{"AXInsertionPointLineNumber", -25205}}},
                      {"parameterizedErrors", {{"AXLineForIndex", -25213}}}})
               .document;
  // With neither the insertion line number nor AXLineForIndex available the run still succeeds,
  // and only "lineStartX" is left out.
  EXPECT_TRUE(d["ok"].get<bool>());
  EXPECT_FALSE(d.contains("lineStartX"));
}

// ---- Style --------------------------------------------------------------------------

Json colour(const char* space, std::vector<double> components) {
  // Builds the attribute value form of a colour: a colour space name and its components.
  return Json{{"color", {{"space", space}, {"components", components}}}};
}

// At 0 nothing is before, so the first character's style is used; at 2 the character before
// (location 1) gives blue and a white background; at 3 the character before has no attributes, so
// the one after is used; at 4 only the character before exists. The alpha-0.3 background is left
// out while the alpha-0.5 one is written, and a three-component sRGB colour is accepted.
TEST(PreviewStyle, FontAndColoursOfTheCharacterBeforeElseAfter) {
  Json font{{"dictionary", {{"AXFontSize", 13.5}, {"AXFontFamily", "Helvetica"}, {"AXFontName", "Helvetica-Bold"}}}};
  Json runs = {{{"location", 0}, {"length", 1}, {"attributes", {{"AXFont", font}, {"AXForegroundColor", colour("sRGB", {1, 0, 0, 1})}, {"AXBackgroundColor", colour("gray", {1, 0.3})}}}},
               {{"location", 1}, {"length", 1}, {"attributes", {{"AXForegroundColor", colour("sRGB", {0, 0, 1})}, {"AXBackgroundColor", colour("gray", {1, 0.5})}}}},
               {{"location", 2}, {"length", 1}, {"attributes", Json::object()}},
               {{"location", 3}, {"length", 1}, {"attributes", {{"AXForegroundColor", colour("sRGB", {0, 1, 0, 1})}}}}};
  struct Case {
    int location;
    Json style;
  } cases[] = {
      {0, {{"color", "#ff0000"}, {"fontSize", 13.5}, {"fontFamily", "Helvetica"}, {"fontName", "Helvetica-Bold"}}},
      {1, {{"color", "#ff0000"}, {"fontSize", 13.5}, {"fontFamily", "Helvetica"}, {"fontName", "Helvetica-Bold"}}},
      {2, {{"color", "#0000ff"}, {"background", "#ffffff"}}},
      {3, {{"color", "#00ff00"}}},  // nothing readable before: the character after
      {4, {{"color", "#00ff00"}}},  // end of text: only the character before
  };
  // Each location runs on a new pid with the same four runs over "abcd".
  for (const Case& c : cases) {
    PreviewRun run = previewOf({{"text", "abcd"}, {"selection", {c.location, 0}}, {"runs", runs}});
    EXPECT_EQ(run.document["style"], c.style) << c.location;
  }
  // An empty field still writes "style", as an empty object.
  EXPECT_EQ(previewOf({{"text", ""}, {"selection", {0, 0}}}).document["style"], Json::object());
}

TEST(PreviewStyle, AFontSizeThatIsNotFiniteIsLeftOut) {
  // A font size that is NaN is dropped while the other font keys stay.
  Json font{{"dictionary", {{"AXFontSize", {{"number", "nan"}}}, {"AXFontFamily", "Helvetica"}}}};
  Json runs = {{{"location", 0}, {"length", 2}, {"attributes", {{"AXFont", font}}}}};
  PreviewRun run = previewOf({{"text", "ab"}, {"selection", {1, 0}}, {"runs", runs}});
  EXPECT_TRUE(run.result);
  // Only the family remains; the run still succeeds.
  EXPECT_EQ(run.document["style"], (Json{{"fontFamily", "Helvetica"}}));
}

}  // namespace
