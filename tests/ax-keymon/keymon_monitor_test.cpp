// The key monitor through the C ABI, with real threads: the monitor thread
// services the simulated desktop's event tap, events are injected from the
// test's threads and the queue is drained as the host would.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace {

// Event types and flags as the tap sees them.
constexpr int32_t kLeftMouseDown = 1, kRightMouseDown = 3, kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12,
                  kOtherMouseDown = 25;
constexpr int64_t kCapsLock = 0x10000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                  kCommand = 0x100000, kFn = 0x800000;
constexpr int64_t kLeftShiftBit = 0x2, kLeftOptionBit = 0x20, kRightOptionBit = 0x40, kLeftCommandBit = 0x8;
constexpr int32_t kSwallowed = 1, kPassed = 0, kNoTap = -1;

constexpr int32_t entry(int32_t kind, int32_t value) { return kind + value * 256; }
constexpr int32_t down(int32_t id) { return entry(1, id); }
constexpr int32_t up(int32_t id) { return entry(2, id); }
constexpr int32_t interrupted(int32_t id) { return entry(3, id); }
constexpr int32_t loneTap(int32_t keyCode) { return entry(4, keyCode); }

int32_t key(int32_t type, int32_t keyCode, int64_t flags = 0, bool autorepeat = false) {
  return krsim_inject_event(type, keyCode, flags, autorepeat);
}
int32_t keyDown(int32_t keyCode, int64_t flags = 0) { return key(kKeyDown, keyCode, flags); }
int32_t keyUp(int32_t keyCode, int64_t flags = 0) { return key(kKeyUp, keyCode, flags); }
int32_t flags(int32_t keyCode, int64_t flags) { return key(kFlagsChanged, keyCode, flags); }

std::vector<int32_t> drain(int32_t capacity = 1024) {
  std::vector<int32_t> out(static_cast<size_t>(capacity), -7);
  int32_t n = kr_keymon_drain(out.data(), capacity);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, capacity);
  for (size_t i = static_cast<size_t>(n); i < out.size(); ++i) EXPECT_EQ(out[i], -7) << "written past the count";
  out.resize(static_cast<size_t>(n));
  return out;
}

void load(const std::string& fixture) { ASSERT_TRUE(krsim_load(fixture.c_str())) << fixture; }

// Threads of this process named like the monitor thread (Linux keeps 15 bytes
// of a name).
int monitorThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == std::string("Korvi key monitor").substr(0, 15)) ++count;
  }
  closedir(dir);
  return count;
}

// Waits (up to a few seconds) for the condition; its last value.
template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class KeyMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    load("{}");
    kr_keymon_set_capture(false);
    kr_keymon_set_bindings(nullptr);
    ASSERT_TRUE(kr_keymon_start());
    drain();
  }
  void TearDown() override {
    kr_keymon_stop();
    EXPECT_FALSE(kr_keymon_running());
    EXPECT_TRUE(eventually([] { return monitorThreads() == 0; })) << "the monitor thread ends after a stop";
  }
};

TEST_F(KeyMonitor, ChordsMatchTheExactModifierSetIgnoringCapsLockAndFn) {
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:9"), 1);  // Command+Shift+K
  struct Case {
    int64_t flags;
    bool fires;
  };
  const Case cases[] = {
      {kCommand | kShift, true},
      {kCommand | kShift | kLeftCommandBit | kLeftShiftBit, true},  // device bits do not matter
      {kCommand | kShift | kCapsLock, true},
      {kCommand | kShift | kFn, true},
      {kCommand | kShift | kCapsLock | kFn, true},
      {kCommand | kShift | kOption, false},  // extra modifier
      {kCommand | kShift | kControl, false},
      {kCommand, false},
      {kShift, false},
      {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(keyDown(40, c.flags), c.fires ? kSwallowed : kPassed);
    EXPECT_EQ(keyUp(40, c.flags), c.fires ? kSwallowed : kPassed);
    EXPECT_EQ(drain(), (c.fires ? std::vector<int32_t>{down(1), up(1)} : std::vector<int32_t>{}));
  }
  // Another key with the same modifiers passes.
  EXPECT_EQ(keyDown(41, kCommand | kShift), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
}

TEST_F(KeyMonitor, FirstMatchingBindingWinsAndNullTextRemovesAll) {
  ASSERT_EQ(kr_keymon_set_bindings("7:k:40:1;8:k:40:1;9:k:40:0"), 3);
  EXPECT_EQ(keyDown(40, kCommand), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
  EXPECT_EQ(keyDown(40), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(7), up(7), down(9), up(9)}));
  EXPECT_EQ(kr_keymon_set_bindings(nullptr), 0);
  EXPECT_EQ(keyDown(40, kCommand), kPassed);
  EXPECT_EQ(kr_keymon_set_bindings(""), 0);
  EXPECT_EQ(keyDown(40, kCommand), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
}

TEST_F(KeyMonitor, HeldChordSwallowsItsRepeatsAndLetsOtherKeysThrough) {
  ASSERT_EQ(kr_keymon_set_bindings("5:k:49:2"), 1);  // Control+Space
  EXPECT_EQ(keyDown(49, kControl), kSwallowed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(key(kKeyDown, 49, kControl, true), kSwallowed);
  // A press of the held key, even with other modifiers, is swallowed too.
  EXPECT_EQ(keyDown(49, 0), kSwallowed);
  // Other keys pass, repeats included, and queue nothing.
  EXPECT_EQ(keyDown(0, kControl), kPassed);
  EXPECT_EQ(key(kKeyDown, 0, kControl, true), kPassed);
  EXPECT_EQ(keyUp(0, kControl), kPassed);
  EXPECT_EQ(keyUp(49, 0), kSwallowed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(5), up(5)}));
  // Released: the next key-up of that key is the application's.
  EXPECT_EQ(keyUp(49, kControl), kPassed);
  // A repeat never starts a chord.
  EXPECT_EQ(key(kKeyDown, 49, kControl, true), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
}

TEST_F(KeyMonitor, ModifierOnlyBindingTellsLeftFromRight) {
  ASSERT_EQ(kr_keymon_set_bindings("2:m:61:0"), 1);  // right Option
  // Modifier events always pass.
  EXPECT_EQ(flags(61, kOption | kRightOptionBit), kPassed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(2), up(2)}));
  // The left Option key does not trigger it.
  EXPECT_EQ(flags(58, kOption | kLeftOptionBit), kPassed);
  EXPECT_EQ(flags(58, 0), kPassed);
  // Without device bits the key that changed tells the side.
  EXPECT_EQ(flags(58, kOption), kPassed);
  EXPECT_EQ(flags(58, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
  EXPECT_EQ(flags(61, kOption), kPassed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(2), up(2)}));
  // Pressed while another modifier is already down, it is not alone.
  EXPECT_EQ(flags(56, kShift | kLeftShiftBit), kPassed);
  EXPECT_EQ(flags(61, kShift | kLeftShiftBit | kOption | kRightOptionBit), kPassed);
  EXPECT_EQ(flags(61, kShift | kLeftShiftBit), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
}

TEST_F(KeyMonitor, ModifierOnlyBindingIsInterruptedOnceByKeysButtonsAndModifiers) {
  ASSERT_EQ(kr_keymon_set_bindings("2:m:61:0;3:k:40:4;4:k:49:0"), 3);
  const int64_t rightOption = kOption | kRightOptionBit;
  struct Interrupter {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> events;  // type, key code
    int64_t extraFlags;
  };
  const Interrupter interrupters[] = {
      {"key", {{kKeyDown, 0}, {kKeyUp, 0}, {kKeyDown, 1}}, 0},
      {"left button", {{kLeftMouseDown, 0}, {kLeftMouseDown, 0}}, 0},
      {"right button", {{kRightMouseDown, 0}}, 0},
      {"other button", {{kOtherMouseDown, 0}}, 0},
      {"second modifier", {{kFlagsChanged, 56}}, kShift | kLeftShiftBit},
  };
  for (const Interrupter& i : interrupters) {
    SCOPED_TRACE(i.name);
    EXPECT_EQ(flags(61, rightOption), kPassed);
    for (auto [type, code] : i.events) EXPECT_EQ(key(type, code, rightOption | i.extraFlags), kPassed);
    if (i.extraFlags != 0) {
      EXPECT_EQ(flags(56, rightOption), kPassed);  // the second modifier goes up
    }
    EXPECT_EQ(flags(61, 0), kPassed);
    EXPECT_EQ(drain(), (std::vector<int32_t>{down(2), interrupted(2), up(2)}));
  }
  // A bound chord pressed with it interrupts it and still fires (and is swallowed).
  EXPECT_EQ(flags(61, rightOption), kPassed);
  EXPECT_EQ(keyDown(40, rightOption), kSwallowed);
  EXPECT_EQ(keyUp(40, rightOption), kSwallowed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(2), interrupted(2), down(3), up(3), up(2)}));
  // Repeats of a chord held from before are no interruption.
  EXPECT_EQ(keyDown(49), kSwallowed);
  EXPECT_EQ(flags(61, rightOption), kPassed);
  EXPECT_EQ(key(kKeyDown, 49, rightOption, true), kSwallowed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(keyUp(49), kSwallowed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(4), down(2), up(2), up(4)}));
}

TEST_F(KeyMonitor, CaptureModeReportsLoneModifierTapsOnly) {
  ASSERT_EQ(kr_keymon_set_bindings("2:m:61:0"), 1);
  const int64_t leftShift = kShift | kLeftShiftBit;
  // Outside capture mode: nothing for a lone tap.
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});

  kr_keymon_set_capture(true);
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{loneTap(56)});
  // Shift with another key, or with a mouse click, is no lone tap.
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(keyDown(0, leftShift), kPassed);
  EXPECT_EQ(keyUp(0, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(key(kLeftMouseDown, 0, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  // Two modifiers together: neither is a lone tap.
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(flags(55, leftShift | kCommand | kLeftCommandBit), kPassed);
  EXPECT_EQ(flags(55, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
  // Caps Lock never produces anything.
  EXPECT_EQ(flags(57, kCapsLock), kPassed);
  EXPECT_EQ(flags(57, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
  // fn alone is a modifier like the others.
  EXPECT_EQ(flags(63, kFn), kPassed);
  EXPECT_EQ(flags(63, 0), kPassed);
  // A bound modifier tapped alone: its down, the tap, then its up.
  EXPECT_EQ(flags(61, kOption | kRightOptionBit), kPassed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{loneTap(63), down(2), loneTap(61), up(2)}));

  kr_keymon_set_capture(false);
  EXPECT_EQ(flags(56, leftShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{});
}

TEST_F(KeyMonitor, QueueKeepsTheNewest512AndDrainsInParts) {
  // Bindings 1..50 on key codes 0..49 without modifiers: each press and
  // release queues two entries that tell which key it was.
  std::string text;
  for (int i = 0; i < 50; ++i) text += std::to_string(i + 1) + ":k:" + std::to_string(i) + ":0;";
  ASSERT_EQ(kr_keymon_set_bindings(text.c_str()), 50);
  std::vector<int32_t> expected;
  for (int n = 0; expected.size() < 513; ++n) {
    const int32_t code = n % 50;
    ASSERT_EQ(keyDown(code), kSwallowed);
    expected.push_back(down(code + 1));
    if (expected.size() == 513) break;
    ASSERT_EQ(keyUp(code), kSwallowed);
    expected.push_back(up(code + 1));
  }
  // Null buffers and non-positive capacities leave the queue alone.
  EXPECT_EQ(kr_keymon_drain(nullptr, 600), 0);
  int32_t one = -7;
  EXPECT_EQ(kr_keymon_drain(&one, 0), 0);
  EXPECT_EQ(kr_keymon_drain(&one, -5), 0);
  EXPECT_EQ(one, -7);
  // The first entry was dropped; the 512 newest come oldest first.
  EXPECT_EQ(drain(600), std::vector<int32_t>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(drain(600), std::vector<int32_t>{});

  // Five waiting (the held key released first), drained three then two.
  ASSERT_EQ(keyUp((512 / 2) % 50), kSwallowed);
  ASSERT_EQ(drain(), std::vector<int32_t>{up((512 / 2) % 50 + 1)});
  std::vector<int32_t> five;
  for (int32_t code : {3, 4}) {
    ASSERT_EQ(keyDown(code), kSwallowed);
    ASSERT_EQ(keyUp(code), kSwallowed);
    five.insert(five.end(), {down(code + 1), up(code + 1)});
  }
  ASSERT_EQ(keyDown(5), kSwallowed);
  five.push_back(down(6));
  EXPECT_EQ(drain(3), std::vector<int32_t>(five.begin(), five.begin() + 3));
  EXPECT_EQ(drain(3), std::vector<int32_t>(five.begin() + 3, five.end()));
  EXPECT_EQ(keyUp(5), kSwallowed);
}

TEST_F(KeyMonitor, ReplacedBindingsForgetTheHeldChordWithoutARelease) {
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:9;2:m:61:0"), 2);
  EXPECT_EQ(keyDown(40, kCommand | kShift), kSwallowed);
  EXPECT_EQ(kr_keymon_set_bindings("1:k:40:9;2:m:61:0"), 2);
  // The release now reaches the focused application and queues nothing.
  EXPECT_EQ(keyUp(40, kCommand | kShift), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{down(1)});
  // The same for a modifier-only binding that is down.
  EXPECT_EQ(flags(61, kOption | kRightOptionBit), kPassed);
  EXPECT_EQ(kr_keymon_set_bindings("2:m:61:0"), 1);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), std::vector<int32_t>{down(2)});
  // The new list is in force.
  EXPECT_EQ(keyDown(40, kCommand | kShift), kPassed);
  EXPECT_EQ(flags(61, kOption | kRightOptionBit), kPassed);
  EXPECT_EQ(flags(61, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(2), up(2)}));
}

TEST_F(KeyMonitor, DisabledTapIsTurnedBackOn) {
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:0"), 1);
  for (bool byTimeout : {true, false}) {
    EXPECT_EQ(krsim_report_tap_disabled(byTimeout), kPassed);
    EXPECT_EQ(keyDown(40), kSwallowed);
    EXPECT_EQ(keyUp(40), kSwallowed);
  }
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(1), up(1), down(1), up(1)}));
  EXPECT_TRUE(kr_keymon_running());
}

TEST_F(KeyMonitor, StartTwiceKeepsOneThread) {
  EXPECT_TRUE(kr_keymon_running());
  EXPECT_TRUE(kr_keymon_start());
  EXPECT_TRUE(kr_keymon_start());
  EXPECT_EQ(monitorThreads(), 1);
}

TEST_F(KeyMonitor, StopDiscardsPendingEntriesButKeepsBindingsAndCapture) {
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:0"), 1);
  kr_keymon_set_capture(true);
  EXPECT_EQ(keyDown(40), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
  EXPECT_EQ(drain(), std::vector<int32_t>{});
  EXPECT_EQ(keyDown(40), kNoTap);
  kr_keymon_stop();  // a second stop does nothing
  // Started again: the same bindings and capture mode are in force.
  ASSERT_TRUE(kr_keymon_start());
  EXPECT_TRUE(eventually([] { return monitorThreads() == 1; })) << "the old thread ends, one runs";
  EXPECT_EQ(keyDown(40), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
  EXPECT_EQ(flags(56, kShift), kPassed);
  EXPECT_EQ(flags(56, 0), kPassed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(1), up(1), loneTap(56)}));
}

// Starting and stopping around slow or refused tap creation.
class KeyMonitorStart : public ::testing::Test {
 protected:
  void SetUp() override {
    kr_keymon_stop();
    kr_keymon_set_bindings("1:k:40:0");
    ASSERT_TRUE(eventually([] { return monitorThreads() == 0; }));
  }
  void TearDown() override {
    load("{}");
    kr_keymon_stop();
    EXPECT_FALSE(kr_keymon_running());
  }
};

TEST_F(KeyMonitorStart, RefusedTapOrSourceLeavesNothingInstalled) {
  for (const char* fixture : {R"({"eventTap":{"refuse":true}})", R"({"eventTap":{"refuseSource":true}})"}) {
    SCOPED_TRACE(fixture);
    load(fixture);
    EXPECT_FALSE(kr_keymon_start());
    EXPECT_FALSE(kr_keymon_running());
    EXPECT_EQ(keyDown(40), kNoTap);
    std::string dump(static_cast<size_t>(krsim_dump(nullptr, 0)) + 1, '\0');
    krsim_dump(dump.data(), static_cast<int32_t>(dump.size()));
    EXPECT_NE(dump.find("\"taps\":[]"), std::string::npos) << dump;
    EXPECT_TRUE(eventually([] { return monitorThreads() == 0; }));
  }
  // A later start tries again.
  load("{}");
  EXPECT_TRUE(kr_keymon_start());
  EXPECT_EQ(keyDown(40), kSwallowed);
}

TEST_F(KeyMonitorStart, StartWhileStartingAnswersFalseAtOnce) {
  load(R"({"eventTap":{"createDelayMs":1000}})");
  std::atomic<int> first{-1};
  std::thread starter([&] { first = kr_keymon_start() ? 1 : 0; });
  ASSERT_TRUE(eventually([] { return monitorThreads() == 1; }));
  EXPECT_FALSE(kr_keymon_start());
  // It did not wait for the first start to finish.
  EXPECT_FALSE(kr_keymon_running());
  EXPECT_EQ(first.load(), -1);
  // A stop while starting has nothing to stop.
  kr_keymon_stop();
  starter.join();
  EXPECT_EQ(first.load(), 1);
  EXPECT_TRUE(kr_keymon_running());
  EXPECT_EQ(monitorThreads(), 1);
  EXPECT_EQ(keyDown(40), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
}

TEST_F(KeyMonitorStart, StartGivesUpAfterTwoSecondsAndTheTapStillComes) {
  load(R"({"eventTap":{"createDelayMs":2600}})");
  EXPECT_FALSE(kr_keymon_start());
  EXPECT_FALSE(kr_keymon_running());
  ASSERT_TRUE(eventually([] { return kr_keymon_running(); }));
  EXPECT_TRUE(kr_keymon_start());
  EXPECT_EQ(keyDown(40), kSwallowed);
  EXPECT_EQ(keyUp(40), kSwallowed);
  EXPECT_EQ(drain(), (std::vector<int32_t>{down(1), up(1)}));
}

TEST_F(KeyMonitorStart, StopGivesUpAfterASecondAndALateSignalNeverEndsALaterWait) {
  // The tap takes 3 s to leave its run loop: stop waits 1 s, gives up, and
  // still discards the queue; the thread finishes on its own later.
  load(R"({"eventTap":{"removeDelayMs":3000}})");
  ASSERT_TRUE(kr_keymon_start());
  EXPECT_EQ(keyDown(40), kSwallowed);
  kr_keymon_stop();
  EXPECT_TRUE(kr_keymon_running()) << "stop returned before the tear-down ended";
  EXPECT_EQ(drain(), std::vector<int32_t>{});
  EXPECT_EQ(keyDown(40), kNoTap);  // the tap is disabled at once
  ASSERT_TRUE(eventually([] { return !kr_keymon_running(); }));
  ASSERT_TRUE(eventually([] { return monitorThreads() == 0; }));

  // That late thread's signal found nobody waiting. The next stop, whose
  // tear-down takes 0.3 s, waits for its own tap all the same.
  load(R"({"eventTap":{"removeDelayMs":300}})");
  ASSERT_TRUE(kr_keymon_start());
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
  EXPECT_TRUE(eventually([] { return monitorThreads() == 0; }));
  // And one more stop and start with no delay: nothing left over either way.
  load("{}");
  ASSERT_TRUE(kr_keymon_start());
  EXPECT_EQ(keyDown(40), kSwallowed);
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
}

// Host threads and the monitor thread at once: injections from two threads,
// a drainer, and bindings and capture switched meanwhile.
TEST(KeyMonitorThreads, ConcurrentInjectDrainAndSettings) {
  load("{}");
  kr_keymon_set_capture(false);
  ASSERT_EQ(kr_keymon_set_bindings("1:k:40:0;2:k:41:0"), 2);
  ASSERT_TRUE(kr_keymon_start());
  drain();
  constexpr int kPresses = 150;
  std::atomic<bool> injecting{true};
  std::atomic<int> swallowed{0};
  std::atomic<int> drainedCount{0};
  std::vector<int32_t> drained;
  std::thread drainer([&] {
    int32_t out[64];
    while (injecting) {
      int32_t n = kr_keymon_drain(out, 64);
      drained.insert(drained.end(), out, out + n);
      drainedCount += n;
    }
  });
  std::vector<std::thread> injectors;
  for (int32_t code : {40, 41}) {
    injectors.emplace_back([&, code] {
      for (int i = 0; i < kPresses; ++i) {
        // Never more than the ring holds waiting, however the threads are scheduled.
        while (swallowed - drainedCount > 400) std::this_thread::yield();
        if (krsim_inject_event(kKeyDown, code, 0, false) == kSwallowed) ++swallowed;
        if (krsim_inject_event(kKeyUp, code, 0, false) == kSwallowed) ++swallowed;
      }
    });
  }
  std::thread toggler([&] {
    for (int i = 0; i < 50; ++i) {
      kr_keymon_set_capture(i % 2 == 0);
      EXPECT_TRUE(kr_keymon_running());
      std::this_thread::yield();
    }
  });
  for (auto& t : injectors) t.join();
  toggler.join();
  injecting = false;
  drainer.join();
  std::vector<int32_t> rest = drain();
  drained.insert(drained.end(), rest.begin(), rest.end());
  // Every swallowed event queued exactly one well-formed entry, in order: a
  // release always follows a press of its own (one chord is held at a time,
  // so a press of the other key can take over and its release then passes).
  EXPECT_EQ(static_cast<int>(drained.size()), swallowed.load());
  int presses[3] = {0, 0, 0}, releases[3] = {0, 0, 0};
  for (int32_t e : drained) {
    const int32_t kind = e & 0xFF, id = e >> 8;
    ASSERT_TRUE((kind == 1 || kind == 2) && (id == 1 || id == 2)) << e;
    (kind == 1 ? presses : releases)[id]++;
    ASSERT_LE(releases[id], presses[id]) << "a release without its press";
  }
  EXPECT_GT(presses[1] + presses[2], 0);
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
}

TEST(KeyMonitorThreads, StartsAndStopsFromManyThreads) {
  load("{}");
  kr_keymon_stop();
  kr_keymon_set_bindings(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if ((i + t) % 3 == 0) {
          kr_keymon_stop();
        } else {
          kr_keymon_start();
        }
        kr_keymon_running();
        int32_t out[8];
        kr_keymon_drain(out, 8);
      }
    });
  }
  // Events keep coming meanwhile: some find no tap, and one caught by a
  // tap whose loop stops before serving it is never answered (-2).
  std::thread typist([] {
    for (int i = 0; i < 100; ++i) {
      const int32_t r = krsim_inject_event(kKeyDown, 40, 0, false);
      EXPECT_TRUE(r == kPassed || r == kNoTap || r == -2) << r;
    }
  });
  for (auto& t : threads) t.join();
  typist.join();
  EXPECT_TRUE(kr_keymon_start());
  EXPECT_TRUE(eventually([] { return monitorThreads() == 1; }));
  kr_keymon_stop();
  EXPECT_FALSE(kr_keymon_running());
  EXPECT_TRUE(eventually([] { return monitorThreads() == 0; }));
}

}  // namespace
