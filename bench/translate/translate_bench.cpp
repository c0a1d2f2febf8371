// korvi-translate measured from the outside, as the host sees it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"

namespace {

using korvi::Json;
using korvi::testing::ChildProcess;

const char* kSentence = "Je voudrais savoir si tu peux venir demain matin pour parler du nouveau projet avec nous.";  // 15 words

// The service measured: this build's, or another one given in
// KORVI_BENCH_TRANSLATE_BIN (to compare with an earlier build).
std::string serviceBinary() {
  const char* other = std::getenv("KORVI_BENCH_TRANSLATE_BIN");
  return other != nullptr && *other != '\0' ? other : KORVI_TRANSLATE_BIN;
}

// CPU time in ms of the service and all its engine processes, those it has
// reaped included.
double cpuMs(pid_t service) {
  auto ticks = [](pid_t pid, bool withReaped) {
    const std::vector<std::string> fields = korvi::testing::statFields(pid);
    double sum = 0;
    // Fields 14-17 of stat: utime, stime, cutime, cstime.
    for (int index = 14; index <= (withReaped ? 17 : 15) && index - 3 < static_cast<int>(fields.size()); ++index) {
      sum += std::stod(fields[index - 3]);
    }
    return sum;
  };
  double total = ticks(service, true);
  for (pid_t pid : korvi::testing::childrenOf(service)) total += ticks(pid, false);
  return total * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct EngineMemory {
  double totalMb = 0;
  double lexicalSelectionMb = 0;  // lrx-proc, the program that grows per request
};

EngineMemory engineMemory(pid_t service) {
  EngineMemory memory;
  for (pid_t pid : korvi::testing::childrenOf(service)) {
    double mb = static_cast<double>(korvi::testing::residentKilobytes(pid)) / 1024.0;
    memory.totalMb += mb;
    if (korvi::testing::commandName(pid) == "lrx-proc") memory.lexicalSelectionMb += mb;
  }
  return memory;
}

const std::vector<std::string>& chatTexts() {
  static const std::vector<std::string> texts = {
      kSentence, "Comment ça va", "Merci pour tout", "Ferme la porte.", "Bonjour.", "Le chat mange une pomme.",
      "Nous avons reçu votre message et nous vous répondrons bientôt.", "Il fait beau aujourd'hui, allons nous promener.",
      "Peux-tu m'envoyer le document avant midi ?", "C'est une excellente idée, merci beaucoup !"};
  return texts;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

std::map<std::string, std::string> scriptedEnvironment() {
  static const std::string script = korvi::testing::writeTempFile("bench-script.json", "{}");
  return {{"KORVI_TRANSLATE_BACKEND", "script"}, {"KORVI_TRANSLATE_SCRIPT", script}};
}

// One request at a time through a long-running service with Apertium;
// state.range(0) is the pause between requests in ms (0: back to back,
// else a user's pace, which gives the engine's per-request tagger time to start).
void ApertiumRequestLatency(benchmark::State& state) {
  static ChildProcess* child = [] {
    auto* c = new ChildProcess({serviceBinary()});
    c->readLine();
    return c;
  }();
  std::string line = Json{{"id", 1}, {"text", kSentence}}.dump();
  for (auto _ : state) {
    if (state.range(0) > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      state.ResumeTiming();
    }
    child->writeLine(line);
    auto answer = child->readLine();
    if (!answer || answer->find("\"text\"") == std::string::npos) state.SkipWithError("no translation");
  }
}
BENCHMARK(ApertiumRequestLatency)->Arg(0)->Arg(100)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// A service kept as long as a host lives: the resident memory of all the
// engine's processes at the start and over KORVI_BENCH_REQUESTS requests
// (default 10,000) of chat texts, back to back.
void ApertiumEngineMemoryLongRun(benchmark::State& state) {
  const char* given = std::getenv("KORVI_BENCH_REQUESTS");
  const int count = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 10000;
  for (auto _ : state) {
    ChildProcess child({serviceBinary()});
    if (!child.readLine()) {
      state.SkipWithError("no ready line");
      break;
    }
    EngineMemory start = engineMemory(child.pid());
    EngineMemory peak = start;
    double cpuStart = cpuMs(child.pid());
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(count));
    const auto& texts = chatTexts();
    for (int i = 0; i < count; ++i) {
      auto sent = std::chrono::steady_clock::now();
      child.writeLine(Json{{"id", i}, {"text", texts[static_cast<size_t>(i) % texts.size()]}}.dump());
      auto answer = child.readLine();
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      if (!answer || answer->find("\"text\"") == std::string::npos) {
        state.SkipWithError("no translation");
        break;
      }
      if ((i + 1) % 500 == 0) {
        EngineMemory now = engineMemory(child.pid());
        peak.totalMb = std::max(peak.totalMb, now.totalMb);
        peak.lexicalSelectionMb = std::max(peak.lexicalSelectionMb, now.lexicalSelectionMb);
        if ((i + 1) % 1000 == 0) {
          std::fprintf(stderr, "  after %5d requests: engine %.0f MB, lrx-proc %.1f MB\n", i + 1, now.totalMb,
                       now.lexicalSelectionMb);
        }
      }
    }
    EngineMemory end = engineMemory(child.pid());
    double cpuEnd = cpuMs(child.pid());
    child.finish();
    state.counters["requests"] = count;
    state.counters["engine_start_MB"] = start.totalMb;
    state.counters["engine_peak_MB"] = peak.totalMb;
    state.counters["engine_end_MB"] = end.totalMb;
    state.counters["lrx_start_MB"] = start.lexicalSelectionMb;
    state.counters["lrx_end_MB"] = end.lexicalSelectionMb;
    state.counters["latency_median_ms"] = percentile(latencies, 0.5);
    state.counters["latency_p90_ms"] = percentile(latencies, 0.9);
    state.counters["latency_max_ms"] = percentile(latencies, 1.0);
    state.counters["cpu_ms_per_request"] = (cpuEnd - cpuStart) / count;
  }
}
BENCHMARK(ApertiumEngineMemoryLongRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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
    ChildProcess child({serviceBinary()}, scriptedEnvironment());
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
    ChildProcess child({serviceBinary()}, apertium ? std::map<std::string, std::string>{} : scriptedEnvironment());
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
