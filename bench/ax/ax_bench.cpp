// Each export's own cost on the simulated desktop, whose answers come at once
// (fixed waits pass on the desktop's own clock).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace {

using Json = nlohmann::json;

// A trusted desktop whose frontmost application has a field holding
// `selected` as its selection, in a value with some text around it.
void loadDesktop(const std::string& selected, bool pastes = true) {
  const std::string before = "Dear team, ";
  Json fixture{{"trusted", true},
               {"frontmost", 100},
               {"applications",
                {{{"pid", 100}, {"name", "Notes"}, {"bundleId", "com.example.notes"}, {"focused", "field"},
                  {"pastes", pastes}}}},
               {"elements",
                {{{"id", "field"},
                  {"pid", 100},
                  {"role", "AXTextArea"},
                  {"text", before + selected + " Regards."},
                  {"selection", {before.size(), selected.size()}}}}},
               {"pasteboard",
                {{"items",
                  {{{{"type", "public.utf8-plain-text"}, {"text", "user text"}},
                    {{"type", "public.html"}, {"text", "<p>user text</p>"}}}}}}}};
  if (!krsim_load(fixture.dump().c_str())) std::abort();
}

std::string words(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "lorem ipsum ";
  text.resize(bytes);
  return text;
}

void BM_kr_ax_trusted(benchmark::State& state) {
  loadDesktop("x");
  for (auto _ : state) benchmark::DoNotOptimize(kr_ax_trusted());
}
BENCHMARK(BM_kr_ax_trusted);

void BM_kr_ax_request(benchmark::State& state) {
  loadDesktop("x");
  for (auto _ : state) benchmark::DoNotOptimize(kr_ax_request());
}
BENCHMARK(BM_kr_ax_request);

void BM_kr_copy_selection_json_1KB(benchmark::State& state) {
  loadDesktop(words(1024));
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    if (!kr_copy_selection_json(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}
BENCHMARK(BM_kr_copy_selection_json_1KB);

void BM_kr_copy_selection_json_1MB_into_4KB(benchmark::State& state) {
  loadDesktop(words(1024 * 1024));
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (!kr_copy_selection_json(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}
BENCHMARK(BM_kr_copy_selection_json_1MB_into_4KB)->Unit(benchmark::kMillisecond);

// French text: every few characters a non-ASCII one goes through ICU.
void BM_kr_copy_selection_json_1MB_french_into_4KB(benchmark::State& state) {
  std::string text;
  while (text.size() < 1024 * 1024) text += "Voilà l'été, déjà ! Ça ira mieux où tu sais. ";
  loadDesktop(text);
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (!kr_copy_selection_json(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}
BENCHMARK(BM_kr_copy_selection_json_1MB_french_into_4KB)->Unit(benchmark::kMillisecond);

void BM_kr_selection_length_1KB(benchmark::State& state) {
  loadDesktop(words(1024));
  for (auto _ : state) benchmark::DoNotOptimize(kr_selection_length());
}
BENCHMARK(BM_kr_selection_length_1KB);

void BM_kr_copy_selection_text_1KB(benchmark::State& state) {
  loadDesktop(words(1024));
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    if (!kr_copy_selection_text(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}
BENCHMARK(BM_kr_copy_selection_text_1KB);

// An empty text at the caret leaves the field as it is, so every call does
// the same work.
void BM_kr_insert_text(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_insert_text("")) std::abort();
  }
}
BENCHMARK(BM_kr_insert_text);

void BM_kr_replace_selection(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_replace_selection("")) std::abort();
  }
}
BENCHMARK(BM_kr_replace_selection);

void BM_kr_post_paste(benchmark::State& state) {
  loadDesktop("", /*pastes=*/false);
  for (auto _ : state) {
    if (!kr_post_paste()) std::abort();
  }
}
BENCHMARK(BM_kr_post_paste);

void BM_kr_post_backspaces_1(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_post_backspaces(1)) std::abort();
  }
}
BENCHMARK(BM_kr_post_backspaces_1);

void BM_kr_pasteboard_save(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_pasteboard_save()) std::abort();
  }
}
BENCHMARK(BM_kr_pasteboard_save);

void BM_kr_pasteboard_mark(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) benchmark::DoNotOptimize(kr_pasteboard_mark());
}
BENCHMARK(BM_kr_pasteboard_mark);

void BM_kr_pasteboard_change_count(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) benchmark::DoNotOptimize(kr_pasteboard_change_count());
}
BENCHMARK(BM_kr_pasteboard_change_count);

// save + mark + restore: the host's own paste sequence without the keystroke.
void BM_kr_pasteboard_save_mark_restore(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    kr_pasteboard_save();
    if (!kr_pasteboard_restore(kr_pasteboard_mark())) std::abort();
  }
}
BENCHMARK(BM_kr_pasteboard_save_mark_restore);

void BM_kr_paste_text_begin_and_restore(benchmark::State& state) {
  loadDesktop("", /*pastes=*/false);
  for (auto _ : state) {
    int32_t count = kr_paste_text_begin("Bonjour à tous");
    if (count == 0 || !kr_pasteboard_restore(count)) std::abort();
  }
}
BENCHMARK(BM_kr_paste_text_begin_and_restore);

void BM_kr_paste_text(benchmark::State& state) {
  loadDesktop("", /*pastes=*/false);
  for (auto _ : state) {
    if (!kr_paste_text("Bonjour à tous")) std::abort();
  }
}
BENCHMARK(BM_kr_paste_text);

void BM_kr_frontmost_bundle_id(benchmark::State& state) {
  loadDesktop("");
  char buffer[256];
  for (auto _ : state) {
    if (!kr_frontmost_bundle_id(buffer, sizeof buffer)) std::abort();
  }
}
BENCHMARK(BM_kr_frontmost_bundle_id);

void BM_kr_frontmost_app_name(benchmark::State& state) {
  loadDesktop("");
  char buffer[256];
  for (auto _ : state) {
    if (!kr_frontmost_app_name(buffer, sizeof buffer)) std::abort();
  }
}
BENCHMARK(BM_kr_frontmost_app_name);

void BM_kr_activate_bundle(benchmark::State& state) {
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_activate_bundle("com.example.notes")) std::abort();
  }
}
BENCHMARK(BM_kr_activate_bundle);

}  // namespace
