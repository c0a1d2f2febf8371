// libKorviAX on the X11 + AT-SPI2 desktop, against the GTK test application.
// Run under a headless X server with a window manager and a session bus:
//   xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session --
//     sh -c 'openbox & sleep 0.5; build/release/bench/ax-desktop/ax_desktop_bench'
//   (one command line)
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <thread>

#include "export_frame/export_frame.h"
#include "pasteboard/pasteboard.h"
#include "platform/platform.h"
#include "desktop_app.h"
#include "korvi_ax.h"

namespace {

using namespace korvi::ax;
using Clock = std::chrono::steady_clock;
using korvi::desktop::TestApp;

TestApp& app() {
  static TestApp* instance = [] {
    auto* a = new TestApp();
    a->focus("plain");
    a->set("plain", "Hello w\u00f6rld \U0001F600 end");
    a->select("plain", 6, 11);
    return a;
  }();
  return *instance;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Finding the focused element (focus tracker, checked against its state).
void BM_FocusedElement(benchmark::State& state) {
  app();
  for (auto _ : state) {
    AxSession ax;
    benchmark::DoNotOptimize(krFocusedElement(ax));
  }
}
BENCHMARK(BM_FocusedElement)->Unit(benchmark::kMillisecond)->UseRealTime();

// The selection of a known element, as the selection logic reads it.
void BM_SelectionRead(benchmark::State& state) {
  app();
  AxSession ax;
  Element element = krFocusedElement(ax);
  for (auto _ : state) benchmark::DoNotOptimize(platform().copyAttribute(element, "AXSelectedText"));
}
BENCHMARK(BM_SelectionRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole export: trust, focus, role checks, selection.
void BM_SelectionLengthExport(benchmark::State& state) {
  app();
  for (auto _ : state) benchmark::DoNotOptimize(kr_selection_length());
}
BENCHMARK(BM_SelectionLengthExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caret rectangle of a known element: its range, then its bounds.
void BM_CaretBounds(benchmark::State& state) {
  app().select("plain", 11, 11);
  AxSession ax;
  Element element = krFocusedElement(ax);
  for (auto _ : state) {
    AttributeResult range = platform().copyAttribute(element, "AXSelectedTextRange");
    benchmark::DoNotOptimize(platform().copyParameterizedAttribute(element, "AXBoundsForRange", range.value));
  }
  app().select("plain", 6, 11);
}
BENCHMARK(BM_CaretBounds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaretBoundsExport(benchmark::State& state) {
  app();
  char buffer[1024];
  for (auto _ : state) benchmark::DoNotOptimize(kr_copy_caret_bounds_json(buffer, sizeof buffer));
}
BENCHMARK(BM_CaretBoundsExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole kr_paste_text cycle with the user's clipboard owned by the
// application (text and HTML), and the same steps timed one by one.
void BM_PasteTextCycle(benchmark::State& state) {
  TestApp& a = app();
  a.command("own {\"UTF8_STRING\": \"dXNlciB0ZXh0\", \"text/html\": \"PGI+dXNlcjwvYj4=\"}");
  a.set("plain", "");
  a.focus("plain");
  double snapshot = 0, write = 0, keys = 0, arrived = 0, restore = 0;
  int n = 0;
  for (auto _ : state) {
    a.set("plain", "");
    ++n;
    // The export as the host calls it.
    benchmark::DoNotOptimize(kr_paste_text("pasted"));
    state.PauseTiming();
    // Its steps, timed apart.
    Platform& p = platform();
    a.set("plain", "");
    a.mark();
    auto t0 = Clock::now();
    auto lock = lockPasteboardState();
    std::optional<UserContents> before = readUserContents();
    if (!before) {
      state.ResumeTiming();
      state.SkipWithError("the user's clipboard could not be saved");
      break;
    }
    auto t1 = Clock::now();
    p.clearPasteboard();
    krWriteTransientString("pasted");
    auto t2 = Clock::now();
    krPostCommandKey(9);
    auto t3 = Clock::now();
    a.waitFor("CHANGED plain \"pasted\"", std::chrono::seconds(2));
    auto t4 = Clock::now();
    giveBackUserContents(*before);
    lock.unlock();
    auto t5 = Clock::now();
    snapshot += ms(t1 - t0);
    write += ms(t2 - t1);
    keys += ms(t3 - t2);
    arrived += ms(t4 - t3);
    restore += ms(t5 - t4);
    state.ResumeTiming();
  }
  state.counters["snapshot_ms"] = snapshot / n;
  state.counters["write_ms"] = write / n;
  state.counters["post_keys_ms"] = keys / n;
  state.counters["app_paste_ms"] = arrived / n;  // key posted -> the application's text changed
  state.counters["restore_ms"] = restore / n;
}
BENCHMARK(BM_PasteTextCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// From a key posted on the server to its entry in the monitor's queue, with
// the bindings given; the key is released between iterations, untimed.
void measureKeyToEntry(benchmark::State& state, const char* bindings, uint8_t xKeyCode) {
  app();
  kr_keymon_set_bindings(bindings);
  if (!kr_keymon_start()) {
    state.SkipWithError("the key monitor did not start");
    return;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  int32_t buffer[16];
  kr_keymon_drain(buffer, 16);
  for (auto _ : state) {
    xcb_test_fake_input(c, XCB_KEY_PRESS, xKeyCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    int32_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (got == 0 && Clock::now() < deadline) got = kr_keymon_drain(buffer, 16);
    state.PauseTiming();
    xcb_test_fake_input(c, XCB_KEY_RELEASE, xKeyCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kr_keymon_drain(buffer, 16);
    state.ResumeTiming();
  }
  xcb_disconnect(c);
  kr_keymon_stop();
  kr_keymon_set_bindings(nullptr);
}

// A grabbed key's verdict: grab event, callback, verdict. K alone is bound,
// so every press is swallowed.
void BM_KeymonVerdict(benchmark::State& state) { measureKeyToEntry(state, "1:k:40:0", 45); }
BENCHMARK(BM_KeymonVerdict)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The same path for an observed (not grabbed) key, through its raw event (a
// left-Shift-alone binding). The difference to BM_KeymonVerdict is what the
// grab adds.
void BM_KeymonRawEvent(benchmark::State& state) { measureKeyToEntry(state, "2:m:56:0", 50); }
BENCHMARK(BM_KeymonRawEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
