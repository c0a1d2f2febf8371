// korvi-llm-translate's own cost: a request through the process and its
// protocol against the same pipeline called in-process; start-up; memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/json_line.h"
#include "llm-translate/model/scripted/scripted_model.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/service/context.h"
#include "llm-translate/service/request_flow.h"
#include "support/child_process.h"

namespace {

using korvi::Json;
using korvi::testing::ChildProcess;
using korvi::testing::residentKilobytes;

// Writes an empty JSON object as the script once; the process and in-process benchmarks share this
// path.
const std::string& scriptPath() {
  static const std::string path = korvi::testing::writeTempFile("bench-llm.json", "{}");
  return path;
}
// Selects the scripted backend with that script for a started service.
std::map<std::string, std::string> environment() {
  return {{"KORVI_LLM_BACKEND", "script"}, {"KORVI_LLM_SCRIPT", scriptPath()}};
}
const std::string kRequest =
    Json{{"id", 1}, {"text", "Salut Marc, je te relance pour le devis de mardi, tu as pu avancer ?"}}.dump();

void RequestThroughTheProcess(benchmark::State& state) {
  // One service for every repetition, as the host keeps it running.
  static ChildProcess* child = [] {
    // Started once and never deleted; its first line, the ready line, is read before any request,
    // so timing starts on a ready service.
    auto* started = new ChildProcess({KORVI_LLM_BIN}, environment());
    started->readLine();
    return started;
  }();
  // Each of the 500 repetitions runs one iteration, a single request line out and its answer line
  // back; only the aggregates over them are reported.
  for (auto _ : state) {
    child->writeLine(kRequest);
    if (!child->readLine()) state.SkipWithError("no answer");
  }
  // Resident memory of the service process after its requests.
  state.counters["rss_kB"] = static_cast<double>(residentKilobytes(child->pid()));
}
BENCHMARK(RequestThroughTheProcess)->Iterations(1)->Repetitions(500)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMicrosecond);

void SamePipelineInProcess(benchmark::State& state) {
  // Built once from KORVI_RULES_FILE with the scripted model on the same script, so the loop
  // measures parsing and serving with no process or pipe between.
  static korvi::llm::ServiceContext& context = *[] {
    auto loaded = korvi::llm::loadTranslationRules(korvi::llm::Direction::frEn, {KORVI_RULES_FILE});
    return new korvi::llm::ServiceContext(korvi::llm::Direction::frEn, std::get<korvi::llm::DirectionRules>(loaded),
                                          korvi::llm::makeScriptedModel(scriptPath(), ""));
  }();
  for (auto _ : state) {
    auto parsed = korvi::llm::parseRequestLine(kRequest, context.direction);
    auto served = korvi::llm::serve(context, std::get<korvi::llm::Request>(parsed), {});
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(SamePipelineInProcess)->Iterations(1)->Repetitions(500)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMicrosecond);

// From a cancel sent during a back-off wait to the cancelled answer: the
// wait ends at once (goal: within 100 ms). The model always fails with a
// passing error; 250 ms after the request the service waits 300 ms before
// its third call.
void CancelDuringABackOffWait(benchmark::State& state) {
  // A separate service whose script answers with a rateLimited error, so each request goes into
  // retries with back-off waits.
  static ChildProcess* child = [] {
    const std::string script = korvi::testing::writeTempFile("bench-llm-backoff.json", R"({"replies":[{"error":"rateLimited"}]})");
    auto* started = new ChildProcess({KORVI_LLM_BIN}, {{"KORVI_LLM_BACKEND", "script"}, {"KORVI_LLM_SCRIPT", script}});
    started->readLine();
    return started;
  }();
  for (auto _ : state) {
    child->writeLine(kRequest);
    // Lands inside the wait before the third call, then times from the cancel line for the same id
    // to the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto asked = std::chrono::steady_clock::now();
    child->writeLine(R"({"id":1,"type":"cancel"})");
    auto answer = child->readLine();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    if (!answer || Json::parse(*answer)["code"] != "cancelled") state.SkipWithError("no cancelled answer");
  }
}
// Adds the largest of the 20 single-iteration times to the reported aggregates.
BENCHMARK(CancelDuringABackOffWait)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", [](const std::vector<double>& times) { return *std::max_element(times.begin(), times.end()); })
    ->ReportAggregatesOnly()
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Times spawning the service up to its ready line; finish runs with the clock paused.
void StartUpToReady(benchmark::State& state) {
  for (auto _ : state) {
    ChildProcess child({KORVI_LLM_BIN}, environment());
    if (!child.readLine()) state.SkipWithError("no ready line");
    state.PauseTiming();
    child.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(StartUpToReady)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
