// The frontmost application (with its fallbacks) and activation.
#include "ax_test_support.h"

using namespace axtest;

namespace {

// An application entry. The policy defaults to "regular", the kind the window-list fallback
// accepts.
Json app(int pid, const Json& name, const Json& bundleId, const char* policy = "regular") {
  return Json{{"pid", pid}, {"name", name}, {"bundleId", bundleId}, {"policy", policy}};
}

// One desktop and what both lookups should give. An empty expected string means that lookup
// returns false and writes an empty string.
struct FrontCase {
  const char* name;
  Json fixture;
  bool found;
  std::string bundleId;
  std::string appName;
};

class Frontmost : public testing::TestWithParam<FrontCase> {};

// Both exports are checked against one expected application, so they must walk the same chain of
// fallbacks.
TEST_P(Frontmost, BothLookupsFollowTheSameApplication) {
  load(GetParam().fixture);
  Buffer id(64), name(64);
  EXPECT_EQ(kr_frontmost_bundle_id(id.data(), id.capacity()), GetParam().found && !GetParam().bundleId.empty());
  EXPECT_EQ(kr_frontmost_app_name(name.data(), name.capacity()), GetParam().found && !GetParam().appName.empty());
  EXPECT_EQ(id.text(), GetParam().bundleId);
  EXPECT_EQ(name.text(), GetParam().appName);
}

// Pid 300 is an accessory application and pid 400 has a null name and identifier. Cases can thus
// pick an entry the window list passes over, or one with nothing to report.
const Json kApps = {app(100, "Mail", "com.example.mail"), app(200, "Editor", "com.example.editor"),
                    app(300, "Helper", "com.example.helper", "accessory"), app(400, nullptr, nullptr)};

// Lays the extra keys over the default application list. A key such as "applications" in the extra
// replaces the list whole.
Json desktop(Json extra) {
  Json fixture{{"applications", kApps}};
  for (auto it = extra.begin(); it != extra.end(); ++it) fixture[it.key()] = it.value();
  return fixture;
}

// The order these cases pin: when trusted, the accessibility focused application; if that is
// unknown or fails, the workspace frontmost while the main run loop runs; otherwise the window
// list, then the workspace again. In the window-list case, pid 300 is an accessory, pid 100 sits
// on layer 25, pid 0 is not an application and the first pid 200 window is off screen. The last
// window wins: Editor.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, Frontmost,
    testing::Values(
        // Trusted: the focused application of the accessibility interface wins.
        FrontCase{"accessibility_first", desktop({{"trusted", true}, {"frontmost", 100}, {"focusedApplication", 200}}),
                  true, "com.example.editor", "Editor"},
        // A focused application that is not running falls to the workspace.
        FrontCase{"accessibility_unknown_pid",
                  desktop({{"trusted", true}, {"frontmost", 100}, {"focusedApplication", 999}}), true,
                  "com.example.mail", "Mail"},
        FrontCase{"accessibility_fails",
                  desktop({{"trusted", true}, {"frontmost", 100}, {"focusedApplication", 200},
                           {"systemWide", {{"errors", {{"AXFocusedApplication", -25204}}}}}}),
                  true, "com.example.mail", "Mail"},
        FrontCase{"workspace_while_run_loop_runs", desktop({{"frontmost", 100}, {"focusedApplication", 200}}), true,
                  "com.example.mail", "Mail"},
        // Without a running main run loop the window server is asked: the
        // first layer-0 window of a regular application.
        FrontCase{"window_list",
                  desktop({{"frontmost", 100},
                           {"mainRunLoopRunning", false},
                           {"windows",
                            {{{"pid", 300}, {"layer", 0}}, {{"pid", 100}, {"layer", 25}}, {{"pid", 0}, {"layer", 0}},
                             {{"pid", 200}, {"layer", 0}, {"onScreen", false}}, {{"pid", 200}, {"layer", 0}}}}}),
                  true, "com.example.editor", "Editor"},
        FrontCase{"window_list_empty_falls_back_to_workspace",
                  desktop({{"frontmost", 100}, {"mainRunLoopRunning", false}}), true, "com.example.mail", "Mail"},
        FrontCase{"nothing_anywhere", desktop({{"mainRunLoopRunning", false}}), false, "", ""},
        FrontCase{"no_identifier_but_a_name",
                  desktop({{"frontmost", 400}, {"applications", {app(400, "Tool", nullptr)}}}), true, "", "Tool"},
        FrontCase{"no_name_no_identifier", desktop({{"frontmost", 400}}), true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing frontmost anywhere, the export writes only the NUL at byte 0 and leaves byte 1 with
// its fill.
TEST(Frontmost, FailuresLeaveAnEmptyString) {
  load(desktop({{"mainRunLoopRunning", false}}));
  Buffer buffer(16);
  EXPECT_FALSE(kr_frontmost_bundle_id(buffer.data(), buffer.capacity()));
  EXPECT_EQ(buffer.bytes[0], '\0');
  EXPECT_EQ(buffer.bytes[1], '#');
}

// Capacity 4 leaves 3 bytes of "com.example.mail", giving "com" with the NUL at index 3. Index 4
// lies outside the capacity and keeps its '#'.
TEST(Frontmost, SmallCapacityGetsAPrefix) {
  load(desktop({{"frontmost", 100}}));
  Buffer buffer(8);
  ASSERT_TRUE(kr_frontmost_bundle_id(buffer.data(), 4));
  EXPECT_EQ(buffer.text(), "com");
  EXPECT_EQ(buffer.bytes[4], '#');
}

TEST(Frontmost, ACutThatLeavesNothingIsNoAnswer) {
  // A name starting with a 4-byte character: capacities 2 to 4 hold nothing of it.
  load(Json{{"trusted", true},
            {"frontmost", 100},
            {"applications", {{{"pid", 100}, {"name", "\xF0\x9F\x93\x9D Notes"}, {"bundleId", "com.example.notes"}}}}});
  // Capacities 2 to 4 leave 1 to 3 bytes, fewer than the first character needs. The cut is empty,
  // and an empty cut counts as failure.
  for (int32_t capacity : {2, 3, 4}) {
    Buffer buffer(8);
    EXPECT_FALSE(kr_frontmost_app_name(buffer.data(), capacity)) << capacity;
    EXPECT_EQ(buffer.bytes[0], '\0');
    EXPECT_EQ(buffer.bytes[1], '#');
  }
  Buffer buffer(8);
  // Capacity 5 leaves exactly 4 bytes: the first character alone.
  ASSERT_TRUE(kr_frontmost_app_name(buffer.data(), 5));
  EXPECT_EQ(buffer.text(), "\xF0\x9F\x93\x9D");
}

// ---- Activation -----------------------------------------------------------------------------------

struct ActivateCase {
  const char* name;
  Json fixture;
  const char* bundleId;
  bool result;
  Json activations;  // pids asked to activate, with their answers
  // The pid expected to be frontmost after the call.
  int32_t frontmost;
};

class Activate : public testing::TestWithParam<ActivateCase> {};

// Checks which pids were asked and which ended frontmost as well as the result, so activating the
// wrong instance would fail.
TEST_P(Activate, AsksTheFirstLiveInstance) {
  load(GetParam().fixture);
  EXPECT_EQ(kr_activate_bundle(GetParam().bundleId), GetParam().result);
  Json state = dump();
  EXPECT_EQ(state["activations"], GetParam().activations);
  EXPECT_EQ(state["frontmost"], GetParam().frontmost);
}

// Pid 7 is terminated and must be skipped. Pid 8 is the first live instance, with a configurable
// activation answer and write errors. Pid 9 is a second live instance that is never asked.
Json twoInstances(bool trusted, bool activates, const Json& writeErrors = Json::object()) {
  return Json{{"trusted", trusted},
              {"frontmost", 1},
              {"applications",
               {app(1, "Front", "com.example.front"),
                {{"pid", 7}, {"name", "Old"}, {"bundleId", "com.example.target"}, {"terminated", true}},
                {{"pid", 8}, {"name", "Live"}, {"bundleId", "com.example.target"}, {"activates", activates},
                 {"writeErrors", writeErrors}},
                {{"pid", 9}, {"name", "Second"}, {"bundleId", "com.example.target"}}}}};
}

// An error answer for the AXFrontmost write, used so that only the activation answer can decide
// the result.
const Json kRefuseFrontmost = {{"AXFrontmost", -25200}};

// Untrusted, the result is pid 8's activation answer. Trusted, it succeeds if either the
// activation or the AXFrontmost write succeeds, and fails only when both refuse. Unknown or empty
// identifiers ask nobody.
INSTANTIATE_TEST_SUITE_P(
    Cases, Activate,
    testing::Values(
        ActivateCase{"unknown_identifier", twoInstances(true, true), "com.example.none", false, Json::array(), 1},
        ActivateCase{"skips_terminated", twoInstances(false, true), "com.example.target", true,
                     {{{"pid", 8}, {"accepted", true}}}, 8},
        ActivateCase{"untrusted_returns_the_answer", twoInstances(false, false), "com.example.target", false,
                     {{{"pid", 8}, {"accepted", false}}}, 1},
        // Trusted: the frontmost attribute is written too and its success counts.
        ActivateCase{"trusted_frontmost_write_wins", twoInstances(true, false), "com.example.target", true,
                     {{{"pid", 8}, {"accepted", false}}}, 8},
        ActivateCase{"trusted_both_refuse", twoInstances(true, false, kRefuseFrontmost), "com.example.target", false,
                     {{{"pid", 8}, {"accepted", false}}}, 1},
        ActivateCase{"trusted_activation_enough", twoInstances(true, true, kRefuseFrontmost), "com.example.target",
                     true, {{{"pid", 8}, {"accepted", true}}}, 8},
        ActivateCase{"empty_identifier", twoInstances(true, true), "", false, Json::array(), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Null is refused outright. Then pid 8 never answers, so the simulated clock must advance by
// exactly 500 ms, the one time-out on its element.
TEST(Activate, NullIsRefusedAndTheFrontmostWriteHasAShortTimeout) {
  load(twoInstances(true, true));
  EXPECT_FALSE(kr_activate_bundle(nullptr));
  // An application that does not answer: the frontmost write gives up after
  // the 0.5-second time-out set on its element.
  Json hung = twoInstances(true, false);
  // Index 2 of the list is pid 8, the live instance that gets asked.
  hung["applications"][2]["responds"] = false;
  load(hung);
  EXPECT_FALSE(kr_activate_bundle("com.example.target"));
  EXPECT_EQ(dump()["clockMs"], 500);
}

}  // namespace
