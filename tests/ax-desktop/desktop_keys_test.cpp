// The frontmost application and activation (EWMH), key codes under the
// current X keyboard layout, and the global key monitor on a real X server:
// what it swallows never reaches the application, everything else does.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_app.h"
#include "korvi_ax.h"

namespace korvi::desktop {
namespace {

// X key codes of the US layout (evdev + 8).
constexpr uint8_t kControlL = 37, kAltL = 64, kShiftL = 50, kK = 45, kJ = 44;

// Types on the X server through XTest, as a keyboard would.
class Typist {
 public:
  Typist() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Typist() { xcb_disconnect(c_); }
  xcb_connection_t* connection() const { return c_; }
  void key(uint8_t code, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // Modifiers down, the key pressed and released, modifiers up.
  void chord(std::vector<uint8_t> modifiers, uint8_t code) {
    for (uint8_t m : modifiers) key(m, true);
    key(code, true);
    key(code, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) key(*m, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

 private:
  xcb_connection_t* c_;
};

std::vector<int32_t> drain() {
  int32_t buffer[64];
  const int32_t n = kr_keymon_drain(buffer, 64);
  return {buffer, buffer + n};
}

class DesktopKeys : public AppSuite {
 protected:
  static void TearDownTestSuite() {
    kr_keymon_stop();
    AppSuite::TearDownTestSuite();
  }
};

TEST_F(DesktopKeys, FrontmostApplicationAndActivation) {
  app->focus("plain");
  char buffer[256];
  ASSERT_TRUE(kr_frontmost_app_name(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Korvi-testapp");
  ASSERT_TRUE(kr_frontmost_bundle_id(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Korvi-testapp");
  {
    TestApp other("korvi-other");
    ASSERT_TRUE(other.ready());
    other.focus("plain");
    ASSERT_TRUE(kr_frontmost_app_name(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Korvi-other");
    // Back to the first application through the window manager.
    ASSERT_TRUE(kr_activate_bundle("Korvi-testapp"));
    ASSERT_TRUE(kr_frontmost_bundle_id(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Korvi-testapp");
    EXPECT_FALSE(kr_activate_bundle("org.example.NotRunning"));
  }
}

TEST_F(DesktopKeys, KeyCodesFollowTheLayout) {
  struct Case {
    const char* key;
    int32_t us, fr;
  };
  const Case cases[] = {{"a", 0, 12}, {"q", 12, 0}, {"z", 6, 13}, {"w", 13, 6}, {"m", 46, 41},
                        {"\xC3\xA9", -1, 19}, {"^", -1, 33}, {"return", 36, 36}};
  ASSERT_EQ(std::system("setxkbmap us"), 0);
  for (const Case& c : cases) EXPECT_EQ(kr_keymon_keycode(c.key), c.us) << "us " << c.key;
  ASSERT_EQ(std::system("setxkbmap fr"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const Case& c : cases) EXPECT_EQ(kr_keymon_keycode(c.key), c.fr) << "fr " << c.key;
  ASSERT_EQ(std::system("setxkbmap us"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(kr_keymon_keycode("a"), 0);
}

TEST_F(DesktopKeys, BoundChordIsSwallowedAndEverythingElseReachesTheApplication) {
  app->focus("plain");
  app->set("plain", "");
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:6"), 1);  // Control+Option+K
  ASSERT_TRUE(kr_keymon_start());
  ASSERT_TRUE(kr_keymon_running());
  drain();
  Typist typist;

  size_t from = app->mark();
  typist.chord({kControlL, kAltL}, kK);
  EXPECT_EQ(drain(), (std::vector<int32_t>{1 + 256, 2 + 256}));
  for (const std::string& line : app->linesFrom(from, "KEY plain")) {
    EXPECT_EQ(line.find("Alt>k"), std::string::npos) << "the bound chord reached the application: " << line;
  }

  // An extra modifier: not the binding, the application gets it.
  from = app->mark();
  typist.chord({kControlL, kAltL, kShiftL}, kK);
  EXPECT_TRUE(drain().empty());
  auto keys = app->linesFrom(from, "KEY plain");
  EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const std::string& l) {
    return l.find("<Primary><Shift><Alt>") != std::string::npos && l.find("hw=45") != std::string::npos;
  }))
      << ::testing::PrintToString(keys);

  // The bound key on its own is typed as usual (replayed by the grab).
  typist.chord({}, kK);
  EXPECT_TRUE(app->waitFor("CHANGED plain \"k\"", std::chrono::seconds(2)));

  // Capture mode: a modifier pressed and released alone.
  kr_keymon_set_capture(true);
  typist.chord({}, kShiftL);
  EXPECT_EQ(drain(), (std::vector<int32_t>{4 + 56 * 256}));
  kr_keymon_set_capture(false);

  // Stopped: no grab is left behind.
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
  from = app->mark();
  typist.chord({kControlL, kAltL}, kK);
  keys = app->linesFrom(from, "KEY plain");
  EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const std::string& l) { return l.find("<Alt>k ") != std::string::npos; }))
      << ::testing::PrintToString(keys);
}

// A modifier the user holds does not leak into the posted paste chord, and
// is down again afterwards.
TEST_F(DesktopKeys, PostedPasteReleasesAndRestoresAHeldModifier) {
  app->command("own {\"UTF8_STRING\": \"Y2xpcA==\"}");  // "clip"
  app->focus("plain");
  app->set("plain", "");
  Typist typist;
  typist.key(kShiftL, true);
  const size_t from = app->mark();
  ASSERT_TRUE(kr_post_paste());
  ASSERT_TRUE(app->waitFor("CHANGED plain \"clip\"", std::chrono::seconds(3)));
  // Still held: a typed key comes out shifted.
  typist.chord({}, kK);
  typist.key(kShiftL, false);
  auto keys = app->linesFrom(from, "KEY plain");
  EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const std::string& l) { return l.find("KEY plain <Primary>v ") == 0; }))
      << ::testing::PrintToString(keys);
  for (const std::string& l : keys) EXPECT_EQ(l.find("<Shift>v"), std::string::npos) << l;
  EXPECT_EQ(app->report("plain")["text"], "clipK");
}

TEST_F(DesktopKeys, ChordGrabbedByAnotherClientRefusesTheTap) {
  Typist other;
  xcb_connection_t* c = other.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, kJ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);
  ASSERT_EQ(kr_keymon_set_bindings("2:k:38:6"), 1);  // Control+Option+J
  EXPECT_FALSE(kr_keymon_start());
  EXPECT_FALSE(kr_keymon_running());
  xcb_ungrab_key(c, kJ, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_TRUE(kr_keymon_start());
  kr_keymon_stop();
  kr_keymon_set_bindings(nullptr);
}

}  // namespace
}  // namespace korvi::desktop
