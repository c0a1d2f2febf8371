// korvi-translate under a host that stops reading its answers.
#include <gtest/gtest.h>

#include <chrono>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"
#include "support/watchdog.h"

namespace korvi::translate {
namespace {

using korvi::testing::ChildProcess;
using korvi::testing::readLines;
using korvi::testing::scriptedFramework;
using korvi::testing::Watchdog;
using namespace std::chrono_literals;

// The first answer that cannot be written ends the service: exit status 0,
// never SIGPIPE (141), and no later request is translated for nobody.
TEST(TranslateHost, ClosedStandardOutputEndsTheServiceCleanly) {
  const auto s = scriptedFramework("host-closed", R"({"replies":[{"match":"lent","delayMs":300,"reply":"slow"}]})");
  ChildProcess child({KORVI_TRANSLATE_BIN}, s.env());
  ASSERT_TRUE(child.readLine(10s));
  child.writeLine(R"({"id":1,"text":"lent"})");
  child.writeLine(R"({"id":2,"text":"deux"})");
  child.writeLine(R"({"id":3,"text":"trois"})");
  child.closeOutput();
  // Input still open: the service ends on its own. Should it not, the end
  // of input ends it after a while, and the checks below fail.
  Watchdog watchdog(20s, [&] { child.closeInput(); });
  EXPECT_EQ(child.wait(), 0) << "141 is death by SIGPIPE";
  watchdog.stop();
  EXPECT_EQ(readLines(s.log), (std::vector<std::string>{R"({"text":"lent"})"}));
  EXPECT_EQ(child.standardError(), "");
}

}  // namespace
}  // namespace korvi::translate
