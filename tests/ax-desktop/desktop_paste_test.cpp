// Pasting through the real CLIPBOARD and giving the user's contents back,
// and copying the selection with a real copy keystroke. The GTK test
// application plays both the field that receives the paste and the other
// client that owns the user's clipboard (text, HTML and a 3 MB image).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "desktop_app.h"
#include "korvi_ax.h"

namespace korvi::desktop {
namespace {

std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(table[(n >> s) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(table[(n >> 18) & 63]);
    out.push_back(table[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// 3 MB that do not compress, the same every run.
std::string image() {
  std::mt19937 random(13);
  std::string bytes(3 * 1024 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class DesktopPaste : public AppSuite {
 protected:
  // The user's clipboard, owned by the application; what a reader gets of
  // each type.
  Json ownUserClipboard() {
    Json targets = {{"UTF8_STRING", base64("user text \xE2\x9C\x93")},
                    {"text/html", base64("<b>user</b> html")},
                    {"image/png", base64(image())}};
    app->command("own " + targets.dump(), std::chrono::seconds(20));
    return readBack();
  }
  Json readBack() {
    Json seen;
    for (const char* type : {"UTF8_STRING", "text/html", "image/png"}) {
      seen[type] = app->command(std::string("read ") + type, std::chrono::seconds(20));
    }
    return seen;
  }
};

TEST_F(DesktopPaste, PasteTextPastesAndGivesTheClipboardBackByteForByte) {
  const Json before = ownUserClipboard();
  ASSERT_EQ(before["image/png"]["length"], 3 * 1024 * 1024);
  app->focus("plain");
  app->set("plain", "Hello ");
  app->select("plain", 6, 6);
  ASSERT_TRUE(kr_paste_text("Pasted \xE2\x9C\x93 text \xF0\x9F\x98\x80"));
  EXPECT_EQ(app->report("plain")["text"], "Hello Pasted \xE2\x9C\x93 text \xF0\x9F\x98\x80");
  EXPECT_EQ(readBack(), before);
  Json targets = app->command("targets");
  for (const char* type : {"UTF8_STRING", "text/html", "image/png"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), type), targets.end()) << type << " in " << targets.dump();
  }
}

TEST_F(DesktopPaste, CopyMadeDuringThePasteWins) {
  ownUserClipboard();
  app->focus("plain");
  app->set("plain", "");
  // The user copies something the moment the pasted text arrives, before
  // the library gives the old contents back.
  app->command("own-on-change " + Json("the user's copy").dump());
  ASSERT_TRUE(kr_paste_text("pasted"));
  ASSERT_TRUE(app->waitFor("OWNED", std::chrono::seconds(2)));
  EXPECT_EQ(app->report("plain")["text"], "pasted");
  Json read = app->command("read UTF8_STRING");
  EXPECT_EQ(read["length"], std::string("the user's copy").size());
}

TEST_F(DesktopPaste, PasteBeginAndRestoreGiveTheClipboardBack) {
  const Json before = ownUserClipboard();
  app->focus("area");
  app->set("area", "");
  const size_t from = app->mark();
  const int32_t count = kr_paste_text_begin("begun \xF0\x9F\x8E\x89");
  ASSERT_NE(count, 0);
  ASSERT_TRUE(app->waitFor("CHANGED area \"begun \xF0\x9F\x8E\x89\"", std::chrono::seconds(3)))
      << "log from " << from;
  EXPECT_TRUE(kr_pasteboard_restore(count));
  EXPECT_EQ(readBack(), before);
  // Once restored, the count is spent.
  EXPECT_FALSE(kr_pasteboard_restore(count));
}

TEST_F(DesktopPaste, CopySelectionTextCopiesThroughTheApplication) {
  const Json before = ownUserClipboard();
  app->focus("plain");
  app->set("plain", "copy \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 please");
  app->select("plain", 5, 10);
  char buffer[256];
  ASSERT_TRUE(kr_copy_selection_text(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(readBack(), before);
}

// Posted keystrokes: the paste chord arrives as Control+V, and held
// modifiers do not leak into it.
TEST_F(DesktopPaste, PostPasteArrivesAsControlV) {
  app->command("own " + Json({{"UTF8_STRING", base64("clip")}}).dump());
  app->focus("plain");
  app->set("plain", "");
  const size_t from = app->mark();
  ASSERT_TRUE(kr_post_paste());
  ASSERT_TRUE(app->waitFor("CHANGED plain \"clip\"", std::chrono::seconds(3)));
  auto keys = app->linesFrom(from, "KEY plain");
  ASSERT_FALSE(keys.empty());
  EXPECT_NE(keys.back().find("<Primary>v"), std::string::npos) << keys.back();
  ASSERT_TRUE(kr_post_backspaces(2));
  EXPECT_TRUE(app->waitFor("CHANGED plain \"cl\"", std::chrono::seconds(3)));
}

}  // namespace
}  // namespace korvi::desktop
