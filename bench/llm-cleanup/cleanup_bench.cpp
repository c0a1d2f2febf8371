// Post-processing of one model reply, as the pipeline runs it: clean, slopHits,
// scrubSlop, the direction's smoothing, rejection. Sizes 1x, 4x, 16x of an
// 80-character and a 2,000-character reply.
#include <benchmark/benchmark.h>

#include <string>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/cleanup/smoothing.h"

namespace korvi::llm {
namespace {

// A slop list of the kind a rules file carries for English output.
const CompiledSlop& englishSlop() {
  // Built on the first call and kept, so no benchmark times compilation. Each pair is a pattern
  // and a replacement. Reading $n as group n, "leveraging" becomes "us" + "ing" = "using", and
  // "vibrant tapestry", where the second group takes no part, becomes "mix".
  static const CompiledSlop slop = compileSlop({
      {"\\b(delve|delves|delving) into\\b", "look at"},
      {"\\ba testament to\\b", "proof of"},
      {"\\b(rich|vibrant) tapestry( of)?\\b", "mix$2"},
      {"^(honestly|frankly|certainly|absolutely),\\s*", ""},
      {"\\bit(?:'s| is) worth noting that\\s*", ""},
      {"\\bin today's fast-paced world,?\\s*", ""},
      {"\\bnavigat(e|es|ing) the complexities of\\b", "handl$1"},
      {"\\bseamless(ly)?\\b", "smooth$1"},
      {"\\bleverag(e|es|ed|ing)\\b", "us$1"},
      {"\\bembark(s|ed)? on a journey\\b", "start$1"},
      {"\\bI hope this (?:message|email) finds you well[.,!]?\\s*", ""},
      {"\\bneedless to say,?\\s*", ""},
      {"\\bat the end of the day,?\\s*", ""},
      {"\\bgame[- ]changer\\b", "big change"},
      {"\\bunlock the (?:full )?potential of\\b", "get the most from"},
      {"\\bin conclusion,?\\s*", ""},
      {"\\b(?:a )?(?:myriad|plethora) of\\b", "many"},
      {"\\belevate(s|d)?\\b", "improve$1"},
      {"\\bever-evolving\\b", "changing"},
      {"\\bcutting-edge\\b", "new"},
      {"\\bI'd be happy to help[.!]?\\s*", ""},
      {"\\brest assured,?\\s*", ""},
      {"\\bfoster(s|ed|ing)?\\b", "build$1"},
      {"\\bboasts\\b", "has"},
  });
  return slop;
}

// The list used for a French target; like the English one, it is compiled only once.
const CompiledSlop& frenchSlop() {
  static const CompiledSlop slop = compileSlop({
      {"\\bn'hésite(?:z)? pas à\\b", ""},
      {"\\bil est important de noter que\\s*", ""},
      {"\\ben conclusion,?\\s*", ""},
      {"\\bplonger dans\\b", "examiner"},
      {"\\bune myriade de\\b", "beaucoup de"},
      {"^(honnêtement|franchement),\\s*", ""},
      {"\\bau final,?\\s*", ""},
      {"\\bcrucial(e|es|s)?\\b", "important$1"},
  });
  return slop;
}

// Appends until the length is reached, then cuts to exactly length bytes; repeatedTo("word ", 80)
// is 16 whole copies. The cut counts bytes, so it can fall inside a multi-byte character of these
// replies.
std::string repeatedTo(const std::string& paragraph, size_t length) {
  std::string out;
  while (out.size() < length) out += paragraph;
  out.resize(length);
  return out;
}

// Contains phrases the English list targets, such as "delve into", "leverage" and "game changer",
// so slopHits and scrubSlop have matches to find.
const char* const kEnglishReply =
    "Honestly, we need to delve into the budget before Friday — the team is ready. It’s worth noting "
    "that the meeting moved to 10 – 11 am, so stop to check your calendar. Let us leverage what we "
    "have? thanks again, it is a game changer for us. ";
// Source for the English reply: replyOf pairs each reply with the source written in the other
// language.
const char* const kFrenchSource =
    "Franchement, il faut examiner le budget avant vendredi : l'équipe est prête. La réunion est "
    "passée de 10 h à 11 h, alors vérifie ton agenda. Profitons de ce qu'on a ? merci encore, ça "
    "change tout pour nous. ";
const char* const kFrenchReply =
    "Franchement, il faut plonger dans le budget avant vendredi — l’équipe est prête. Il est important "
    "de noter que la réunion est passée de 10 – 11 h. Je suis tellement excité de voir la suite ! "
    "Actuellement, tout va bien. ";
const char* const kEnglishSource =
    "Honestly, we need to look at the budget before Friday, the team is ready. The meeting moved to "
    "10-11 am. I'm so excited to see what comes next! Actually, everything is fine. ";

struct Reply {
  std::string text, source;
};

// The body is sized to length minus the preamble, so the text is exactly length bytes; at 80, the
// 24-byte English preamble leaves 56. length must be at least the preamble's size, and the
// smallest argument, 80, is.
Reply replyOf(size_t length, bool frenchTarget) {
  const std::string preamble = frenchTarget ? "Voici la traduction : " : "Here's the translation: ";
  const std::string body = repeatedTo(frenchTarget ? kFrenchReply : kEnglishReply, length - preamble.size());
  return {preamble + body, repeatedTo(frenchTarget ? kEnglishSource : kFrenchSource, length)};
}

void postProcess(benchmark::State& state, bool frenchTarget) {
  const Direction direction = frenchTarget ? Direction::enFr : Direction::frEn;
  const CompiledSlop& slop = frenchTarget ? frenchSlop() : englishSlop();
  const Reply reply = replyOf(static_cast<size_t>(state.range(0)), frenchTarget);
  for (auto _ : state) {
    std::string text = clean(reply.text, reply.source, direction);
    // Hits are counted on the cleaned text, before scrubSlop rewrites it.
    auto hits = slopHits(text, slop);
    text = scrubSlop(text, slop);
    // Smoothing follows the source language: a French-target reply, whose source is English, goes
    // through smoothEnglishStructures.
    text = frenchTarget ? smoothEnglishStructures(text) : smoothFrenchStructures(text);
    auto answer = rejection(text, reply.source, direction);
    benchmark::DoNotOptimize(hits);
    benchmark::DoNotOptimize(answer);
    benchmark::DoNotOptimize(text);
  }
  // N is the reply's byte length, which both the oN fit and the bytes-per-second figure use.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PostProcessEnglishReply(benchmark::State& state) { postProcess(state, false); }
void BM_PostProcessFrenchReply(benchmark::State& state) { postProcess(state, true); }

// 80 and 2,000 characters, each at 1x, 4x and 16x.
#define REPLY_SIZES Arg(80)->Arg(320)->Arg(1280)->Arg(2000)->Arg(8000)->Arg(32000)->Complexity(benchmark::oN)
BENCHMARK(BM_PostProcessEnglishReply)->REPLY_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostProcessFrenchReply)->REPLY_SIZES->Unit(benchmark::kMicrosecond);

// Each step alone on a 2,000-character English reply.
void BM_Step(benchmark::State& state, int step) {
  const Reply reply = replyOf(2000, false);
  // Cleaned once, outside the loop, so steps 1 to 4 time only themselves, on the input the
  // pipeline would hand them.
  const std::string cleaned = clean(reply.text, reply.source, Direction::frEn);
  for (auto _ : state) {
    switch (step) {
      case 0: benchmark::DoNotOptimize(clean(reply.text, reply.source, Direction::frEn)); break;
      case 1: benchmark::DoNotOptimize(slopHits(cleaned, englishSlop())); break;
      case 2: benchmark::DoNotOptimize(scrubSlop(cleaned, englishSlop())); break;
      case 3: benchmark::DoNotOptimize(smoothFrenchStructures(cleaned)); break;
      // Step 4, rejection, falls to default.
      default: benchmark::DoNotOptimize(rejection(cleaned, reply.source, Direction::frEn)); break;
    }
  }
}
// These come out as BM_Step/clean and so on.
BENCHMARK_CAPTURE(BM_Step, clean, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, slopHits, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, scrubSlop, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, smoothFrenchStructures, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, rejection, 4)->Unit(benchmark::kMicrosecond);

// Long runs that would be quadratic with a naive leading "\s*": the cost must
// stay linear.
void BM_CleanSpaceRun(benchmark::State& state) {
  std::string text = "a";
  // With N spaces the text is N + 7 bytes. Each argument is four times the last, so a linear clean
  // takes about four times as long at each step and a quadratic one sixteen times.
  text.append(static_cast<size_t>(state.range(0)), ' ').append("- b\n c");
  for (auto _ : state) benchmark::DoNotOptimize(clean(text, "x", Direction::frEn));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CleanSpaceRun)->Arg(6250)->Arg(25000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A slop rule that backtracks catastrophically on a reply-sized text.
void BM_ScrubCatastrophicRule(benchmark::State& state) {
  // The text holds no '!', so no match exists and every attempt fails.
  static const CompiledSlop slop = compileSlop({{"(\\w+\\s?)+!", "x"}});
  // repeatedTo gives whole copies of "word " here, 16 at 80 and 400 at 2,000, followed by a
  // period.
  const std::string text = repeatedTo("word ", static_cast<size_t>(state.range(0))) + ".";
  for (auto _ : state) benchmark::DoNotOptimize(scrubSlop(text, slop));
}
BENCHMARK(BM_ScrubCatastrophicRule)->Arg(80)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvi::llm
