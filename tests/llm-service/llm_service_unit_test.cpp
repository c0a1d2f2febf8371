/*
 * Exercises the service's parts directly, with no child process: model failures become reply codes
 * with a fatal flag, request ids become queue keys, and a reused id keeps its own cancel in the
 * request queue. Request fields are read into bounded lists of text pairs, and the response token
 * budget and style name are derived from the request. The session pool either hands out a fresh
 * session per call or resets and reuses one, depending on whether the scripted model's transcripts
 * can be replaced.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "llm-translate/service/failure.h"
#include "llm-translate/service/request_flow.h"
#include "llm-translate/service/request_queue.h"
#include "llm-translate/model/scripted/scripted_model.h"
#include "llm-translate/service/session_pool.h"

namespace korvi::llm {
namespace {

// In this table only assetsUnavailable is fatal, and the message always comes back as given,
// whatever the case.
TEST(Describe, TypedCases) {
  struct Case {
    ModelErrorCase errorCase;
    const char* code;
    bool fatal;
  } cases[] = {
      {ModelErrorCase::contextSizeExceeded, "context", false},
      {ModelErrorCase::rateLimited, "busy", false},
      {ModelErrorCase::guardrailViolation, "guardrail", false},
      {ModelErrorCase::refusal, "refusal", false},
      {ModelErrorCase::unsupportedLanguageOrLocale, "language", false},
      {ModelErrorCase::timeout, "busy", false},
      {ModelErrorCase::otherGenerationError, "error", false},
      {ModelErrorCase::concurrentRequests, "busy", false},
      {ModelErrorCase::otherSessionError, "error", false},
      {ModelErrorCase::assetsUnavailable, "unavailable", true},
      {ModelErrorCase::otherModelError, "error", false},
  };
  for (const auto& c : cases) {
    FailureDescription typed = describe(ModelError::typed(c.errorCase, "Message lisible"));
    EXPECT_EQ(typed.code, c.code) << errorCaseName(c.errorCase);
    EXPECT_EQ(typed.fatal, c.fatal);
    EXPECT_EQ(typed.message, "Message lisible");
    // Without the type, the textual description says the same, except for
    // the catch-all cases, and timeout, which no word names.
    FailureDescription untyped = describe(ModelError::untyped(c.errorCase, "Message lisible"));
    // Cases whose code is "error" are skipped here, along with timeout, because the textual
    // reading has no word for them.
    if (std::string(c.code) != "error" && c.errorCase != ModelErrorCase::timeout) {
      EXPECT_EQ(untyped.code, c.code) << errorCaseName(c.errorCase);
      EXPECT_EQ(untyped.fatal, c.fatal);
    }
  }
}

// The earliest known word in the text decides, so "Error(refusal, rateLimited)" gives refusal
// rather than busy. The message is taken from localizedDescription, not description.
TEST(Describe, TextualDescriptionsFirstWordWins) {
  struct Case {
    const char* description;
    const char* code;
    bool fatal;
  } cases[] = {
      {"Error(refusal, rateLimited)", "refusal", false},
      {"rateLimited then guardrailViolation", "guardrail", false},
      {"exceededContextWindowSize(4096)", "context", false},
      {"GenerationError.contextSizeExceeded", "context", false},
      {"concurrentRequests", "busy", false},
      {"assetsUnavailable", "unavailable", true},
      {"unsupportedLanguageOrLocale(\"xx\")", "language", false},
      {"Refusal", "error", false},  // case-sensitive
      {"CancellationError()", "error", false},
      {"", "error", false},
  };
  for (const auto& c : cases) {
    ModelError error;
    error.description = c.description;
    error.localizedDescription = "texte";
    FailureDescription described = describe(error);
    EXPECT_EQ(described.code, c.code) << c.description;
    EXPECT_EQ(described.fatal, c.fatal) << c.description;
    EXPECT_EQ(described.message, "texte");
  }
}

// 7 and "7" share a key, and 7.0 prints as "7", but null and the empty string stay distinct.
// Object ids compare by their content.
TEST(RequestKey, NumbersAndStringsShareKeys) {
  EXPECT_EQ(requestKey(Json::parse("7")), requestKey(Json::parse("\"7\"")));
  EXPECT_EQ(requestKey(Json::parse("7.0")), "7");
  EXPECT_EQ(requestKey(Json::parse("-3")), "-3");
  EXPECT_EQ(requestKey(Json::parse("7.5")), "7.5");
  EXPECT_EQ(requestKey(Json::parse("{\"a\":1}")), requestKey(Json::parse("{\"a\":1}")));
  EXPECT_NE(requestKey(Json::parse("null")), requestKey(Json::parse("\"\"")));
}

// The host reuses an id while the request that had it is still finishing
// (answered, pre-warming): the later request keeps its entry, so its own
// cancel reaches it once the earlier one has ended.
TEST(Queue, ReusedIdKeepsItsCancel) {
  // The first request blocks until the second is queued, so id 7 is still in use when "7" arrives
  // with the same key.
  std::mutex mutex;
  std::condition_variable_any changed;
  bool secondQueued = false, secondStarted = false, secondStopped = false;
  auto request = [](Json id, std::string text) {
    Request made;
    made.id = std::move(id);
    made.text = std::move(text);
    return made;
  };
  // The predicate never holds, so the second request's wait ends only by its stop token or after
  // 10 s, and stop_requested() tells which one happened.
  RequestQueue queue([&](const Request& request, std::stop_token stop) {
    std::unique_lock lock(mutex);
    if (request.text == "first") {
      changed.wait(lock, [&] { return secondQueued; });
      return;
    }
    secondStarted = true;
    changed.notify_all();
    secondStopped = changed.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; }) || stop.stop_requested();
  });
  queue.enqueue(request(Json(7), "first"));
  queue.enqueue(request(Json("7"), "second"));
  {
    std::unique_lock lock(mutex);
    secondQueued = true;
    changed.notify_all();
    // The first request has ended (and dropped its entry) before the second starts.
    changed.wait(lock, [&] { return secondStarted; });
  }
  // A numeric 7 reaches the request queued as the string "7" because both map to the key "7".
  queue.cancel(Json(7));
  queue.drain();
  EXPECT_TRUE(secondStopped);
  // After its answer, a cancel finds nothing (and harms nothing).
  queue.cancel(Json(7));
  // Enqueuing and draining again shows that the queue still runs requests after the cancel that
  // found nothing.
  queue.enqueue(request(Json(8), "first"));
  queue.drain();
}

// The table fits characters / 2 + 48, floored and held between 60 and 1200. For example, 26 gives
// 61, 100 gives 98, 2303 gives 1199, and 2304 reaches the cap.
TEST(TokenBudget, ByLineLength) {
  struct Case {
    size_t characters;
    int budget;
  } cases[] = {{0, 60}, {23, 60}, {24, 60}, {25, 60}, {26, 61}, {100, 98}, {2303, 1199}, {2304, 1200}, {3000, 1200}};
  for (const auto& c : cases) EXPECT_EQ(responseTokenBudget(c.characters), c.budget) << c.characters;
}

// Only the exact lowercase names pass, and "social" only for fr-en. Wrong case, a number or null
// all resolve to "x".
TEST(Style, Resolution) {
  EXPECT_EQ(resolveStyle("natural", Direction::frEn), "natural");
  EXPECT_EQ(resolveStyle("natural", Direction::enFr), "natural");
  EXPECT_EQ(resolveStyle("social", Direction::frEn), "social");
  EXPECT_EQ(resolveStyle("social", Direction::enFr), "x");
  EXPECT_EQ(resolveStyle("Natural", Direction::frEn), "x");
  EXPECT_EQ(resolveStyle(Json(3), Direction::frEn), "x");
  EXPECT_EQ(resolveStyle(Json(), Direction::frEn), "x");
}

// An explicit source/target pair wins over the language keys and keeps its order in both
// directions, while fr/en swap for en-fr. An empty side drops the element, and the fourth element
// is never looked at.
TEST(RequestFields, ExamplesLookAtTheFirstThreeOnly) {
  Json examples = Json::parse(R"([
    {"fr":"Bonjour","en":""},
    {"source":"Salut","target":"Hi","fr":"ignored"},
    {"fr":"Merci","en":"Thanks"},
    {"fr":"Quatre","en":"Four"}])");
  EXPECT_EQ(readExamples(examples, Direction::frEn), (std::vector<TextPair>{{"Salut", "Hi"}, {"Merci", "Thanks"}}));
  EXPECT_EQ(readExamples(examples, Direction::enFr), (std::vector<TextPair>{{"Salut", "Hi"}, {"Thanks", "Merci"}}));
  // A single non-object element, or a list that is not an array, gives no examples at all.
  EXPECT_TRUE(readExamples(Json::parse(R"(["text", {"fr":"a","en":"b"}])"), Direction::frEn).empty());
  EXPECT_TRUE(readExamples(Json::parse(R"({"fr":"a","en":"b"})"), Direction::frEn).empty());
  // "source" present but not a string: no fallback to the language key.
  EXPECT_TRUE(readExamples(Json::parse(R"([{"source":1,"fr":"a","en":"b"}])"), Direction::frEn).empty());
  // Texts are cut after 400 characters, with a combining mark counted with its base: 399 'a' plus
  // e with its accent make 400, so the 'z' goes. The 500th 'e' carrying the mark is dropped whole.
  std::string longText(500, 'e');
  longText += "\u0301";  // a combining mark stays with its base
  auto cut = readExamples(Json::array({Json{{"fr", std::string(399, 'a') + "e\u0301z"}, {"en", longText}}}), Direction::frEn);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].first, std::string(399, 'a') + "e\u0301");
  EXPECT_EQ(cut[0].second, std::string(400, 'e'));
}

// Only the first eight elements are read: "devis" plus s0 to s4 make six, since the blank target
// and the numeric source drop their pairs. Both sides are trimmed of spaces and newlines.
TEST(RequestFields, PairsAreTrimmedAndLimitedToEight) {
  Json pairs = Json::array();
  pairs.push_back({{"source", "  devis "}, {"target", "quote\n"}});
  pairs.push_back({{"source", "rdv"}, {"target", "   "}});
  pairs.push_back({{"source", 3}, {"target", "x"}});
  for (int i = 0; i < 10; ++i) pairs.push_back({{"source", "s" + std::to_string(i)}, {"target", "t"}});
  auto read = readPairs(pairs);
  ASSERT_EQ(read.size(), 6u);  // elements 4 to 8 of the list, after the first one
  EXPECT_EQ(read[0], (TextPair{"devis", "quote"}));
  EXPECT_EQ(read.back().first, "s4");
  // A non-object element empties the whole result, not just its own slot.
  EXPECT_TRUE(readPairs(Json::parse(R"([{"source":"a","target":"b"}, 1])")).empty());
}

// model() sets whether sessions may have their transcript replaced. transcripts() gives each style
// one instructions entry, and that entry is the base a reused session is reset to.
class Pool : public ::testing::Test {
 protected:
  std::unique_ptr<LanguageModel> model(bool replaceable) {
    ModelScript script;
    script.transcriptsReplaceable = replaceable;
    return makeScriptedModel(script, "");
  }
  std::map<std::string, Transcript> transcripts() {
    std::map<std::string, Transcript> all;
    for (const char* style : kStyles) all[style].entries.push_back(instructionsEntry(std::string("style ") + style));
    return all;
  }
};

// A prewarmed session is held only for the style it was made for. Each take returns a different
// session, and none is kept afterwards.
TEST_F(Pool, OneCallPerSessionWhereTranscriptsCannotBeReplaced) {
  auto m = model(false);
  SessionPool pool(*m, transcripts());
  pool.prewarm("x");
  EXPECT_TRUE(pool.holds("x"));
  EXPECT_FALSE(pool.holds("natural"));
  auto first = pool.take("x");
  auto second = pool.take("x");
  EXPECT_NE(first, second);
  EXPECT_FALSE(pool.holds("x"));
  EXPECT_EQ(first->transcript(), pool.baseTranscript("x"));
}

// After one respond the session holds three entries, yet the next take returns that same session
// reset to the base. discard forces a new one on the following take.
TEST_F(Pool, ReusedAndResetWhereTranscriptsCanBeReplaced) {
  auto m = model(true);
  SessionPool pool(*m, transcripts());
  auto first = pool.take("natural");
  ASSERT_TRUE(std::holds_alternative<ModelResponse>(first->respond("Bonjour", GenerationOptions::greedyWithLimit(60), {})));
  EXPECT_EQ(first->transcript().entries.size(), 3u);
  auto second = pool.take("natural");
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->transcript(), pool.baseTranscript("natural"));
  EXPECT_TRUE(pool.holds("natural"));
  pool.discard("natural");
  EXPECT_NE(pool.take("natural"), first);
}

// The caller spins until the session reports isResponding, so prewarm runs while the call is still
// in progress.
TEST_F(Pool, PrewarmLeavesARespondingSessionAlone) {
  ModelScript script;
  script.transcriptsReplaceable = true;
  script.replies.push_back(ScriptRule{std::nullopt, std::nullopt, 300, std::string("late"), {}, std::nullopt});
  auto m = makeScriptedModel(script, "");
  SessionPool pool(*m, transcripts());
  auto session = pool.take("x");
  std::thread caller([&] { session->respond("Bonjour", GenerationOptions::greedyWithLimit(60), {}); });
  while (!session->isResponding()) std::this_thread::yield();
  pool.prewarm("x");
  EXPECT_TRUE(session->isResponding());
  caller.join();
  // Its history was not reset underneath the call.
  EXPECT_EQ(session->transcript().entries.size(), 3u);
}

}  // namespace
}  // namespace korvi::llm
