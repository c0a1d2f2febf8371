// The llama backend on generated models with random weights: time to the
// first token on a prewarmed session, on a cold one, and on the fresh
// session that follows a cancel or a retry; how long a cancellation takes
// to end a call; short requests with each thread count on an idle and on a
// loaded machine; memory of the model, of a session and of a style's kept
// start. Two model shapes: the tests' tiny model and a larger one whose
// per-token cost is nearer a real model's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "llm-translate/model/llama/llama_model.h"
#include "llm-translate/model/llama/tiny_model.h"

namespace korvi::llm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Shape { tiny = 0, larger = 1 };

TinyModelShape dimensionsOf(int shape) {
  TinyModelShape dimensions;
  if (shape == larger) {
    dimensions.embedding = 256;
    dimensions.layers = 4;
    dimensions.heads = 8;
    dimensions.feedForward = 768;
  }
  return dimensions;
}

// The model files, written once and removed when the benchmark ends.
class ModelFiles {
 public:
  ~ModelFiles() {
    std::error_code ignored;
    for (const auto& [shape, path] : paths_) fs::remove(path, ignored);
  }
  const std::string& of(int shape) {
    auto& path = paths_[shape];
    if (path.empty()) {
      path = (fs::temp_directory_path() /
              ("korvi-llama-bench-" + std::to_string(getpid()) + "-" + std::to_string(shape) + ".gguf"))
                 .string();
      const auto failure = writeTinyModel(defaultTinyModelVocabulary(), path, dimensionsOf(shape));
      if (!failure.empty()) throw std::runtime_error(failure);
    }
    return path;
  }

 private:
  std::map<int, std::string> paths_;
};

ModelFiles& modelFiles() {
  static ModelFiles files;
  return files;
}

// threads 0: KORVI_LLM_THREADS, else the default.
LanguageModel& modelOfShape(int shape, int threads = 0) {
  static std::map<std::pair<int, int>, std::unique_ptr<LanguageModel>> models;
  auto& model = models[{shape, threads}];
  if (!model) {
    LlamaSettings settings;
    settings.modelPath = modelFiles().of(shape);
    settings.threads = threads != 0 ? threads : llamaSettingsFromEnvironment().threads;
    model = makeLlamaModel(settings);
    if (!model->availability().available) throw std::runtime_error(model->availability().reason);
  }
  return *model;
}

// About 1,000 tokens: instructions and eight few-shot pairs. Each variant
// has instructions of its own (a style; a transcript no session has seen).
Transcript longBaseTranscript(const std::string& variant = "") {
  Transcript transcript;
  transcript.entries.push_back(instructionsEntry(
      variant + "You translate French into English. Answer with the translation only. Keep the tone, the register "
      "and the formatting of the original: line breaks, lists, emoji and punctuation stay where they are. "
      "Never add notes, explanations, quotes or greetings of your own, and never answer the message itself."));
  for (int pair = 0; pair < 8; ++pair) {
    transcript.entries.push_back(promptEntry(
        "Exemple " + std::to_string(pair) +
        " : Bonjour à toutes et à tous, je voulais vous prévenir que la réunion de jeudi est déplacée à "
        "vendredi matin, même heure, même salle. Merci de confirmer votre présence avant mercredi soir."));
    transcript.entries.push_back(responseEntry(
        "Example " + std::to_string(pair) +
        ": Hello everyone, just a heads-up that Thursday's meeting is moving to Friday morning, same "
        "time, same room. Please confirm you can make it by Wednesday evening."));
  }
  return transcript;
}

// About 40 tokens. The number in front makes every request's turn differ
// from its first token on, so nothing of an earlier turn can be reused.
std::string userTurn(int64_t number) {
  return std::to_string(number) +
         ". Texte : Est-ce que tu peux relire ma présentation avant la réunion de demain et me dire ce qui manque ?";
}

double loadAverage() {
  double load = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

void reportMachine(benchmark::State& state, LanguageModel& model) {
  state.counters["threads"] = llamaEngineOf(model)->settings().threads;
  state.counters["load avg"] = loadAverage();
}

RespondResult firstToken(ModelSession& session, int64_t number) {
  return session.respond(userTurn(number), GenerationOptions::greedyWithLimit(1), {});
}

// What every fresh session cost before the base transcript's state was
// kept: a transcript never seen, evaluated whole.
void BM_FirstTokenCold(benchmark::State& state) {
  auto& model = modelOfShape(static_cast<int>(state.range(0)));
  std::shared_ptr<ModelSession> session;
  int64_t number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session = model.makeSession(longBaseTranscript("Variant " + std::to_string(++number) + ". "));
    state.ResumeTiming();
    benchmark::DoNotOptimize(firstToken(*session, number));
  }
  state.counters["base+turn tokens"] = static_cast<double>(llamaEngineOf(*session)->cachedTokens());
  reportMachine(state, model);
}
BENCHMARK(BM_FirstTokenCold)->Arg(tiny)->Arg(larger)->Unit(benchmark::kMillisecond);

enum After { normal = 0, cancel = 1, retry = 2 };

// Time to the first token of the next request, as the session pool serves
// it, after:
//  - normal: an answered request; its session is reset to the base
//    transcript and reused.
//  - cancel: a request cancelled during its reply; its session is dropped
//    and the request's final prewarm makes a fresh one and starts preparing
//    it; the next request comes at once (it may wait for that preparation).
//  - retry: a failed call; the retry takes a fresh session, made and
//    prepared within the timed call.
// Before the base transcript's state was kept, cancel and retry cost what
// BM_FirstTokenCold does.
void BM_FirstTokenAfter(benchmark::State& state) {
  auto& model = modelOfShape(static_cast<int>(state.range(0)));
  const auto after = static_cast<After>(state.range(1));
  const auto base = longBaseTranscript();
  auto pooled = model.makeSession(base);
  pooled->prewarm();
  llamaEngineOf(*pooled)->waitForPrewarm();
  int64_t number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous request.
    if (after == cancel) {
      std::stop_source stop;
      auto running = std::async(std::launch::async, [&] {
        return pooled->respond(userTurn(++number), GenerationOptions::greedyWithLimit(2000), stop.get_token());
      });
      while (!pooled->isResponding()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.request_stop();
      running.get();
      pooled.reset();  // discarded after the failure
      pooled = model.makeSession(base);
      pooled->prewarm();  // the request's final prewarm; returns at once
    } else {
      pooled->replaceTranscript(base);
      benchmark::DoNotOptimize(pooled->respond(userTurn(++number), GenerationOptions::greedyWithLimit(8), {}));
      if (after == retry) pooled.reset();  // a failed call's session is discarded before the retry
    }
    state.ResumeTiming();
    if (after == retry) pooled = model.makeSession(base);
    if (after == normal) pooled->replaceTranscript(base);
    benchmark::DoNotOptimize(firstToken(*pooled, ++number));
  }
  const auto* engine = llamaEngineOf(*pooled);
  state.counters["restored tokens"] = static_cast<double>(engine->restoredTokens());
  reportMachine(state, model);
}
BENCHMARK(BM_FirstTokenAfter)
    ->ArgNames({"shape", "after"})
    ->Args({tiny, normal})
    ->Args({tiny, cancel})
    ->Args({tiny, retry})
    ->Args({larger, normal})
    ->Args({larger, cancel})
    ->Args({larger, retry})
    ->Unit(benchmark::kMillisecond);

// From the stop request to the end of the respond() call, while the model
// generates (range 1 = 0) or evaluates a long prompt (range 1 = 1).
void BM_CancellationLatency(benchmark::State& state) {
  auto& model = modelOfShape(static_cast<int>(state.range(0)));
  const bool duringPrompt = state.range(1) == 1;
  std::string prompt = userTurn(0);
  if (duringPrompt) {
    while (prompt.size() < 9000) prompt += " Encore une phrase pour que le texte soit long à évaluer.";
  }
  const auto base = longBaseTranscript();
  double worst = 0;
  for (auto _ : state) {
    const auto session = model.makeSession(base);
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
      return session->respond(prompt, GenerationOptions::greedyWithLimit(2000), stop.get_token());
    });
    while (!session->isResponding()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(duringPrompt ? 30 : 60));
    const auto asked = Clock::now();
    stop.request_stop();
    const auto result = running.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
    const auto* error = std::get_if<ModelError>(&result);
    if (error == nullptr || !error->cancelled) state.SkipWithError("the call was not cancelled");
  }
  state.counters["worst ms"] = worst * 1000;
}
BENCHMARK(BM_CancellationLatency)
    ->Args({tiny, 0})
    ->Args({larger, 0})
    ->Args({larger, 1})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Processes that keep the other cores busy, as other programs of the user
// do; gone at the end of the scope.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (;;) {
          asm volatile("" ::: "memory");
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// A short request on the larger model (a user turn of about 40 tokens after
// the prewarmed base transcript, then 16 tokens of reply) with range(0)
// threads, while range(1) other processes keep cores busy. llama.cpp's
// threads wait for each other at every step: one that shares its core with
// other work holds up all of them.
void BM_ShortRequestThreads(benchmark::State& state) {
  auto& model = modelOfShape(larger, static_cast<int>(state.range(0)));
  const auto base = longBaseTranscript();
  const auto session = model.makeSession(base);
  session->prewarm();
  llamaEngineOf(*session)->waitForPrewarm();
  BusyProcesses busy(static_cast<int>(state.range(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t number = 0;
  for (auto _ : state) {
    session->replaceTranscript(base);
    benchmark::DoNotOptimize(session->respond(userTurn(++number), GenerationOptions::greedyWithLimit(16), {}));
  }
  state.counters["busy processes"] = static_cast<double>(state.range(1));
  reportMachine(state, model);
}

// Threads: 1, the default and every core; busy processes: none, and one
// less than the cores (on two cores: the other core busy).
void threadCountsAndLoads(benchmark::internal::Benchmark* benchmark) {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const std::set<int> threads = {1, defaultLlamaThreads(), cores};
  for (const int busy : std::set<int>{0, std::max(1, cores - 1)}) {
    for (const int count : threads) benchmark->Args({count, busy});
  }
}
BENCHMARK(BM_ShortRequestThreads)
    ->ArgNames({"threads", "busy"})
    ->Apply(threadCountsAndLoads)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double residentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory of the model (mapped once), of each of three sessions,
// one per style, after each has evaluated its ~1,000-token base transcript,
// and of the state of each style's base transcript that the model keeps.
void BM_SessionMemory(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  modelOfShape(shape);  // the engine itself is loaded before measuring
  for (auto _ : state) {
    const auto path = fs::temp_directory_path() / ("korvi-llama-memory-" + std::to_string(getpid()) + ".gguf");
    TinyModelShape dimensions = dimensionsOf(shape);
    dimensions.seed = 7;
    writeTinyModel(defaultTinyModelVocabulary(), path.string(), dimensions);
    const double fileMegabytes = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    const double before = residentMegabytes();
    LlamaSettings settings;
    settings.modelPath = path.string();
    settings.threads = llamaSettingsFromEnvironment().threads;
    const auto model = makeLlamaModel(settings);
    const double loaded = residentMegabytes();
    std::vector<std::shared_ptr<ModelSession>> sessions;
    for (const char* style : {"x", "natural", "social"}) {
      sessions.push_back(model->makeSession(longBaseTranscript(std::string("Style ") + style + ". ")));
      sessions.back()->prewarm();
      llamaEngineOf(*sessions.back())->waitForPrewarm();
    }
    const double withSessions = residentMegabytes();
    const auto* engine = llamaEngineOf(*model);
    const double keptMegabytes = static_cast<double>(engine->keptStartBytes()) / (1024.0 * 1024.0);
    state.counters["model file MB"] = fileMegabytes;
    state.counters["model resident MB"] = loaded - before;
    state.counters["per session MB"] = (withSessions - loaded - keptMegabytes) / 3;
    state.counters["kept start MB per style"] = keptMegabytes / static_cast<double>(engine->keptStarts());
    state.counters["kept starts"] = static_cast<double>(engine->keptStarts());
    fs::remove(path);
  }
}
BENCHMARK(BM_SessionMemory)->Arg(tiny)->Arg(larger)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvi::llm
