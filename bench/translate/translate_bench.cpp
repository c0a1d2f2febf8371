// korvi-translate measured from the outside, as the host sees it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"

namespace {

using korvi::Json;
using korvi::testing::ChildProcess;

const char* kSentence = "Je voudrais savoir si tu peux venir demain matin pour parler du nouveau projet avec nous.";  // 15 words

std::map<std::string, std::string> scriptedEnvironment() {
  static const std::string script = korvi::testing::writeTempFile("bench-script.json", "{}");
  return {{"KORVI_TRANSLATE_BACKEND", "script"}, {"KORVI_TRANSLATE_SCRIPT", script}};
}

// One request at a time through a long-running service with Apertium.
void ApertiumRequestLatency(benchmark::State& state) {
  static ChildProcess* child = [] {
    auto* c = new ChildProcess({KORVI_TRANSLATE_BIN});
    c->readLine();
    return c;
  }();
  std::string line = Json{{"id", 1}, {"text", kSentence}}.dump();
  for (auto _ : state) {
    child->writeLine(line);
    auto answer = child->readLine();
    if (!answer || answer->find("\"text\"") == std::string::npos) state.SkipWithError("no translation");
  }
}
BENCHMARK(ApertiumRequestLatency)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// The naive peer: one `apertium` run per request and leg.
void OneShotApertiumRun(benchmark::State& state) {
  std::string command = std::string("printf '%s' '") + kSentence + "' | apertium -u fra-cat | apertium -u cat-eng";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (fread(buffer, 1, sizeof buffer, pipe) > 0) {
    }
    pclose(pipe);
  }
}
BENCHMARK(OneShotApertiumRun)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// Throughput of the line protocol: requests written as fast as possible,
// the scripted framework answering at once.
void ScriptedThroughput(benchmark::State& state) {
  const int count = 20000;
  std::string batch;
  for (int i = 0; i < count; ++i) batch += "{\"id\":" + std::to_string(i) + ",\"text\":\"Bonjour tout le monde\"}\n";
  for (auto _ : state) {
    ChildProcess child({KORVI_TRANSLATE_BIN}, scriptedEnvironment());
    child.readLine();
    std::thread writer([&] {
      child.write(batch);
      child.closeInput();
    });
    int answers = 0;
    while (child.readLine()) ++answers;
    writer.join();
    child.wait();
    if (answers != count) state.SkipWithError("missing answers");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(ScriptedThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void StartUpToReady(benchmark::State& state, bool apertium) {
  for (auto _ : state) {
    ChildProcess child({KORVI_TRANSLATE_BIN}, apertium ? std::map<std::string, std::string>{} : scriptedEnvironment());
    if (!child.readLine()) state.SkipWithError("no ready line");
    state.PauseTiming();
    child.finish();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(StartUpToReady, apertium_via_catalan, true)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(StartUpToReady, scripted, false)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
