// The llama backend on generated models with random weights: time to the
// first token on a prewarmed session against a cold one, and how long a
// cancellation takes to end a call. Two model shapes: the tests' tiny model
// and a larger one whose per-token cost is nearer a real model's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "service/llama/llama_model.h"
#include "service/llama/tiny_model.h"

namespace korvi::llm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Shape { tiny = 0, larger = 1 };

LanguageModel& modelOfShape(int shape) {
  static std::map<int, std::unique_ptr<LanguageModel>> models;
  auto& model = models[shape];
  if (!model) {
    const auto path = fs::temp_directory_path() /
                      ("korvi-llama-bench-" + std::to_string(getpid()) + "-" + std::to_string(shape) + ".gguf");
    TinyModelShape dimensions;
    if (shape == larger) {
      dimensions.embedding = 256;
      dimensions.layers = 4;
      dimensions.heads = 8;
      dimensions.feedForward = 768;
    }
    const auto failure = writeTinyModel(defaultTinyModelVocabulary(), path.string(), dimensions);
    if (!failure.empty()) throw std::runtime_error(failure);
    LlamaSettings settings;
    settings.modelPath = path.string();
    settings.threads = llamaSettingsFromEnvironment().threads;  // KORVI_LLM_THREADS, else the cores
    model = makeLlamaModel(settings);
    fs::remove(path);  // the model stays mapped
  }
  return *model;
}

// About 1,000 tokens: instructions and eight few-shot pairs.
Transcript longBaseTranscript() {
  Transcript transcript;
  transcript.entries.push_back(instructionsEntry(
      "You translate French into English. Answer with the translation only. Keep the tone, the register "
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

void reportBaseTokens(benchmark::State& state, LlamaSession* engine) {
  state.counters["base+turn tokens"] = static_cast<double>(engine->cachedTokens());
}

void BM_FirstTokenCold(benchmark::State& state) {
  auto& model = modelOfShape(static_cast<int>(state.range(0)));
  const auto base = longBaseTranscript();
  std::shared_ptr<ModelSession> session;
  int64_t number = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session = model.makeSession(base);
    state.ResumeTiming();
    auto reply = session->respond(userTurn(++number), GenerationOptions::greedyWithLimit(1), {});
    benchmark::DoNotOptimize(reply);
  }
  reportBaseTokens(state, llamaEngineOf(*session));
}
BENCHMARK(BM_FirstTokenCold)->Arg(tiny)->Arg(larger)->Unit(benchmark::kMillisecond);

void BM_FirstTokenPrewarmed(benchmark::State& state) {
  auto& model = modelOfShape(static_cast<int>(state.range(0)));
  const auto base = longBaseTranscript();
  const auto session = model.makeSession(base);
  session->prewarm();
  llamaEngineOf(*session)->waitForPrewarm();
  int64_t number = 0;
  for (auto _ : state) {
    // What the session pool does before each request.
    session->replaceTranscript(base);
    auto reply = session->respond(userTurn(++number), GenerationOptions::greedyWithLimit(1), {});
    benchmark::DoNotOptimize(reply);
  }
  reportBaseTokens(state, llamaEngineOf(*session));
}
BENCHMARK(BM_FirstTokenPrewarmed)->Arg(tiny)->Arg(larger)->Unit(benchmark::kMillisecond);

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

double residentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory of the model (mapped once) and of each of three sessions,
// one per style, after each has evaluated the ~1,000-token base transcript.
void BM_SessionMemory(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  modelOfShape(shape);  // the engine itself is loaded before measuring
  for (auto _ : state) {
    const auto path = fs::temp_directory_path() / ("korvi-llama-memory-" + std::to_string(getpid()) + ".gguf");
    TinyModelShape dimensions;
    if (shape == larger) {
      dimensions.embedding = 256;
      dimensions.layers = 4;
      dimensions.heads = 8;
      dimensions.feedForward = 768;
    }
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
    for (int style = 0; style < 3; ++style) {
      sessions.push_back(model->makeSession(longBaseTranscript()));
      sessions.back()->prewarm();
      llamaEngineOf(*sessions.back())->waitForPrewarm();
    }
    const double withSessions = residentMegabytes();
    state.counters["model file MB"] = fileMegabytes;
    state.counters["model resident MB"] = loaded - before;
    state.counters["per session MB"] = (withSessions - loaded) / 3;
    fs::remove(path);
  }
}
BENCHMARK(BM_SessionMemory)->Arg(tiny)->Arg(larger)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvi::llm
