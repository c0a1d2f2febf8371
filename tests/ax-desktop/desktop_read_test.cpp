// Reading and editing the focused field of a real GTK application through
// the C ABI, on the X11 + AT-SPI2 desktop (run under Xvfb with a window
// manager and a session bus; scripts/test.sh).
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <string>

#include "desktop_app.h"
#include "korvi_ax.h"

namespace korvi::desktop {
namespace {

std::string selectionText() {
  char buffer[4096];
  if (!kr_copy_selection_json(buffer, sizeof buffer)) return "<failed>";
  return Json::parse(buffer).at("text").get<std::string>();
}

class DesktopRead : public AppSuite {};

// Trusted: the display and the accessibility bus answer. A request also asks
// the session to switch accessibility on for every toolkit.
TEST_F(DesktopRead, TheDesktopIsTrustedAndARequestEnablesAccessibility) {
  EXPECT_TRUE(kr_ax_trusted());
  EXPECT_TRUE(kr_ax_request());
  std::string answer;
  for (int i = 0; i < 20 && answer.find("true") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FILE* out = ::popen("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                        "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled", "r");
    ASSERT_NE(out, nullptr);
    char line[256];
    answer.clear();
    while (std::fgets(line, sizeof line, out)) answer += line;
    ::pclose(out);
  }
  EXPECT_NE(answer.find("boolean true"), std::string::npos) << answer;
}

// Selections counted in UTF-16 (the emoji is two units, one code point).
TEST_F(DesktopRead, SelectionOfEntryAndTextViewIsReadExactly) {
  struct Case {
    const char* field;
    const char* text;
    int start, end;  // code points
    const char* selected;
    int utf16Length;
  };
  const Case cases[] = {
      {"plain", "Hello w\u00f6rld \U0001F600 end", 6, 11, "w\u00f6rld", 5},
      {"plain", "Hello w\u00f6rld \U0001F600 end", 12, 17, "\U0001F600 end", 6},
      {"plain", "no selection", 3, 3, "", 0},
      {"area", "first line\nsecond \U0001F600 line\nthird", 18, 19, "\U0001F600", 2},
      {"area", "first line\nsecond \U0001F600 line\nthird", 6, 24, "line\nsecond \U0001F600 line", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.selected);
    app->focus(c.field);
    app->set(c.field, c.text);
    app->select(c.field, c.start, c.end);
    EXPECT_EQ(selectionText(), c.selected);
    EXPECT_EQ(kr_selection_length(), c.utf16Length);
  }
}

TEST_F(DesktopRead, SelectionDocumentNamesTheApplication) {
  app->focus("plain");
  app->set("plain", "abc");
  app->select("plain", 0, 3);
  char buffer[4096];
  ASSERT_TRUE(kr_copy_selection_json(buffer, sizeof buffer));
  Json doc = Json::parse(buffer);
  EXPECT_EQ(doc["trusted"], true);
  EXPECT_EQ(doc["text"], "abc");
  EXPECT_EQ(doc["pid"], app->pid());
  EXPECT_EQ(doc["appName"], "Korvi-testapp");
}

TEST_F(DesktopRead, PasswordFieldIsNeverRead) {
  app->focus("secret");
  app->set("secret", "hunter2");
  app->select("secret", 0, 7);
  EXPECT_EQ(selectionText(), "");
  EXPECT_EQ(kr_selection_length(), 0);
  char buffer[4096];
  EXPECT_EQ(kr_copy_focused_field_json(buffer, sizeof buffer, 100), -2);
  ASSERT_TRUE(kr_copy_focus_context_json(buffer, sizeof buffer, 10, 10));
  EXPECT_EQ(std::string(buffer).find("hunter2"), std::string::npos) << buffer;
  EXPECT_EQ(Json::parse(buffer)["secure"], true);
}

TEST_F(DesktopRead, ReplaceSelectionAndInsertAtCaretReachTheApplication) {
  struct Case {
    const char* field;
    const char* text;
    int start, end;
    const char* replacement;
    const char* expected;
    int caret;  // code points, after the edit
  };
  const Case cases[] = {
      {"plain", "Hello w\u00f6rld \U0001F600 end", 6, 11, "\u00e9t\u00e9 \U0001F389", "Hello \u00e9t\u00e9 \U0001F389 \U0001F600 end", 11},
      {"plain", "\U0001F600 abc", 2, 2, "X", "\U0001F600 Xabc", 3},
      {"area", "one\ntwo \U0001F600 three", 10, 11, "2", "one\ntwo \U0001F600 2hree", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    app->focus(c.field);
    app->set(c.field, c.text);
    app->select(c.field, c.start, c.end);
    const size_t from = app->mark();
    if (c.start == c.end) {
      ASSERT_TRUE(kr_insert_text(c.replacement));
    } else {
      ASSERT_TRUE(kr_replace_selection(c.replacement));
    }
    Json report = app->report(c.field);
    EXPECT_EQ(report["text"], c.expected);
    EXPECT_EQ(report["selection"], Json::array({c.caret, c.caret}));
    auto changes = app->linesFrom(from, std::string("CHANGED ") + c.field);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), std::string("CHANGED ") + c.field + " " + Json(c.expected).dump());
  }
}

// The caret rectangle is the application's own extents of the character at
// (or before) the caret, in screen coordinates.
TEST_F(DesktopRead, CaretBoundsMatchTheApplicationsCharacterExtents) {
  struct Case {
    const char* field;
    const char* text;
    int caret;       // code points
    int character;   // the character whose edge the caret is
    bool rightEdge;  // the caret is after it
  };
  const Case cases[] = {
      {"plain", "Hello w\u00f6rld \U0001F600 end", 11, 11, false},
      {"plain", "Hello w\u00f6rld \U0001F600 end", 17, 16, true},
      {"area", "first line\nsecond \U0001F600 line\nthird", 19, 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.caret));
    app->focus(c.field);
    app->set(c.field, c.text);
    app->select(c.field, c.caret, c.caret);
    char buffer[1024];
    ASSERT_TRUE(kr_copy_caret_bounds_json(buffer, sizeof buffer)) << "no caret bounds";
    Json bounds = Json::parse(buffer);
    // Asked after the library's read: the text view lays out lazily.
    Json own = app->command("extents " + std::string(c.field) + " " + std::to_string(c.character));
    ASSERT_TRUE(own.is_array());
    SCOPED_TRACE(bounds.dump() + " vs " + own.dump());
    const double expectedX = own[0].get<double>() + (c.rightEdge ? own[2].get<double>() : 0.0);
    EXPECT_NEAR(bounds["x"].get<double>(), expectedX, 1.0);
    EXPECT_NEAR(bounds["y"].get<double>(), own[1].get<double>(), 1.0);
    EXPECT_NEAR(bounds["height"].get<double>(), own[3].get<double>(), 1.0);
  }
}

TEST_F(DesktopRead, FocusedFieldAndFocusContext) {
  app->focus("area");
  app->set("area", "first line\nsecond \U0001F600 line\nthird");
  app->select("area", 19, 19);
  char buffer[8192];
  ASSERT_EQ(kr_copy_focused_field_json(buffer, sizeof buffer, 1000), 1);
  Json field = Json::parse(buffer);
  EXPECT_EQ(field["pid"], app->pid());
  EXPECT_EQ(field["value"], "first line\nsecond \U0001F600 line\nthird");
  // Counts are UTF-16 units: the emoji is two.
  ASSERT_TRUE(kr_copy_focus_context_json(buffer, sizeof buffer, 9, 5));
  Json context = Json::parse(buffer);
  SCOPED_TRACE(context.dump());
  EXPECT_EQ(context.value("role", ""), "AXTextArea");
  EXPECT_EQ(context.value("title", ""), "Korvi test application");
  EXPECT_EQ(context["pid"], app->pid());
  EXPECT_EQ(context.value("before", ""), "second \U0001F600");
  EXPECT_EQ(context.value("after", ""), " line");
}

// A hung application: the export gives up within its time-out, and the
// next one does not wait for the same application again.
TEST_F(DesktopRead, HungApplicationDoesNotStallTheHost) {
  app->focus("plain");
  app->set("plain", "frozen");
  app->select("plain", 0, 6);
  ASSERT_EQ(kr_selection_length(), 6);
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  int32_t length = -1;
  const auto first = timed([&] { length = kr_selection_length(); });
  const auto second = timed([&] { length = kr_selection_length(); });
  ::kill(app->pid(), SIGCONT);
  EXPECT_EQ(length, 0);
  // The focused element's time-out is 2 s; libatspi may wait up to twice it.
  EXPECT_LT(first.count(), 4500);
  EXPECT_LT(second.count(), 200) << "the hung application was asked again";
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(kr_selection_length(), 6);
}

}  // namespace
}  // namespace korvi::desktop
