// An application that never answers costs each export one messaging
// time-out: after the first request that times out, the export asks that
// application nothing more and fails. The simulated desktop counts the
// waits on its clock; the system-wide element's time-out is the process's.
#include <functional>

#include "ax_test_support.h"

using namespace axtest;

namespace {

// Pid 100 in front with a live text field, never answering.
Json hungDesktop() {
  Json fixture = desktopWith({{"role", "AXTextArea"}, {"text", "secret plans"}, {"selection", {0, 6}}});
  fixture["applications"][0]["responds"] = false;
  fixture["pasteboard"] = {{"items", {plainItem("mine")}}};
  return fixture;
}

struct HungCase {
  const char* name;
  std::function<bool()> call;  // whether the export reported success
  int64_t clockMs;             // the one time-out
};

Buffer out(4096);

const HungCase kHungCases[] = {
    {"copy_selection_json",
     [] {
       const bool done = kr_copy_selection_json(out.data(), out.capacity());
       // The document is still written, with no text.
       EXPECT_EQ(Json::parse(out.text())["text"], "");
       EXPECT_EQ(Json::parse(out.text())["bundleId"], "com.example.notes");
       return done;
     },
     2000},
    {"selection_length", [] { return kr_selection_length() != 0; }, 2000},
    {"insert_text", [] { return kr_insert_text("x"); }, 2000},
    {"replace_selection", [] { return kr_replace_selection("x"); }, 2000},
    {"copy_selection_text", [] { return kr_copy_selection_text(out.data(), out.capacity()); }, 2000},
    {"caret_bounds",
     [] {
       const bool done = kr_copy_caret_bounds_json(out.data(), out.capacity());
       EXPECT_EQ(Json::parse(out.text())["source"], "none");
       return done;
     },
     2000},
    {"focused_field", [] { return kr_copy_focused_field_json(out.data(), out.capacity(), 1000) != 0; }, 2000},
    {"text_before_caret", [] { return kr_copy_text_before_caret(out.data(), out.capacity(), 10) != 0; }, 2000},
    {"focus_context", [] { return kr_copy_focus_context_json(out.data(), out.capacity(), 5, 5); }, 300},
    {"caret_preview",
     [] {
       const bool done = kr_copy_caret_preview_json(out.data(), out.capacity());
       EXPECT_EQ(Json::parse(out.text())["reason"], "no-answer");
       return done;
     },
     250},
};

TEST(HungApplication, EachExportWaitsOneTimeOutAndFails) {
  for (const HungCase& c : kHungCases) {
    SCOPED_TRACE(c.name);
    load(hungDesktop());
    EXPECT_FALSE(c.call());
    Json state = dump();
    EXPECT_EQ(state["clockMs"], c.clockMs);
    EXPECT_EQ(state["keystrokeCount"], 0);
    EXPECT_EQ(state["elements"]["field"]["text"], "secret plans");
    EXPECT_EQ(state["pasteboard"]["items"], Json::array({plainItem("mine")}));
  }
}

TEST(HungApplication, AnotherApplicationStillAnswersInTheSameCall) {
  // The frontmost application hangs, but the focused element belongs to
  // pid 200: the preview's accessibility switch waits once for pid 100, and
  // pid 200 is probed as usual.
  Json fixture = hungDesktop();
  fixture["focusedApplication"] = 200;
  fixture["applications"].push_back({{"pid", 200}, {"name", "Mail"}, {"focused", "other"}});
  fixture["elements"].push_back({{"id", "other"},
                                 {"pid", 200},
                                 {"role", "AXTextField"},
                                 {"frame", {10, 10, 100, 20}},
                                 {"text", "ok"},
                                 {"selection", {2, 0}}});
  load(fixture);
  EXPECT_TRUE(kr_copy_caret_preview_json(out.data(), out.capacity())) << out.text();
  EXPECT_EQ(Json::parse(out.text())["pid"], 200);
  EXPECT_EQ(dump()["clockMs"], 250);
}

}  // namespace
