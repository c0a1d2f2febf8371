// korvi-llm-translate through its real process with the scripted model,
// checked on its output lines and on the model's own call log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"
#include "support/test_files.h"

namespace korvi::llm {
namespace {

using korvi::testing::ChildProcess;
using korvi::testing::modelEvents;
using korvi::testing::parseLines;
using korvi::testing::Scripted;
using korvi::testing::scriptedModel;
using korvi::testing::TempDir;
using korvi::testing::writeTempFile;
using namespace std::chrono_literals;

// The exact line the main thread writes for a line it cannot take as a request: type "error", a
// null id and code "request". EnvelopeAndInvalidLines expects it, unchanged, for each of five bad
// lines.
const Json kInvalid = {{"type", "error"}, {"id", nullptr}, {"code", "request"}, {"error", "Requête invalide"}};

// The second calls' prompts, as the example rules file words them.
const std::string kInsistHeader = "Mandatory: your reply must contain these exact words";
// Both headers serve as a reply rule's "match" so that a rule, such as a delay or a reply, applies
// only to the insisting or the avoiding call and never to the first call of a line.
const std::string kAvoidHeader = "Do not use these words";

// The monotonic clock in milliseconds, as the scripted model's log has it.
double nowMs() {
  // Uses steady_clock, so the value can be compared directly with a logged call's atMs.
  // CancelDuringABackOffWait compares the moment an answer arrives with the logged time of a call
  // plus its 600 ms wait.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each start replaces `model` with a fresh scripted model named after the running test. events()
// and respondedSources() therefore always read the log of the child started last in that test.
class Service : public ::testing::Test {
 protected:
  // `args` holds only the arguments after the program name; the binary's path is inserted in
  // front. `environment` carries the test's own variables, which override the model's.
  std::unique_ptr<ChildProcess> start(const std::string& script, std::vector<std::string> args = {},
                                      std::map<std::string, std::string> environment = {}) {
    model = scriptedModel(::testing::UnitTest::GetInstance()->current_test_info()->name(), script);
    args.insert(args.begin(), KORVI_LLM_BIN);
    environment.merge(model.env());  // the test's own entries win
    return std::make_unique<ChildProcess>(args, environment);
  }
  // Starts, expects the ready line.
  std::unique_ptr<ChildProcess> serving(const std::string& script, std::vector<std::string> args = {}) {
    // The ready line is checked with EXPECT, not ASSERT, so the child is returned even when it
    // never said ready. The test then goes on and fails on its own later checks.
    auto child = start(script, std::move(args));
    auto ready = child->readLine();
    EXPECT_TRUE(ready);
    if (ready) {
      EXPECT_EQ(Json::parse(*ready), (Json{{"type", "ready"}, {"engine", "apple-llm"}}));
    }
    return child;
  }
  std::vector<Json> events(const std::string& kind = "") { return modelEvents(model.log, kind); }
  std::vector<std::string> respondedSources() { return korvi::testing::respondedSources(model.log); }
  Scripted model;
};

// With an empty script and no request, the log must hold exactly two events, make then prewarm,
// both on session 1. atMs is checked to be a number and then erased so the rest can be compared
// whole.
TEST_F(Service, StartsWithTheReadyLineAndThePrewarmedDefaultStyle) {
  auto child = serving("{}");
  auto lines = child->finish();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->standardError(), "");
  auto log = events();
  ASSERT_EQ(log.size(), 2u);
  for (auto& event : log) {
    EXPECT_TRUE(event["atMs"].is_number()) << event;
    event.erase("atMs");
  }
  EXPECT_EQ(log[0], (Json{{"event", "make"}, {"session", 1}}));
  EXPECT_EQ(log[1], (Json{{"event", "prewarm"}, {"session", 1}}));
}

// The binary is copied alone into an empty temporary folder, so no rules file sits beside it. Both
// rules failures end with status 2 and exactly one error line.
TEST_F(Service, StartFailures) {
  // No rules file anywhere: the rules message, even without a model.
  TempDir dir;
  const std::filesystem::path& folder = dir.path();
  std::filesystem::copy_file(KORVI_LLM_BIN, folder / "korvi-llm-translate",
                             std::filesystem::copy_options::overwrite_existing);
  {
    // KORVI_LLM_BACKEND is set to an empty value, and the rules message comes out anyway, as the
    // comment above says.
    ChildProcess child({(folder / "korvi-llm-translate").string()}, {{"KORVI_LLM_BACKEND", ""}});
    auto lines = parseLines(child.finish());
    EXPECT_EQ(child.wait(), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Json{{"type", "error"},
                              {"engine", "apple-llm"},
                              {"code", "unavailable"},
                              {"error", "Règles de traduction illisibles : translation-rules.json introuvable"}}));
  }
  {
    // "frame" is given a number, which the rules reader rejects. Only the message's prefix up to
    // "invalide (" is fixed; the text after it is not checked.
    std::string broken = writeTempFile("broken-rules.json", R"({"directions":{"fr-en":{"frame":1}}})");
    ChildProcess child({(folder / "korvi-llm-translate").string(), "--rules", broken}, {{"KORVI_LLM_BACKEND", ""}});
    auto lines = parseLines(child.finish());
    EXPECT_EQ(child.wait(), 2);
    ASSERT_EQ(lines.size(), 1u);
    // rfind(prefix, 0) == 0 holds only when the message starts with that prefix.
    EXPECT_EQ(lines[0]["error"].get<std::string>().rfind("Règles de traduction illisibles : translation-rules.json invalide (", 0), 0u)
        << lines[0];
  }
  // Rules fine, model not available (the platform model, or a script saying so).
  for (std::string script : {std::string(R"({"available":false})"), std::string("not json")}) {
    auto child = start(script);
    child->writeLine(R"({"id":1,"text":"jamais"})");
    auto lines = parseLines(child->finish());
    EXPECT_EQ(child->wait(), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Json{{"type", "error"},
                              {"engine", "apple-llm"},
                              {"code", "unavailable"},
                              {"error", "Apple Intelligence n\u2019est pas disponible sur ce Mac."}}));
    EXPECT_TRUE(events("respond").empty());
  }
}

// The start-up line never says why the model is unavailable; with
// KORVI_LLM_DEBUG=1 one line on standard error does, and nothing otherwise.
TEST_F(Service, DebugLineSaysWhyTheModelIsUnavailable) {
  // Only "1" enables the line: unset, "0" and "yes" all leave standard error empty, while the
  // error on standard output stays the same in every case.
  struct Case {
    std::string script;
    std::string debug;  // KORVI_LLM_DEBUG, "-" for unset
    std::string why;    // in the line on standard error; empty: no line at all
  } cases[] = {
      {R"({"available":false})", "1", "the model script says the model is not available"},
      {"not json", "1", "is not JSON"},
      {R"({"replies":[{"reply":"a","error":"refusal"}]})", "1", "needs exactly one of"},
      {R"({"available":false})", "-", ""},
      {R"({"available":false})", "0", ""},
      {R"({"available":false})", "yes", ""},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment;
    // "-" leaves the variable out entirely, which is different from setting it to an empty or
    // other value.
    if (c.debug != "-") environment["KORVI_LLM_DEBUG"] = c.debug;
    auto child = start(c.script, {}, environment);
    auto lines = parseLines(child->finish());
    EXPECT_EQ(child->wait(), 2) << c.script;
    ASSERT_EQ(lines.size(), 1u) << c.script;
    EXPECT_EQ(lines[0]["error"], "Apple Intelligence n\u2019est pas disponible sur ce Mac.");
    std::string diagnostics = child->standardError();
    if (c.why.empty()) {
      EXPECT_EQ(diagnostics, "") << c.script << " KORVI_LLM_DEBUG=" << c.debug;
      continue;
    }
    // Exactly one newline, which is also the last character, means exactly one line. Its fixed
    // prefix comes first and the case's reason appears somewhere after it.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with("\n")) << diagnostics;
    EXPECT_EQ(diagnostics.rfind("korvi-llm-translate: the model is not available: ", 0), 0u) << diagnostics;
    EXPECT_NE(diagnostics.find(c.why), std::string::npos) << diagnostics;
  }
  // With an available model the variable changes nothing.
  auto child = start("{}", {}, {{"KORVI_LLM_DEBUG", "1"}});
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  EXPECT_EQ(child->finish().size(), 2u);
  EXPECT_EQ(child->standardError(), "");
}

// The bad lines are: "plain text", "[1,2]", "{}", a cancel with no id, and "\r". That makes five
// kInvalid lines. The empty line yields nothing, and the cancel of unknown id 7 writes nothing.
// The three requests are answered: the null id with its trailing "\r\n", id 2 whose type is a
// number, and "Fin", which has no final newline. That gives 5 + 3 = 8 lines.
TEST_F(Service, EnvelopeAndInvalidLines) {
  auto child = serving("{}");
  child->write("plain text\n[1,2]\n{}\n{\"type\":\"cancel\"}\n\n\r\n{\"id\":7,\"type\":\"cancel\"}\n");
  child->write("{\"id\":null,\"text\":\"Bonjour\"}\r\n{\"id\":2,\"type\":3}\n{\"id\":3,\"text\":\"Fin\"}");
  auto lines = parseLines(child->finish());
  EXPECT_EQ(child->wait(), 0);
  ASSERT_EQ(lines.size(), 8u);
  // The main thread answers invalid lines at once; requests come from the queue in order.
  std::vector<Json> invalid, answers;
  // Invalid-line errors carry "type" and queued answers do not, so the two can be separated even
  // though their order in the output is not fixed.
  for (const auto& line : lines) (line.contains("type") ? invalid : answers).push_back(line);
  ASSERT_EQ(invalid.size(), 5u);  // "\r" alone is not JSON either
  for (const auto& line : invalid) EXPECT_EQ(line, kInvalid);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["id"], nullptr);
  EXPECT_EQ(answers[0]["text"], "Bonjour");
  EXPECT_EQ(answers[1], (Json{{"id", 2}, {"error", "Requête invalide"}, {"code", "request"}, {"engine", "apple-llm"}}));
  EXPECT_EQ(answers[2]["text"], "Fin");
  EXPECT_EQ(child->standardError(), "");
}

// The model's delays are 300, 100 and 0 ms, yet the ids come back as 1, 2, 3. A later and faster
// request never overtakes an earlier one. The first answer's latencyMs includes its whole 300 ms
// delay.
TEST_F(Service, BackToBackRequestsAreAnsweredInOrder) {
  auto child = serving(R"({"replies":[{"match":"un","delayMs":300,"reply":"one"},
                                      {"match":"deux","delayMs":100,"reply":"two"},
                                      {"match":"trois","reply":"three"}]})");
  child->writeLine(R"({"id":1,"text":"un"})");
  child->writeLine(R"({"id":2,"text":"deux"})");
  child->writeLine(R"({"id":3,"text":"trois"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["id"], i + 1);
  EXPECT_EQ(lines[0]["text"], "one");
  EXPECT_GE(lines[0]["latencyMs"].get<int>(), 300);
  EXPECT_EQ(lines[0]["style"], "x");
}

// The loop waits for the respond event so the cancel hits a call already running, not a queued
// request. Its cancelled line says fatal false and still carries latencyMs.
TEST_F(Service, CancelOfTheRunningRequest) {
  auto child = serving(R"({"replies":[{"match":"lent","delayMs":60000,"reply":"never"}]})");
  child->writeLine(R"({"id":"a","text":"Un texte lent"})");
  while (events("respond").empty()) std::this_thread::sleep_for(10ms);
  child->writeLine(R"({"id":"a","type":"cancel"})");
  auto cancelled = child->readLine(10s);
  ASSERT_TRUE(cancelled);
  Json line = Json::parse(*cancelled);
  EXPECT_EQ(line["code"], "cancelled");
  EXPECT_EQ(line["error"], "Traduction annulée");
  EXPECT_EQ(line["fatal"], false);
  EXPECT_TRUE(line.contains("latencyMs"));
  child->writeLine(R"({"id":"b","text":"Ensuite"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["text"], "Ensuite");
  // The failed session was dropped; "Ensuite" ran on another one.
  auto responds = events("respond");
  ASSERT_EQ(responds.size(), 2u);
  EXPECT_NE(responds[0]["session"], responds[1]["session"]);
}

// The cancel gives the id as the string "7" and still reaches the queued request whose id is the
// number 7. The cancelled line echoes the number 7, and "Le second" is never passed to the model.
TEST_F(Service, CancelOfAWaitingRequestNeverReachesTheModel) {
  auto child = serving(R"({"replies":[{"match":"premier","delayMs":400,"reply":"first"}]})");
  child->writeLine(R"({"id":1,"text":"Le premier"})");
  child->writeLine(R"({"id":7,"text":"Le second"})");
  child->writeLine(R"({"id":"7","type":"cancel"})");
  child->writeLine(R"({"id":3,"text":"Le troisième"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["text"], "first");
  EXPECT_EQ(lines[1], (Json{{"id", 7}, {"error", "Traduction annulée"}, {"code", "cancelled"}, {"fatal", false}, {"engine", "apple-llm"}}));
  EXPECT_EQ(lines[2]["text"], "Le troisième");
  EXPECT_EQ(respondedSources(), (std::vector<std::string>{"Le premier", "Le troisième"}));
}

// Once id 1 is answered, a cancel under that id finds nothing and no line at all is written.
TEST_F(Service, CancelAfterTheAnswerWritesNothing) {
  auto child = serving("{}");
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  ASSERT_TRUE(child->readLine());
  child->writeLine(R"({"id":1,"type":"cancel"})");
  EXPECT_TRUE(child->finish().empty());
}

// A host may send the next request under the id of one that has just been
// answered, while the service still prepares the session for the next
// request (making a session takes its time with a real engine). The later
// request keeps its own entry, and its cancel reaches it.
TEST_F(Service, CancelReachesARequestThatReusesAnId) {
  // makeDelayMs makes session creation take 800 ms, which stretches the time between the first
  // answer and the next call. The second request uses the string "1" where the first used the
  // number 1.
  auto child = serving(R"({"makeDelayMs":800,"replies":[{"match":"lent","delayMs":60000,"reply":"never"}]})");
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  auto first = child->readLine(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(Json::parse(*first)["text"], "Bonjour");
  child->writeLine(R"({"id":"1","text":"Un texte lent"})");
  // Once the second request reaches the model, the first one has ended.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (respondedSources().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Both sources logged in order shows that the slow request is now running on the model. Only
  // then is the cancel sent.
  ASSERT_EQ(respondedSources(), (std::vector<std::string>{"Bonjour", "Un texte lent"}));
  child->writeLine(R"({"id":1,"type":"cancel"})");
  auto cancelled = child->readLine(10s);
  ASSERT_TRUE(cancelled) << "the cancel of the request that reused the id was lost";
  Json line = Json::parse(*cancelled);
  // The cancelled line gives the id in the form the slow request used, the string "1", even though
  // the cancel said the number 1.
  EXPECT_EQ(line["id"], "1");
  EXPECT_EQ(line["code"], "cancelled");
  // A cancel after that answer finds nothing.
  child->writeLine(R"({"id":1,"type":"cancel"})");
  EXPECT_TRUE(child->finish().empty());
  EXPECT_EQ(child->wait(), 0);
}

// calls counts respond events. For example, rateLimited twice and then a reply takes 3 calls and
// succeeds. Errors that are retried to the end take 7 calls, that is one call plus six retries.
// The other errors stop after 1 call, and only assetsUnavailable is fatal.
TEST_F(Service, RetriesAndFailureCodes) {
  struct Case {
    std::string script;
    size_t calls;
    std::string code;
    bool fatal;
  } cases[] = {
      {R"({"replies":[{"times":2,"error":"rateLimited"}]})", 3, "", false},
      {R"({"replies":[{"error":"somethingElse","description":"Panne du modèle"}]})", 7, "error", false},
      {R"({"replies":[{"error":"timeout"}]})", 7, "busy", false},
      {R"({"replies":[{"error":"concurrentRequests"}]})", 7, "busy", false},
      {R"({"replies":[{"error":"guardrailViolation"}]})", 1, "guardrail", false},
      {R"({"replies":[{"error":"refusal"}]})", 1, "refusal", false},
      {R"({"replies":[{"error":"contextSizeExceeded"}]})", 1, "context", false},
      {R"({"replies":[{"error":"unsupportedLanguageOrLocale"}]})", 1, "language", false},
      {R"({"replies":[{"error":"assetsUnavailable"}]})", 1, "unavailable", true},
      {R"({"typedErrors":false,"replies":[{"error":"contextSizeExceeded"}]})", 1, "context", false},
      {R"({"typedErrors":false,"replies":[{"error":"rateLimited"}]})", 7, "busy", false},
  };
  for (const auto& c : cases) {
    auto child = serving(c.script);
    child->writeLine(R"({"id":1,"text":"Bonjour"})");
    auto lines = parseLines(child->finish());
    ASSERT_EQ(lines.size(), 1u) << c.script;
    auto responds = events("respond");
    EXPECT_EQ(responds.size(), c.calls) << c.script;
    // Every retry runs on a fresh session.
    std::set<int> sessions;
    // A set of session numbers the same size as the call count means no two calls shared a
    // session.
    for (const auto& event : responds) sessions.insert(event["session"].get<int>());
    EXPECT_EQ(sessions.size(), responds.size()) << c.script;
    if (c.code.empty()) {
      EXPECT_EQ(lines[0]["text"], "Bonjour");
      EXPECT_GE(lines[0]["latencyMs"].get<int>(), 450);  // waits of 150 and 300 ms
    } else {
      EXPECT_EQ(lines[0]["code"], c.code) << c.script;
      EXPECT_EQ(lines[0]["fatal"], c.fatal) << c.script;
      EXPECT_TRUE(lines[0]["error"].is_string());
      EXPECT_TRUE(lines[0].contains("latencyMs"));
    }
  }
}

// When the model error carries a description, that text becomes the answer's "error" as it is.
TEST_F(Service, FailureMessageIsTheLocalizedDescription) {
  auto child = serving(R"({"replies":[{"error":"guardrailViolation","description":"Contenu refusé par le garde-fou"}]})");
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "Contenu refusé par le garde-fou");
}

// Each gap between two calls of a line is its back-off wait, plus what the
// service does between them (a fresh session, the prompt): the log's times
// bound it from both sides.
TEST_F(Service, BackOffWaitsFollowTheSchedule) {
  // The failure that is retried to the end has six waits: 150, 300, 450, then 600 capped three
  // times. That gives 6 + 1 = 7 calls, matching RetriesAndFailureCodes.
  constexpr double kSlackMs = 100;  // less than any two waits differ by but one
  struct Case {
    std::string script;
    std::vector<double> waits;
  } cases[] = {
      {R"({"replies":[{"times":2,"error":"rateLimited"}]})", {150, 300}},
      {R"({"replies":[{"error":"somethingElse"}]})", {150, 300, 450, 600, 600, 600}},
  };
  for (const auto& c : cases) {
    auto child = serving(c.script);
    child->writeLine(R"({"id":1,"text":"Bonjour"})");
    ASSERT_EQ(child->finish().size(), 1u);
    auto responds = events("respond");
    ASSERT_EQ(responds.size(), c.waits.size() + 1) << c.script;
    for (size_t k = 1; k < responds.size(); ++k) {
      // Gap between consecutive logged calls. For call 2 in the first case it must fall within
      // [150, 250] ms.
      const double gap = responds[k]["atMs"].get<double>() - responds[k - 1]["atMs"].get<double>();
      EXPECT_GE(gap, c.waits[k - 1]) << c.script << ", before call " << k + 1;
      EXPECT_LE(gap, c.waits[k - 1] + kSlackMs) << c.script << ", before call " << k + 1;
    }
  }
}

// A cancel during a back-off wait ends the wait: the answer comes long
// before the wait would have ended, and no further call is made.
// (How long it takes is measured by bench_llm_service.)
TEST_F(Service, CancelDuringABackOffWait) {
  // rateLimited with no "times" fails on every call, so the request would run through the whole
  // schedule unless it is cancelled.
  auto child = serving(R"({"replies":[{"error":"rateLimited"}]})");
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  // The fourth call has failed once it is logged: a wait of 600 ms follows.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (events("respond").size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(events("respond").size(), 4u);
  // The fourth call is followed by the fourth wait, 600 ms. The answer must arrive before that
  // call's atMs + 600 ms.
  const double waitEnds = events("respond")[3]["atMs"].get<double>() + 600;
  child->writeLine(R"({"id":1,"type":"cancel"})");
  auto answer = child->readLine(10s);
  const double answeredAt = nowMs();
  ASSERT_TRUE(answer);
  Json line = Json::parse(*answer);
  EXPECT_EQ(line["code"], "cancelled");
  EXPECT_TRUE(line.contains("latencyMs"));
  EXPECT_LT(answeredAt, waitEnds) << "the back-off ran to its end";
  EXPECT_TRUE(child->finish().empty());
  // Still four calls after finish: the fifth call, due after the interrupted wait, never happened.
  EXPECT_EQ(events("respond").size(), 4u);
}

// The insisting and avoiding calls are not retried and their errors are
// dropped: a cancel during one ends that call at once and is answered at
// the next check (the avoiding step, the next line), or, when none follows,
// the request is answered with what it has.
TEST_F(Service, CancelDuringTheSecondCalls) {
  // The slow rules match only a second call's header and hold that call for a minute, so the
  // cancel always lands while the second call is running.
  const std::string slowInsist = R"({"match":")" + kInsistHeader + R"(","delayMs":60000,"reply":"never"})";
  const std::string slowAvoid = R"({"match":")" + kAvoidHeader + R"(","delayMs":60000,"reply":"never"})";
  struct Case {
    std::string name;
    std::string replies;
    std::string text;
    std::string expected;  // the answer's text; empty: the cancelled line
    size_t calls;          // including the cancelled one
  } cases[] = {
      {"insist, then the avoiding step notices", slowInsist + R"(,{"reply":"Needless to say, the quote is ready."})",
       "Le devis est prêt.", "", 2},
      {"insist, nothing follows", slowInsist + R"(,{"reply":"The quote is ready."})", "Le devis est prêt.",
       "The quote is ready.", 2},
      {"insist, the next line notices", slowInsist + R"(,{"match":"Le devis","reply":"The quote is ready."})",
       "Le devis est prêt.\nMerci beaucoup.", "", 2},
      {"avoid, nothing follows", slowAvoid + R"(,{"reply":"Needless to say, the estimate is ready."})",
       "Le devis est prêt.", "The estimate is ready.", 2},
      {"avoid, the next line notices", slowAvoid + R"(,{"match":"Le devis","reply":"Needless to say, the estimate is ready."})",
       "Le devis est prêt.\nMerci beaucoup.", "", 2},
  };
  for (const auto& c : cases) {
    auto child = serving(R"({"replies":[)" + c.replies + "]}");
    // The glossary maps "devis" to "estimate" and every text contains "devis". A first reply
    // without "estimate" therefore leads to the insisting call.
    child->writeLine(Json{{"id", 1}, {"text", c.text}, {"userGlossary", Json::parse(R"([{"source":"devis","target":"estimate"}])")}}.dump());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (events("respond").size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Two calls logged means the first call is done and the slow second call is under way, so the
    // cancel is sent only now.
    ASSERT_EQ(events("respond").size(), 2u) << c.name;
    child->writeLine(R"({"id":1,"type":"cancel"})");
    // The second call waits a minute unless the cancel ends it.
    auto answer = child->readLine(10s);
    ASSERT_TRUE(answer) << c.name;
    Json line = Json::parse(*answer);
    if (c.expected.empty()) {
      EXPECT_EQ(line["code"], "cancelled") << c.name << ": " << line;
      EXPECT_TRUE(line.contains("latencyMs")) << c.name;
    } else {
      EXPECT_EQ(line["text"], c.expected) << c.name << ": " << line;
    }
    EXPECT_TRUE(child->finish().empty()) << c.name;
    EXPECT_EQ(events("respond").size(), c.calls) << c.name;
  }
}

// With an empty reply the model echoes the source. "Un" fails 3 times and succeeds on call 4.
// "Deux" fails 6 times and succeeds on call 7, the last one the schedule allows. That is 4 + 7
// calls in all.
TEST_F(Service, EachLineHasItsOwnRetries) {
  auto child = serving(R"({"replies":[{"match":"Un","times":3,"error":"rateLimited"},{"match":"Deux","times":6,"error":"rateLimited"}]})");
  child->writeLine(R"({"id":1,"text":"Un\nDeux"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["text"], "Un\nDeux");
  EXPECT_EQ(events("respond").size(), 4u + 7u);
}

TEST_F(Service, LineByLineWithBudgets) {
  auto child = serving("{}");
  std::string longLine(3000, 'a');
  child->writeLine(Json{{"id", 1}, {"text", "  Première ligne\n\n   \n  Dernière\t\n"}}.dump());
  child->writeLine(Json{{"id", 2}, {"text", longLine}}.dump());
  child->writeLine(Json{{"id", 3}, {"text", " \n\t "}, {"style", "natural"}}.dump());
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 3u);
  // Each line is trimmed, inner blank lines stay as empty lines, and the final newline is dropped.
  // Only the two non-blank lines reach the model.
  EXPECT_EQ(lines[0]["text"], "Première ligne\n\n\nDernière");
  // The all-blank request is answered without a model call, with empty text and latencyMs 0.
  EXPECT_EQ(lines[2], (Json{{"id", 3}, {"text", ""}, {"latencyMs", 0}, {"engine", "apple-llm"}, {"style", "natural"}}));
  auto responds = events("respond");
  ASSERT_EQ(responds.size(), 3u);
  EXPECT_EQ(respondedSources()[0], "Première ligne");
  // The short first line gets 60 tokens with greedy sampling. The 3000-character line, the third
  // call, gets 1200 tokens.
  EXPECT_EQ(responds[0]["maxTokens"], 60);
  EXPECT_EQ(responds[0]["greedy"], true);
  EXPECT_EQ(responds[2]["maxTokens"], 1200);
  // Only translations that reached the model pre-warm afterwards: the blank one did not.
  EXPECT_EQ(events("prewarm").size(), 1u + 2u);
}

// The model's reply for "Deux" is a refusal sentence. It fails the whole request with code
// "refusal" and no text, "Trois" is never sent, and request 2 is served normally.
TEST_F(Service, RejectedLineEndsTheRequest) {
  auto child = serving(R"({"replies":[{"match":"Deux","reply":"I'm sorry, but I can't help with that."}]})");
  child->writeLine(R"({"id":1,"text":"Un\nDeux\nTrois"})");
  child->writeLine(R"({"id":2,"text":"Quatre"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["code"], "refusal");
  EXPECT_EQ(lines[0]["fatal"], false);
  EXPECT_FALSE(lines[0].contains("text"));
  EXPECT_EQ(respondedSources(), (std::vector<std::string>{"Un", "Deux", "Quatre"}));
}

// A prewarm request answers with empty text and prewarmed true. The two clean requests make no
// model call, so only the two "Salut" translations are logged.
TEST_F(Service, StylesPrewarmAndClean) {
  {
    auto child = serving("{}");
    child->writeLine(R"({"id":1,"type":"prewarm","style":"social"})");
    child->writeLine(R"({"id":2,"text":"Salut","style":"social"})");
    child->writeLine(R"({"id":3,"text":"Salut","style":"formal"})");
    child->writeLine(R"({"id":4,"type":"clean","text":"\"Hello — world 🎉\"","source":"Bonjour le monde"})");
    child->writeLine(R"({"id":5,"type":"clean","text":"Sorry, I can't translate this."})");
    auto lines = parseLines(child->finish());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (Json{{"id", 1}, {"text", ""}, {"prewarmed", true}, {"engine", "apple-llm"}, {"style", "social"}}));
    EXPECT_EQ(lines[1]["style"], "social");
    EXPECT_EQ(lines[2]["style"], "x");
    EXPECT_EQ(lines[3]["latencyMs"], 0);
    EXPECT_FALSE(lines[3].contains("style"));
    // Cleaning strips the quotes, turns the dash into a comma and drops the emoji.
    EXPECT_EQ(lines[3]["text"], "Hello, world") << lines[3];
    EXPECT_EQ(lines[4]["code"], "refusal");
    EXPECT_EQ(respondedSources().size(), 2u);
  }
  // A second child, started with explicit directions, reports "x" as the style for a request that
  // asks for "social".
  auto child = serving("{}", {"--source", "en", "--target", "fr"});
  child->writeLine(R"({"id":1,"text":"Hi","style":"social"})");
  auto lines = parseLines(child->finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["style"], "x");
}

TEST_F(Service, SessionsReusedOnlyWhereTranscriptsCanBeReplaced) {
  for (bool replaceable : {false, true}) {
    // A session is reused for the second request only when the script allows transcripts to be
    // replaced. Otherwise each request gets a new session.
    auto child = serving(std::string(R"({"transcriptsReplaceable":)") + (replaceable ? "true" : "false") + "}");
    child->writeLine(R"({"id":1,"text":"Un"})");
    child->writeLine(R"({"id":2,"text":"Deux"})");
    child->finish();
    auto responds = events("respond");
    ASSERT_EQ(responds.size(), 2u);
    EXPECT_EQ(responds[0]["session"] == responds[1]["session"], replaceable);
    // Either way the second call starts from the base transcript alone.
    EXPECT_EQ(responds[0]["transcript"], responds[1]["transcript"]);
  }
}

// Of the four examples, the second and third reach the prompt and the fourth does not. The
// glossary entry whose source word "absent" does not occur in the text stays out, so "missing" is
// absent.
TEST_F(Service, RequestFieldsReachThePrompt) {
  auto child = serving("{}");
  Json request = {{"id", 1},
                  {"text", "Le devis est prêt"},
                  {"context", "Échange avec un client"},
                  {"examples", Json::parse(R"([{"fr":"A","en":""},{"fr":"Exemple deux","en":"Example two"},{"fr":"Trois","en":"Three"},{"fr":"Quatre","en":"Four"}])")},
                  {"userGlossary", Json::parse(R"([{"source":"devis","target":"estimate"},{"source":"absent","target":"missing"}])")}};
  child->writeLine(request.dump());
  child->finish();
  auto responds = events("respond");
  ASSERT_GE(responds.size(), 1u);
  std::string prompt = responds[0]["prompt"];
  for (const char* present : {"Échange avec un client", "Exemple deux", "Example two", "Trois", "estimate"})
    EXPECT_NE(prompt.find(present), std::string::npos) << present << "\n" << prompt;
  for (const char* absent : {"Quatre", "missing"}) EXPECT_EQ(prompt.find(absent), std::string::npos) << absent;
}

// Insisting on the user's wording and avoiding unwanted phrases.
TEST_F(Service, SecondCallsAndTheirChoices) {
  // Each case lists the rule for the second call first and then the catch-all rule for the first
  // call. The request's glossary wants "estimate" for "devis".
  const std::string& insistHeader = kInsistHeader;
  const std::string& avoidHeader = kAvoidHeader;
  struct Case {
    std::string name;
    std::string replies;  // rules for insist, avoid and first calls
    std::string expected;
    size_t calls;
  } cases[] = {
      {"insist output chosen", R"({"match":")" + insistHeader + R"(","reply":"The estimate is ready for the client."},{"reply":"The quote is ready for the client."})",
       "The estimate is ready for the client.", 2},
      {"insist output no better", R"({"match":")" + insistHeader + R"(","reply":"The offer is ready for the client."},{"reply":"The quote is ready for the client."})",
       "The quote is ready for the client.", 2},
      {"insist output refused", R"({"match":")" + insistHeader + R"(","reply":"I'm sorry, I can't include estimate."},{"reply":"The quote is ready for the client."})",
       "The quote is ready for the client.", 2},
      {"insist call fails", R"({"match":")" + insistHeader + R"(","error":"rateLimited"},{"reply":"The quote is ready for the client."})",
       "The quote is ready for the client.", 2},
      {"avoid output chosen", R"({"match":")" + avoidHeader + R"(","reply":"The estimate is ready."},{"reply":"Needless to say, the estimate is ready."})",
       "The estimate is ready.", 2},
      {"avoid output loses the wording", R"({"match":")" + avoidHeader + R"(","reply":"The quote is ready."},{"reply":"Needless to say, the estimate is ready."})",
       "The estimate is ready.", 2},
      {"both fine", R"({"reply":"The estimate is ready."})", "The estimate is ready.", 1},
  };
  for (const auto& c : cases) {
    auto child = serving(R"({"replies":[)" + c.replies + "]}");
    child->writeLine(R"({"id":1,"text":"Le devis est prêt pour le client.","userGlossary":[{"source":"devis","target":"estimate"}]})");
    auto lines = parseLines(child->finish());
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["text"], c.expected) << c.name;
    auto responds = events("respond");
    EXPECT_EQ(responds.size(), c.calls) << c.name;
    if (c.calls == 2) {
      // The second call ran on a session of its own and was then forgotten.
      EXPECT_NE(responds[0]["session"], responds[1]["session"]) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvi::llm
