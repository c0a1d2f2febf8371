// Cost of the tap callback per event with 32 bindings installed (it runs for
// every key, modifier and mouse-button event of the session), of a full
// event round trip through the simulated tap's thread, and of draining a
// full queue of 512 entries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.h"
#include "keymon/keymon.h"
#include "korvi_ax.h"
#include "korvi_ax_sim.h"

using namespace korvi::ax;

namespace {

// 28 chords on letters and digits with various modifier sets, then 4
// modifier-only bindings: matching walks the whole list for most keys.
void install32Bindings() {
  std::string text;
  for (int i = 0; i < 28; ++i) {
    text += std::to_string(i + 1) + ":k:" + std::to_string(i) + ":" + std::to_string(1 + i % 15) + ";";
  }
  text += "29:m:61:0;30:m:54:0;31:m:62:0;32:m:63:0";
  if (kr_keymon_set_bindings(text.c_str()) != 32) std::abort();
}

// A typing session: plain keys (no binding matches), Shift for capitals,
// a chord pressed and released, a lone right Option, a click.
std::vector<TapEvent> sessionEvents() {
  std::vector<TapEvent> events;
  for (int64_t key : {4, 14, 37, 37, 31, 49, 13, 31, 15, 37, 2}) {
    events.push_back({kEventKeyDown, key, 0, 0});
    events.push_back({kEventKeyUp, key, 0, 0});
  }
  events.push_back({kEventFlagsChanged, 56, 0, kFlagShift | 0x2});
  events.push_back({kEventKeyDown, 0, 0, kFlagShift | 0x2});
  events.push_back({kEventKeyUp, 0, 0, kFlagShift | 0x2});
  events.push_back({kEventFlagsChanged, 56, 0, 0});
  events.push_back({kEventKeyDown, 0, 0, kFlagCommand});  // binding 1 (key 0, Command)
  events.push_back({kEventKeyDown, 0, 1, kFlagCommand});  // its repeat
  events.push_back({kEventKeyUp, 0, 0, kFlagCommand});
  events.push_back({kEventFlagsChanged, 61, 0, kFlagOption | 0x40});
  events.push_back({kEventFlagsChanged, 61, 0, 0});
  events.push_back({kEventLeftMouseDown, 0, 0, 0});
  return events;
}

void BM_TapCallbackPerEvent32Bindings(benchmark::State& state) {
  install32Bindings();
  const std::vector<TapEvent> events = sessionEvents();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(krKeyTapCallback(events[i]));
    if (++i == events.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  kr_keymon_set_bindings(nullptr);
}
BENCHMARK(BM_TapCallbackPerEvent32Bindings)->Repetitions(9)->ReportAggregatesOnly(true);

// The worst key event: a key bound with other modifiers, so all 32 bindings are compared.
void BM_TapCallbackUnmatchedKey32Bindings(benchmark::State& state) {
  install32Bindings();
  const TapEvent event{kEventKeyDown, 27, 0, kFlagControl};
  for (auto _ : state) benchmark::DoNotOptimize(krKeyTapCallback(event));
  kr_keymon_set_bindings(nullptr);
}
BENCHMARK(BM_TapCallbackUnmatchedKey32Bindings)->Repetitions(9)->ReportAggregatesOnly(true);

// One event from the injecting thread to the monitor thread's run loop and
// back: the simulated desktop's own delivery cost around the callback.
void BM_InjectedEventRoundTrip(benchmark::State& state) {
  krsim_load("{}");
  install32Bindings();
  if (!kr_keymon_start()) {
    state.SkipWithError("the monitor did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(krsim_inject_event(kEventKeyDown, 4, 0, false));
  kr_keymon_stop();
  kr_keymon_set_bindings(nullptr);
}
BENCHMARK(BM_InjectedEventRoundTrip)->UseRealTime();

// Draining 512 entries; the queue is refilled outside the timed part.
void BM_Drain512(benchmark::State& state) {
  kr_keymon_set_bindings("1:k:0:0");
  const TapEvent press{kEventKeyDown, 0, 0, 0}, release{kEventKeyUp, 0, 0, 0};
  std::vector<int32_t> out(512);
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      krKeyTapCallback(press);
      krKeyTapCallback(release);
    }
    const auto begin = std::chrono::steady_clock::now();
    const int32_t n = kr_keymon_drain(out.data(), 512);
    const auto end = std::chrono::steady_clock::now();
    if (n != 512) {
      state.SkipWithError("the queue did not hold 512 entries");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  kr_keymon_set_bindings(nullptr);
}
BENCHMARK(BM_Drain512)->UseManualTime()->Iterations(20000)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
