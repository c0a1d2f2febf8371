// A session without a window manager (no EWMH): the frontmost application
// comes from the input focus, activation sets the input focus itself, and
// the focused field is still read. CTest runs this on an X server of its own
// with no window manager.
#include <gtest/gtest.h>

#include "desktop_app.h"
#include "korvi_ax.h"

namespace korvi::desktop {
namespace {

TEST(DesktopWithoutWindowManager, FrontmostActivationAndSelection) {
  TestApp first;
  ASSERT_TRUE(first.ready());
  TestApp second("korvi-other");
  ASSERT_TRUE(second.ready());
  char buffer[4096];

  second.focus("plain");
  ASSERT_TRUE(kr_frontmost_app_name(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Korvi-other");

  ASSERT_TRUE(kr_activate_bundle("Korvi-testapp"));
  ASSERT_TRUE(kr_frontmost_bundle_id(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Korvi-testapp");

  first.focus("plain");
  first.set("plain", "sans gestionnaire");
  first.select("plain", 5, 17);
  ASSERT_TRUE(kr_copy_selection_json(buffer, sizeof buffer));
  Json doc = Json::parse(buffer);
  EXPECT_EQ(doc["text"], "gestionnaire");
  EXPECT_EQ(doc["pid"], first.pid());
}

}  // namespace
}  // namespace korvi::desktop
