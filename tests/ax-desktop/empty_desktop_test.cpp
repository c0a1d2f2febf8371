// Without the simulated desktop and without a display the library runs on
// the empty, untrusted desktop: nothing is read, and the key monitor does not
// pretend to watch keys (CTest runs this with KORVI_AX_SIM and DISPLAY unset).
#include <gtest/gtest.h>

#include <cstdlib>

#include "korvi_ax.h"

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
