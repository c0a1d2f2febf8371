// End to end on the real desktop: French text selected in the GTK
// application, read through libKorviAX, translated by korvi-translate
// (Apertium), written back over the selection. The field holds the
// translation and the user's clipboard is what it was.
#include <gtest/gtest.h>

#include <iostream>

#include "desktop_app.h"
#include "korvi_ax.h"

namespace korvi::desktop {
namespace {

TEST(DesktopTranslate, SelectedFrenchIsReplacedByItsTranslation) {
  TestApp app;
  ASSERT_TRUE(app.ready());
  // The user's clipboard, owned by the application.
  app.command("own " + Json({{"UTF8_STRING", "dXNlciBjbGlwYm9hcmQ="}}).dump());  // "user clipboard"
  const Json clipboardBefore = app.command("read UTF8_STRING");

  const std::string french = "Je voudrais un caf\xC3\xA9, s'il vous pla\xC3\xAEt.";
  app.focus("plain");
  app.set("plain", "Note: " + french);
  app.select("plain", 6, 6 + 37);  // the French sentence: 37 code points

  char buffer[4096];
  ASSERT_TRUE(kr_copy_selection_json(buffer, sizeof buffer));
  const std::string selected = Json::parse(buffer)["text"];
  ASSERT_EQ(selected, french);

  testing::ChildProcess translator({KORVI_TRANSLATE, "--source", "fr", "--target", "en"});
  auto ready = translator.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(ready && Json::parse(*ready).value("type", "") == "ready") << ready.value_or("nothing");
  translator.writeLine(Json({{"id", 1}, {"text", selected}}).dump());
  auto answer = translator.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  const std::string english = Json::parse(*answer).value("text", "");
  ASSERT_FALSE(english.empty()) << *answer;
  EXPECT_NE(english, french);
  EXPECT_NE(english.find("coffee"), std::string::npos) << english;

  ASSERT_TRUE(kr_replace_selection(english.c_str()));
  const Json field = app.report("plain");
  EXPECT_EQ(field["text"], "Note: " + english);
  std::cout << "selected:   " << selected << "\ntranslated: " << english << "\nfield now:  " << field["text"].get<std::string>()
            << "\nclipboard:  " << app.command("read UTF8_STRING").dump() << " (before: " << clipboardBefore.dump() << ")\n";
  EXPECT_EQ(app.command("read UTF8_STRING"), clipboardBefore);
}

}  // namespace
}  // namespace korvi::desktop
