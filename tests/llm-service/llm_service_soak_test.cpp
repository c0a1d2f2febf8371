// Thousands of requests as fast as they can be written, with cancels of
// earlier ids and malformed lines among them: every request is answered
// exactly once, in arrival order, and the process ends cleanly.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"

namespace korvi::llm {
namespace {

// Only texts matching "slow" have a scripted rule, with a delay, so every seventh request (ids 0,
// 7, 14…) takes longer and later ones queue up behind it.
TEST(Soak, FiveThousandRequestsWithCancelsAndGarbage) {
  std::string script = korvi::testing::writeTempFile("soak.json", R"({"replies":[{"match":"slow","delayMs":1,"reply":"ok"}]})");
  korvi::testing::ChildProcess child({KORVI_LLM_BIN}, {{"KORVI_LLM_BACKEND", "script"}, {"KORVI_LLM_SCRIPT", script}});
  ASSERT_TRUE(child.readLine());
  // The fixed seed makes the same cancels and garbage lines come back on every run.
  std::mt19937 random(20261213);
  std::string input;
  int requests = 0, malformed = 0;
  for (int i = 0; i < 5000; ++i) {
    input += Json{{"id", i}, {"text", (i % 7 == 0 ? "slow " : "texte ") + std::to_string(i)}}.dump() + "\n";
    ++requests;
    // A cancel names a random id from 0 to i, often one already answered. Either way each request
    // must still get exactly one answer.
    if (random() % 10 == 0) input += Json{{"id", static_cast<int>(random() % (i + 1))}, {"type", "cancel"}}.dump() + "\n";
    if (random() % 20 == 0) {
      // Each garbage line is counted as malformed and must be matched by exactly one answer
      // carrying "type" with code "request".
      const char* garbage[] = {"{", "[]", "{}", "nul", "{\"type\":\"cancel\"}", "\xFF\xFE"};
      input += std::string(garbage[random() % 6]) + "\n";
      ++malformed;
    }
  }
  // Writing from its own thread keeps both pipes moving. With one thread, a full input pipe and a
  // full output pipe would block the test and the child on each other.
  std::thread writer([&] {
    child.write(input);
    child.closeInput();
  });
  std::vector<int> answered;
  int invalid = 0;
  while (auto line = child.readLine(std::chrono::seconds(120))) {
    Json message = Json::parse(*line);
    if (message.contains("type")) {
      EXPECT_EQ(message["code"], "request");
      ++invalid;
      continue;
    }
    answered.push_back(message["id"].get<int>());
    if (message.contains("code")) {
      EXPECT_EQ(message["code"], "cancelled") << *line;
    } else {
      EXPECT_TRUE(message["text"].is_string()) << *line;
    }
  }
  writer.join();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(invalid, malformed);
  // Ids were sent as 0, 1, 2… so answered[i] == i checks both that each request is answered once
  // and that answers follow arrival order.
  ASSERT_EQ(answered.size(), static_cast<size_t>(requests));
  for (int i = 0; i < requests; ++i) ASSERT_EQ(answered[i], i);
}

}  // namespace
}  // namespace korvi::llm
