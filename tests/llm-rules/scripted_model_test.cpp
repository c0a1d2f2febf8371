/*
 * Checks the scripted language model. A JSON script lists reply rules; a session answers each
 * prompt from the first rule whose "match" text appears in the prompt and whose "times" is not
 * used up, and echoes the prompt's last line when no rule applies. Rules can also raise typed or
 * untyped errors, or wait a delay that a stop token cuts short. A session answers one request at a
 * time, and each respond adds a prompt and a response to its transcript. Events go to a JSON-lines
 * log. The last tests cover model settings read from the environment and the backend chosen by
 * makeLanguageModel.
 */
#include "llm-translate/model/scripted/scripted_model.h"
#include "llm-translate/model/factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/test_files.h"

namespace korvi::llm {
namespace {

using korvi::testing::TempDir;
using namespace std::chrono_literals;

std::unique_ptr<LanguageModel> scripted(const std::string& script, const std::string& logPath = "") {
  auto parsed = parseModelScript(Json::parse(script));
  if (auto* problem = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *problem;
  return makeScriptedModel(std::get<ModelScript>(parsed), logPath);
}

// A one-entry base transcript, so what respond adds can be counted from 1.
Transcript shortTranscript() { return Transcript{{instructionsEntry("Translate.")}}; }

// Errors are turned into "error: " text, so a test compares a single string whatever the outcome.
std::string replyOf(const RespondResult& result) {
  if (const auto* response = std::get_if<ModelResponse>(&result)) return response->content;
  return "error: " + std::get<ModelError>(result).description;
}

std::string ask(ModelSession& session, const std::string& prompt) {
  // Greedy decoding with a 60-token limit. The log records these options as maxTokens 60 and
  // greedy true.
  return replyOf(session.respond(prompt, GenerationOptions::greedyWithLimit(60), {}));
}

TEST(ScriptedModelTest, FirstApplicableRuleAnswers) {
  // Rule order matters: each prompt is answered by the first rule that applies, and rules below it
  // are not tried.
  auto model = scripted(R"({"replies": [
      {"match": "chat", "reply": "cat"},
      {"match": "chien", "times": 2, "reply": "dog"},
      {"match": "chien", "reply": "puppy"},
      {"reply": "anything"},
      {"reply": "never reached"}]})");
  auto session = model->makeSession(shortTranscript());
  // The "chat" rule answers here, so this prompt uses none of the "chien" rule's two times.
  EXPECT_EQ(ask(*session, "un chat et un chien"), "cat");  // the earlier rule wins
  EXPECT_EQ(ask(*session, "un chien"), "dog");
  // A frame line before the word still matches. This is the second and last use of the "dog" rule.
  EXPECT_EQ(ask(*session, "FR:\nun chien"), "dog");
  // The "dog" rule has used its two times, so the next "chien" rule answers.
  EXPECT_EQ(ask(*session, "un chien"), "puppy");            // "times" used up
  // A rule without "match" applies to any prompt.
  EXPECT_EQ(ask(*session, "un oiseau"), "anything");
  // "times" counts across sessions.
  auto other = model->makeSession(shortTranscript());
  // The count of "times" belongs to the model, not the session, so a new session still gets
  // "puppy".
  EXPECT_EQ(ask(*other, "un chien"), "puppy");
}

TEST(ScriptedModelTest, EchoesTheLastLineWithoutARule) {
  // The only rule that could apply has "times": 0 and never answers, so every reply below is an
  // echo.
  auto model = scripted(R"({"replies": [{"match": "zzz", "reply": "no"}, {"times": 0, "reply": "spent"}]})");
  auto session = model->makeSession(shortTranscript());
  // Only the last line is echoed; the context and frame lines are dropped.
  EXPECT_EQ(ask(*session, "[Context: x]\nFrench:\nbonjour"), "bonjour");
  EXPECT_EQ(ask(*session, "single line"), "single line");
  // A trailing newline makes the last line empty, so the echo is empty.
  EXPECT_EQ(ask(*session, "ends with a newline\n"), "");
}

TEST(ScriptedModelTest, SessionsContinueTheirTranscript) {
  auto model = scripted("{}");
  Transcript base = shortTranscript();
  auto session = model->makeSession(base);
  EXPECT_EQ(session->transcript(), base);
  ASSERT_EQ(ask(*session, "FR:\nsalut"), "salut");
  Transcript after = session->transcript();
  // One respond adds a prompt entry and a response entry after the instructions: 1 + 2 = 3.
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.entries[1].role, TranscriptRole::prompt);
  EXPECT_EQ(after.entries[1].text(), "FR:\nsalut");
  // The prompt entry keeps the options it was asked with.
  EXPECT_EQ(after.entries[1].options, GenerationOptions::greedyWithLimit(60));
  EXPECT_EQ(after.entries[2].role, TranscriptRole::response);
  EXPECT_EQ(after.entries[2].text(), "salut");
}

TEST(ScriptedModelTest, TranscriptsReplacedOnlyWhenTheScriptSaysSo) {
  // A script without "transcriptsReplaceable" refuses replacement. The session then keeps the turn
  // added by "hello", so its transcript differs from the base.
  for (bool replaceable : {false, true}) {
    auto model = scripted(replaceable ? R"({"transcriptsReplaceable": true})" : "{}");
    EXPECT_EQ(model->transcriptsReplaceable(), replaceable);
    Transcript base = shortTranscript();
    auto session = model->makeSession(base);
    ask(*session, "hello");
    EXPECT_EQ(session->replaceTranscript(base), replaceable);
    EXPECT_EQ(session->transcript() == base, replaceable);
  }
}

TEST(ScriptedModelTest, ErrorsTypedOrUntyped) {
  // Each word names an error case, and errorCaseName must give the same word back.
  const char* words[] = {"contextSizeExceeded", "rateLimited", "guardrailViolation", "refusal",
                         "unsupportedLanguageOrLocale", "timeout", "concurrentRequests", "assetsUnavailable"};
  for (bool typed : {true, false}) {
    for (const char* word : words) {
      // "typedErrors" decides whether typedCase is set. The rule's "description" becomes
      // localizedDescription, while description must contain the word itself.
      Json script{{"typedErrors", typed},
                  {"replies", Json::array({Json{{"error", word}, {"description", std::string("Oops ") + word}}})}};
      auto model = scripted(script.dump());
      auto result = model->makeSession(shortTranscript())->respond("x", {}, {});
      ASSERT_TRUE(std::holds_alternative<ModelError>(result)) << word;
      const auto& error = std::get<ModelError>(result);
      EXPECT_FALSE(error.cancelled);
      EXPECT_EQ(error.localizedDescription, std::string("Oops ") + word);
      EXPECT_NE(error.description.find(word), std::string::npos) << error.description;
      EXPECT_EQ(error.typedCase.has_value(), typed) << word;
      if (typed) {
        EXPECT_EQ(errorCaseName(*error.typedCase), std::string(word));
      }
    }
  }
}

TEST(ScriptedModelTest, OtherWordsAreUnclassifiedErrors) {
  // A word that names no case gives an error with no typedCase. It still has a non-empty
  // localizedDescription even without a "description" field.
  auto model = scripted(R"({"replies": [{"error": "diskOnFire"}]})");
  auto result = model->makeSession(shortTranscript())->respond("x", {}, {});
  ASSERT_TRUE(std::holds_alternative<ModelError>(result));
  const auto& error = std::get<ModelError>(result);
  EXPECT_FALSE(error.typedCase.has_value());
  EXPECT_NE(error.description.find("diskOnFire"), std::string::npos);
  EXPECT_FALSE(error.localizedDescription.empty());
}

TEST(ScriptedModelTest, DelayThenReply) {
  auto model = scripted(R"({"replies": [{"delayMs": 30, "reply": "late"}]})");
  auto session = model->makeSession(shortTranscript());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(*session, "x"), "late");
  // The reply comes no sooner than the rule's 30 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(ScriptedModelTest, CancellationCutsTheDelayShort) {
  // A 60-second delay: only cancellation can end this respond quickly.
  auto model = scripted(R"({"replies": [{"delayMs": 60000, "reply": "too late"}]})");
  auto session = model->makeSession(shortTranscript());
  std::stop_source stop;
  std::thread canceller([&] {
    while (!session->isResponding()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    // After 20 ms the session is still inside the delay, so the stop lands during the wait.
    EXPECT_TRUE(session->isResponding());
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto result = session->respond("x", GenerationOptions::greedyWithLimit(60), stop.get_token());
  auto waited = std::chrono::steady_clock::now() - started;
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<ModelError>(result));
  EXPECT_TRUE(std::get<ModelError>(result).cancelled);
  // Far below the 60-second delay, so the wait really was cut short.
  EXPECT_LT(waited, 10s);
  EXPECT_FALSE(session->isResponding());
  // A cancelled respond adds nothing to the transcript.
  EXPECT_EQ(session->transcript().entries.size(), 1u);  // nothing added

  std::stop_source already;
  already.request_stop();
  // A token that is already stopped also gives a cancelled error.
  auto immediate = session->respond("x", {}, already.get_token());
  ASSERT_TRUE(std::holds_alternative<ModelError>(immediate));
  EXPECT_TRUE(std::get<ModelError>(immediate).cancelled);
}

TEST(ScriptedModelTest, SecondCallWhileRespondingIsConcurrentRequests) {
  auto model = scripted(R"({"replies": [{"match": "slow", "delayMs": 60000, "reply": "x"}]})");
  auto session = model->makeSession(shortTranscript());
  std::stop_source stop;
  // This respond holds the session until the stop source fires.
  std::thread first([&] { session->respond("slow", {}, stop.get_token()); });
  while (!session->isResponding()) std::this_thread::sleep_for(1ms);
  // The session is busy, so this call fails with concurrentRequests instead of waiting.
  auto second = session->respond("fast", {}, {});
  // Stopping the first request lets its thread end, so join returns.
  stop.request_stop();
  first.join();
  ASSERT_TRUE(std::holds_alternative<ModelError>(second));
  EXPECT_EQ(std::get<ModelError>(second).typedCase, ModelErrorCase::concurrentRequests);
}

// The log's events without their times, which must be numbers that never
// go back.
std::vector<Json> logLines(const std::filesystem::path& path) {
  // The time of each event is checked to be a number that never decreases, then removed so the
  // rest can be compared exactly.
  std::istringstream lines(korvi::testing::readFile(path.string()));
  std::vector<Json> events;
  // Starting from 0 also requires the first time not to be negative.
  double last = 0;
  for (std::string line; std::getline(lines, line);) {
    Json event = Json::parse(line);
    EXPECT_TRUE(event["atMs"].is_number()) << line;
    if (event["atMs"].is_number()) {
      EXPECT_GE(event["atMs"].get<double>(), last) << line;
      last = event["atMs"].get<double>();
    }
    event.erase("atMs");
    events.push_back(std::move(event));
  }
  return events;
}

TEST(ScriptedModelTest, LogsEveryEvent) {
  TempDir dir;
  auto log = dir.path() / "events.jsonl";
  auto model = scripted(R"({"replies": [{"match": "boom", "error": "refusal"}]})", log.string());
  auto first = model->makeSession(shortTranscript());
  auto second = model->makeSession(Transcript{});
  first->prewarm();
  ask(*first, "FR:\nbonjour");
  ask(*first, "boom");
  // Default options appear in the log as maxTokens null and greedy false.
  second->respond("salut", {}, {});

  auto events = logLines(log);
  // Two makes, one prewarm and three responds make six events; the "boom" respond that fails is
  // logged too.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], Json::parse(R"({"event":"make","session":1})"));
  EXPECT_EQ(events[1], Json::parse(R"({"event":"make","session":2})"));
  EXPECT_EQ(events[2], Json::parse(R"({"event":"prewarm","session":1})"));
  // The logged transcript is the one the session held before this turn.
  EXPECT_EQ(events[3], Json::parse(R"({"event":"respond","session":1,"prompt":"FR:\nbonjour","maxTokens":60,
      "greedy":true,"transcript":[{"role":"instructions","text":"Translate."}]})"));
  // The "boom" respond logs a transcript that already holds the first turn, and only that
  // transcript is compared.
  EXPECT_EQ(events[4]["transcript"], Json::parse(R"([{"role":"instructions","text":"Translate."},
      {"role":"prompt","text":"FR:\nbonjour"},{"role":"response","text":"bonjour"}])"));
  EXPECT_EQ(events[5], Json::parse(R"({"event":"respond","session":2,"prompt":"salut","maxTokens":null,
      "greedy":false,"transcript":[]})"));

  // A second model appends to the same log; its sessions count from 1 again.
  auto again = scripted("{}", log.string());
  // Session numbers are counted per model, so the second model's first session is 1 again.
  again->makeSession(Transcript{});
  EXPECT_EQ(logLines(log).back(), Json::parse(R"({"event":"make","session":1})"));
}

TEST(ScriptedModelTest, MakingASessionTakesTheScriptsDelay) {
  TempDir dir;
  // This overload reads the script from a file path; the second argument is the log path, left
  // empty here.
  auto model = makeScriptedModel(dir.write("slow.json", R"({"makeDelayMs": 120})").string(), "");
  ASSERT_TRUE(model->availability().available);
  const auto start = std::chrono::steady_clock::now();
  model->makeSession(Transcript{});
  // Making a session waits at least the script's makeDelayMs.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
}

TEST(ScriptedModelTest, BadScriptsMakeTheModelUnavailable) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file at all
  };
  const Case cases[] = {
      {"missing file", nullptr},
      {"not JSON", "{\"replies\": ["},
      {"not an object", "[]"},
      {"replies not an array", R"({"replies": {}})"},
      {"rule not an object", R"({"replies": ["x"]})"},
      {"reply and error", R"({"replies": [{"reply": "a", "error": "refusal"}]})"},
      {"neither reply nor error", R"({"replies": [{"match": "a"}]})"},
      {"negative times", R"({"replies": [{"times": -1, "reply": "a"}]})"},
      {"fractional delay", R"({"replies": [{"delayMs": 1.5, "reply": "a"}]})"},
      {"match not a string", R"({"replies": [{"match": 3, "reply": "a"}]})"},
      {"flag not a boolean", R"({"available": "yes"})"},
      {"negative make delay", R"({"makeDelayMs": -5})"},
      {"make delay not a number", R"({"makeDelayMs": "slow"})"},
      {"script says unavailable", R"({"available": false})"},
  };
  for (const auto& c : cases) {
    // The missing-file case points to a path that is never written.
    auto path = c.contents ? dir.write(std::string(c.name) + ".json", c.contents) : dir.path() / "none.json";
    auto model = makeScriptedModel(path.string(), "");
    auto availability = model->availability();
    EXPECT_FALSE(availability.available) << c.name;
    // Each unavailable model must also say why.
    EXPECT_FALSE(availability.reason.empty()) << c.name;
  }
  auto valid = dir.write("valid.json", R"({"replies": [{"reply": "ok"}]})");
  EXPECT_TRUE(makeScriptedModel(valid.string(), "")->availability().available);
  // An empty script path gives an available model that only echoes.
  EXPECT_TRUE(makeScriptedModel("", "")->availability().available);  // no script: echo
}

TEST(LanguageModelTest, SettingsComeFromTheEnvironment) {
  ::setenv("KORVI_LLM_BACKEND", "script", 1);
  ::setenv("KORVI_LLM_SCRIPT", "/tmp/script.json", 1);
  ::unsetenv("KORVI_LLM_LOG");
  // KORVI_LLM_LOG is unset above, so logPath comes back empty.
  auto settings = modelSettingsFromEnvironment();
  EXPECT_EQ(settings.backend, "script");
  EXPECT_EQ(settings.scriptPath, "/tmp/script.json");
  EXPECT_EQ(settings.logPath, "");
  ::unsetenv("KORVI_LLM_BACKEND");
  ::unsetenv("KORVI_LLM_SCRIPT");
}

TEST(LanguageModelTest, BackendChosenBySettings) {
  TempDir dir;
  auto script = dir.write("script.json", R"({"replies": [{"reply": "scripted"}]})");
  auto model = makeLanguageModel(ModelSettings{"script", script.string(), ""});
  ASSERT_TRUE(model->availability().available);
  EXPECT_EQ(ask(*model->makeSession(Transcript{}), "x"), "scripted");

  // Any backend other than "script", including an empty one, gives an unavailable model. Its
  // sessions can still be made, but every respond fails with assetsUnavailable.
  for (const char* backend : {"", "platform", "nonsense"}) {
    auto other = makeLanguageModel(ModelSettings{backend, script.string(), ""});
    EXPECT_FALSE(other->availability().available) << backend;
    auto result = other->makeSession(Transcript{})->respond("x", {}, {});
    ASSERT_TRUE(std::holds_alternative<ModelError>(result)) << backend;
    EXPECT_EQ(std::get<ModelError>(result).typedCase, ModelErrorCase::assetsUnavailable);
  }
}

}  // namespace
}  // namespace korvi::llm
