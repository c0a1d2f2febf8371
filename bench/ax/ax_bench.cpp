// Each export's own cost on the simulated desktop, whose answers come at once
// (fixed waits pass on the desktop's own clock).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "korvi_ax.h"
#include "korvi_ax_sim.h"

namespace {

using Json = nlohmann::json;

// A trusted desktop whose frontmost application has a field holding
// `selected` as its selection, in a value with some text around it.
void loadDesktop(const std::string& selected, bool pastes = true) {
  // With selected = "x" the field holds "Dear team, x Regards." and the selection is {11, 1}. Both
  // numbers come from std::string::size, so for multi-byte scripts they count UTF-8 bytes.
  const std::string before = "Dear team, ";
  // The pasteboard holds a plain-text item and an HTML item, which the save, restore and paste
  // benchmarks work around. pastes is true unless a benchmark passes false.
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
  // A failed load aborts the process rather than timing exports against a desktop that did not
  // load.
  if (!krsim_load(fixture.dump().c_str())) std::abort();
}

// Appends the 12-byte "lorem ipsum " until the size reaches bytes, then cuts. words(1024) makes 86
// copies (1,032 bytes) and keeps 1,024, so it ends in "lore".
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
  // The 64 KiB buffer is far larger than the 1,024-byte selection.
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    // A false return aborts, so no run can report the speed of a failing call.
    if (!kr_copy_selection_json(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}
BENCHMARK(BM_kr_copy_selection_json_1KB);

void BM_kr_copy_selection_json_1MB_into_4KB(benchmark::State& state) {
  loadDesktop(words(1024 * 1024));
  // 4 KiB cannot hold the 1 MiB selection, yet a false return still aborts: the export has to
  // succeed with a buffer smaller than the text.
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

// ---- A 1 MB selection into a 64 KiB buffer, for every kind of text ----------------
//
// Each text is one unit repeated to 1 MiB of UTF-8. Beside each export figure
// stands ICU's own grapheme pass over the same text (UTF-16, as the library
// holds it): the cost of segmenting it once.

struct ScriptText {
  // Suffix of both benchmark names registered for this script.
  const char* name;
  const char* unit;
};

// Eight scripts; the registration below turns each one into two benchmarks, sixteen in all.
constexpr ScriptText kScripts[] = {
    {"ascii", "The quick brown fox jumps over the lazy dog. "},
    {"cjk", "\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C\u6211\u4EEC\u53BB\u516C\u56ED\u6563\u6B65\u5427\u3002"},
    {"french_emoji", "Voil\u00E0 l'\u00E9t\u00E9, d\u00E9j\u00E0 ! \U0001F600 \u00C7a ira mieux o\u00F9 tu sais \u2764\uFE0F. "},
    {"hindi", "\u0928\u092E\u0938\u094D\u0924\u0947, \u0906\u092A \u0915\u0948\u0938\u0947 \u0939\u0948\u0902? "
              "\u092E\u0948\u0902 \u0920\u0940\u0915 \u0939\u0942\u0901\u0964 "},
    {"zwj_families", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F466 "},
    {"flags", "\U0001F1EB\U0001F1F7\U0001F1EC\U0001F1E7\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5 "},
    {"skin_tones", "\U0001F44D\U0001F3FD\U0001F44B\U0001F3FF\U0001F64C\U0001F3FB "},
    // Every letter with its marks as separate code points (NFD).
    {"vietnamese_nfd", "Tie\u0302\u0301ng Vie\u0323\u0302t co\u0301 da\u0302\u0301u ra\u0302\u0301t \u0111e\u0323p. "},
};

std::string scriptText(const ScriptText& script) {
  const std::string unit = script.unit;
  std::string text;
  while (text.size() + unit.size() <= 1024 * 1024) text += unit;
  return text;
}

void BM_kr_copy_selection_json_1MB_into_64KB(benchmark::State& state, const ScriptText& script) {
  loadDesktop(scriptText(script));
  // A 64 KiB buffer here, against 4 KiB in the benchmarks above.
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    if (!kr_copy_selection_json(buffer.data(), static_cast<int32_t>(buffer.size()))) std::abort();
  }
}

void BM_icu_grapheme_pass_1MB(benchmark::State& state, const ScriptText& script) {
  // Converted to UTF-16 once, before the timed loop, so the conversion is not part of the figure.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(scriptText(script));
  UErrorCode status = U_ZERO_ERROR;
  // A character instance finds grapheme-cluster boundaries; the root locale applies no
  // language-specific tailoring.
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) std::abort();
  for (auto _ : state) {
    // A fresh UText over the UTF-16 buffer is opened each iteration, and setText restarts the
    // iterator at the beginning, so every pass walks the whole text.
    UText* ut = utext_openUChars(nullptr, text.getBuffer(), text.length(), &status);
    iterator->setText(ut, status);
    int64_t count = 0;
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
    utext_close(ut);
    benchmark::DoNotOptimize(count);
  }
}

// Runs during static initialization, before the benchmarks run, and registers names such as
// "BM_kr_copy_selection_json_1MB_into_64KB/cjk". kScripts is constexpr, so it is already filled
// when this lambda reads it.
const bool kScriptBenchmarks = [] {
  for (const ScriptText& script : kScripts) {
    benchmark::RegisterBenchmark((std::string("BM_kr_copy_selection_json_1MB_into_64KB/") + script.name).c_str(),
                                 BM_kr_copy_selection_json_1MB_into_64KB, script)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_icu_grapheme_pass_1MB/") + script.name).c_str(),
                                 BM_icu_grapheme_pass_1MB, script)
        ->Unit(benchmark::kMillisecond);
  }
  // The value itself is unused; the variable exists so that the lambda runs.
  return true;
}();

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
  // The empty selection puts the caret at byte 11, just after "Dear team, ".
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_insert_text("")) std::abort();
  }
}
BENCHMARK(BM_kr_insert_text);

void BM_kr_replace_selection(benchmark::State& state) {
  // The selection is empty, so there is no selected text for the empty replacement to remove.
  loadDesktop("");
  for (auto _ : state) {
    if (!kr_replace_selection("")) std::abort();
  }
}
BENCHMARK(BM_kr_replace_selection);

void BM_kr_post_paste(benchmark::State& state) {
  // The application is loaded with pastes set to false here, as in the paste_text benchmarks
  // below.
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
    // Save's result is not checked. Mark's count goes straight into restore, and a failed restore
    // aborts.
    kr_pasteboard_save();
    if (!kr_pasteboard_restore(kr_pasteboard_mark())) std::abort();
  }
}
BENCHMARK(BM_kr_pasteboard_save_mark_restore);

void BM_kr_paste_text_begin_and_restore(benchmark::State& state) {
  loadDesktop("", /*pastes=*/false);
  for (auto _ : state) {
    int32_t count = kr_paste_text_begin("Bonjour à tous");
    // A count of 0 from kr_paste_text_begin counts as failure, and || then skips the restore.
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
  // 256 bytes, against the fixture's 17-byte bundle id.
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
    // The same bundle id the fixture gives the frontmost application.
    if (!kr_activate_bundle("com.example.notes")) std::abort();
  }
}
BENCHMARK(BM_kr_activate_bundle);

}  // namespace
