// The caret and focus exports' own cost on the simulated desktop, whose
// answers come at once: a 10,000-character field twelve levels below its
// window.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace {

using Json = nlohmann::json;

// Byte length of the field's text; the caret goes at its middle, 5,000, or at its end, 10,000.
constexpr int kCharacters = 10000;
// The loop below makes g1 to g11, and the window closes the chain: 11 + 1 = 12.
constexpr int kAncestors = 12;

// Lines of 79 characters and a line feed; the caret at `caret`.
std::string text() {
  std::string t;
  // Each pass adds one byte, so the loop stops at exactly 10,000. Position 79 is a line feed,
  // position 80 is 'a' + 80 % 26 = 'c', and the last position, 9,999, is a line feed.
  while (static_cast<int>(t.size()) < kCharacters) {
    t += (t.size() % 80 == 79) ? '\n' : static_cast<char>('a' + t.size() % 26);
  }
  return t;
}

// field → g1 → ... → g11 (g6 a scroll area) → window: twelve ancestors.
void loadDesktop(int caret, const Json& fieldExtra = Json::object()) {
  Json elements = Json::array();
  // {caret, 0} is a start and a length, as the selection benchmarks write them, so the selection
  // is empty: a bare caret.
  Json field{{"id", "field"}, {"pid", 100}, {"role", "AXTextArea"}, {"parent", "g1"},
             {"frame", {20, 40, 700, 3000}}, {"text", text()}, {"selection", {caret, 0}}};
  // update copies fieldExtra's keys over the field's own, so an extra role replaces AXTextArea
  // while text and selection stay; the default empty object changes nothing.
  field.update(fieldExtra);
  elements.push_back(field);
  auto id = [](int i) { return std::string(1, 'g').append(std::to_string(i)); };
  for (int i = 1; i < kAncestors; ++i) {
    // For i = 11 the test 12 < 12 fails, so g11's parent is the window.
    Json group{{"id", id(i)}, {"pid", 100}, {"role", i == 6 ? "AXScrollArea" : "AXGroup"},
               {"parent", i + 1 < kAncestors ? id(i + 1) : std::string("window")}};
    if (i == 6) group["frame"] = {0, 30, 800, 500};
    elements.push_back(group);
  }
  elements.push_back({{"id", "window"}, {"pid", 100}, {"role", "AXWindow"}, {"title", "Draft"}, {"frame", {0, 0, 900, 700}}});
  Json fixture{{"trusted", true},
               {"frontmost", 100},
               {"applications",
                {{{"pid", 100}, {"name", "Notes"}, {"bundleId", "com.example.notes"}, {"focused", "field"},
                  {"focusedWindow", "window"}}}},
               {"elements", elements}};
  // A failed load aborts the process rather than timing a desktop that did not load.
  if (!krsim_load(fixture.dump().c_str())) std::abort();
}

void previewLoop(benchmark::State& state) {
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    bool ok = kr_copy_caret_preview_json(buffer.data(), static_cast<int32_t>(buffer.size()));
    // A failed call marks the run skipped instead of timing an error path.
    if (!ok) state.SkipWithError("the preview failed");
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_caret_preview_10k_chars_12_ancestors(benchmark::State& state) {
  // 5,000 is column 40 of the 63rd line (62 full lines of 80 bytes end at 4,960), so there is text
  // on both sides of the caret.
  loadDesktop(kCharacters / 2);
  previewLoop(state);
}
BENCHMARK(BM_caret_preview_10k_chars_12_ancestors)->Unit(benchmark::kMicrosecond);

// Caret at the end: the character before, no text after.
void BM_caret_preview_10k_chars_caret_at_end(benchmark::State& state) {
  // The byte just before the caret is the text's final line feed.
  loadDesktop(kCharacters);
  previewLoop(state);
}
BENCHMARK(BM_caret_preview_10k_chars_caret_at_end)->Unit(benchmark::kMicrosecond);

// A web area that answers only text markers: the slowest road.
void BM_caret_preview_10k_chars_markers_only(benchmark::State& state) {
  // These keys replace the field's role and add markers and a layout quirk; the text, selection
  // and parent stay as set above.
  loadDesktop(kCharacters / 2, {{"role", "AXWebArea"}, {"markers", true}, {"layout", {{"quirks", {"noRangeBounds"}}}}});
  previewLoop(state);
}
BENCHMARK(BM_caret_preview_10k_chars_markers_only)->Unit(benchmark::kMicrosecond);

void BM_caret_bounds_10k_chars(benchmark::State& state) {
  loadDesktop(kCharacters / 2);
  std::vector<char> buffer(1024);
  for (auto _ : state) benchmark::DoNotOptimize(kr_copy_caret_bounds_json(buffer.data(), 1024));
}
BENCHMARK(BM_caret_bounds_10k_chars)->Unit(benchmark::kMicrosecond);

void BM_focus_context_10k_chars(benchmark::State& state) {
  loadDesktop(kCharacters / 2);
  std::vector<char> buffer(4096);
  for (auto _ : state) benchmark::DoNotOptimize(kr_copy_focus_context_json(buffer.data(), 4096, 500, 500));
}
BENCHMARK(BM_focus_context_10k_chars)->Unit(benchmark::kMicrosecond);

void BM_text_before_caret_10k_chars(benchmark::State& state) {
  loadDesktop(kCharacters / 2);
  std::vector<char> buffer(4096);
  for (auto _ : state) benchmark::DoNotOptimize(kr_copy_text_before_caret(buffer.data(), 4096, 500));
}
BENCHMARK(BM_text_before_caret_10k_chars)->Unit(benchmark::kMicrosecond);

void BM_focused_field_10k_chars(benchmark::State& state) {
  loadDesktop(kCharacters / 2);
  std::vector<char> buffer(16384);
  for (auto _ : state) benchmark::DoNotOptimize(kr_copy_focused_field_json(buffer.data(), 16384, 20000));
}
BENCHMARK(BM_focused_field_10k_chars)->Unit(benchmark::kMicrosecond);

}  // namespace
