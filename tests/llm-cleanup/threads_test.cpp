// Requests run on a pool of worker threads: the shared compiled patterns, the
// slop list and the per-thread break iterators must give every thread the
// same results as one thread alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/cleanup/smoothing.h"

namespace korvi::llm {
namespace {

// Holds the output of every stage, so that the defaulted == shows a difference between threads at
// any stage with one comparison.
struct Outcome {
  std::string cleaned, scrubbed, smoothed;
  std::vector<std::string> hits;
  std::string code;
  bool operator==(const Outcome&) const = default;
};

// Runs the stages in order: clean, hits and scrub on the cleaned text, both smoothing passes on
// the scrubbed text (joined only so that both run), then the rejection check; code is empty when
// the check finds nothing.
Outcome postProcess(const std::string& reply, const std::string& source, const CompiledSlop& slop) {
  Outcome o;
  o.cleaned = clean(reply, source, Direction::frEn);
  o.hits = slopHits(o.cleaned, slop);
  o.scrubbed = scrubSlop(o.cleaned, slop);
  o.smoothed = smoothFrenchStructures(o.scrubbed) + smoothEnglishStructures(o.scrubbed);
  auto answer = rejection(o.smoothed, source, Direction::frEn);
  o.code = answer ? answer->code : "";
  return o;
}

TEST(Threads, SameResultsOnEveryThread) {
  // The third pattern backtracks on a run of a's; the fourth input, 30 a's and "!", runs it on
  // every thread.
  const CompiledSlop slop = compileSlop({{"^Honestly, ", ""}, {"\\bdelve into\\b", "look at"}, {"(a+)+$", "x"}});
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"Sure! Here's the translation: Honestly, we delve into it — now? yes 🎉 #tag", "Franchement, on y va"},
      {"“He stopped to run.”\n\nNote: done", "Il a arrêté de courir."},
      {"I'm sorry, but I can't help with that.", "Bonjour"},
      {std::string(30, 'a') + "!", "x"},
  };
  std::vector<Outcome> expected;
  // The expected results are computed on this thread alone, before any worker starts.
  for (const auto& [reply, source] : inputs) expected.push_back(postProcess(reply, source, slop));

  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  // Four threads make 20 rounds each; each counts mismatches in its own slot, so the counters need
  // no lock.
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
          if (!(postProcess(inputs[i].first, inputs[i].second, slop) == expected[i])) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
  // Traced: cleaning cut the "Sure! Here's the translation:" lead-in, the emoji and the hashtag,
  // turned the dash into a comma and capitalised "yes"; scrubbing then dropped "Honestly, ",
  // capitalised "we" and replaced "delve into".
  EXPECT_EQ(expected[0].cleaned, "Honestly, we delve into it, now? Yes");
  EXPECT_EQ(expected[0].scrubbed, "We look at it, now? Yes");
  EXPECT_EQ(expected[2].code, "refusal");
}

}  // namespace
}  // namespace korvi::llm
