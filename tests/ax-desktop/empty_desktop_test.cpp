// Without the simulated desktop and without a display the library runs on
// the empty, untrusted desktop: nothing is read, and the key monitor does not
// pretend to watch keys (CTest runs this with KORVI_AX_SIM and DISPLAY unset).
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

TEST(EmptyDesktop, IsUntrustedAndRefusesTheKeyMonitor) {
  ASSERT_EQ(std::getenv("KORVI_AX_SIM"), nullptr);
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
  EXPECT_FALSE(kr_ax_trusted());
  EXPECT_EQ(kr_selection_length(), 0);
  EXPECT_EQ(kr_keymon_set_bindings("1:k:40:9"), 1);
  EXPECT_FALSE(kr_keymon_start());
  EXPECT_FALSE(kr_keymon_running());
  char buffer[64];
  EXPECT_FALSE(kr_frontmost_app_name(buffer, sizeof buffer));
}

// Once a fixture is loaded the simulated desktop accepts the tap, and records
// the keys the monitor names as the ones it must be able to swallow: chord
// keys, once each, never modifier-only bindings; again when bindings change.
TEST(EmptyDesktop, LoadedDesktopRecordsTheMonitorsKeyInterest) {
  ASSERT_TRUE(krsim_load("{}"));
  auto interest = [] {
    char buffer[1 << 16];
    if (krsim_dump(buffer, sizeof buffer) <= 0) return nlohmann::json();
    return nlohmann::json::parse(buffer)["taps"][0]["keyInterest"];
  };
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:9;2:k:40:1;3:m:56:0;4:k:9:2"), 4);
  ASSERT_TRUE(kr_keymon_start());
  EXPECT_EQ(interest(), nlohmann::json::array({40, 9}));
  ASSERT_EQ(kr_keymon_set_bindings("5:k:12:6"), 1);
  EXPECT_EQ(interest(), nlohmann::json::array({12}));
  kr_keymon_stop();
}
