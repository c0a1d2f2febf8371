// korvi-llm-translate through its real process on the default llama backend,
// with a tiny model of random weights written at the start of the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/json_line.h"
#include "support/child_process.h"

namespace korvi::llm {
namespace {

using korvi::testing::ChildProcess;
using namespace std::chrono_literals;

// The model file name includes the process id, so suites that run at the same time write different
// files; the tool named by KORVI_TINY_MODEL_BIN writes it and must exit with 0.
class LlamaService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    modelPath() = (std::filesystem::temp_directory_path() / ("korvi-tiny-" + std::to_string(getpid()) + ".gguf")).string();
    std::string command = std::string(KORVI_TINY_MODEL_BIN) + " " + modelPath() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove(modelPath()); }
  // A function-local static, so set-up, tear-down and every test share one path.
  static std::string& modelPath() {
    static std::string path;
    return path;
  }
  // emplace leaves any key the caller already gave, so a test can set its own KORVI_LLM_CONTEXT or
  // other value while these serve as defaults; the empty backend picks the default one.
  static std::unique_ptr<ChildProcess> start(std::map<std::string, std::string> env = {}) {
    env.emplace("KORVI_LLM_MODEL", modelPath());
    env.emplace("KORVI_LLM_BACKEND", "");
    env.emplace("KORVI_LLM_THREADS", "1");
    return std::make_unique<ChildProcess>(std::vector<std::string>{KORVI_LLM_BIN}, env);
  }
  // The latency differs from run to run and is removed so that answers can be compared exactly.
  static Json withoutLatency(Json answer) {
    answer.erase("latencyMs");
    return answer;
  }
};

// For a missing file and a file that is not a model, the service must exit with 2 after one JSON
// line carrying the fixed unavailable message, and write nothing to standard error. With the tiny
// model it sends the ready line, and closing its input with no request gives no more lines and
// exit 0.
TEST_F(LlamaService, AvailableOnlyWithALoadableModelFile) {
  std::string notAModel = korvi::testing::writeTempFile("not-a-model.gguf", "GGUF but not really");
  for (const std::string& path : {std::string("/nonexistent/model.gguf"), notAModel}) {
    ChildProcess child({KORVI_LLM_BIN}, {{"KORVI_LLM_BACKEND", ""}, {"KORVI_LLM_MODEL", path}});
    auto lines = child.finish();
    EXPECT_EQ(child.wait(), 2) << path;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["error"], "Apple Intelligence n\u2019est pas disponible sur ce Mac.");
    EXPECT_EQ(child.standardError(), "");
  }
  auto child = start();
  auto ready = child->readLine(60s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(Json::parse(*ready), (Json{{"type", "ready"}, {"engine", "apple-llm"}}));
  EXPECT_TRUE(child->finish().empty());
  EXPECT_EQ(child->wait(), 0);
}

// Standard error without AddressSanitizer's own lines ("==pid==WARNING:
// AddressSanitizer failed to allocate ..." where an allocation is refused).
std::string withoutSanitizerLines(const std::string& text) {
  // Walks the text line by line, keeping each newline; a last line with no newline runs to the end
  // of the text. Example: "==1==W\nx\n" gives "x\n".
  std::string kept;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    // A line that does not start with "==" is kept; compare looks only at the characters that
    // exist, so a lone "=" is kept too.
    if (text.compare(begin, 2, "==") != 0) kept.append(text, begin, end - begin);
    begin = end;
  }
  return kept;
}

// A context of the configured size is made at start-up: a machine that
// cannot give a session its context has no available model (exit 2), rather
// than a model whose every request fails. KORVI_LLM_DEBUG=1 says why on
// standard error.
TEST_F(LlamaService, UnavailableWithTheReasonOnStandardError) {
  std::string notAModel = korvi::testing::writeTempFile("not-a-model-debug.gguf", "GGUF but not really");
  // A context of 8 million tokens needs 4 GB for the tiny model's memory:
  // more than the service may allocate here.
#if defined(__SANITIZE_ADDRESS__)
  const std::vector<std::string> limited = {KORVI_LLM_BIN};
  // Under the address sanitizer the allocation cap is set through its options and refused
  // allocations return null; otherwise a shell caps the virtual memory with ulimit and then execs
  // the service, which it receives as "$0".
  const std::map<std::string, std::string> limit = {
      {"ASAN_OPTIONS", "max_allocation_size_mb=1024:allocator_may_return_null=1"}};
#else
  // In the shell command "$0" is the first argument after the script, here KORVI_LLM_BIN.
  const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -v 3000000 && exec \"$0\"", KORVI_LLM_BIN};
  const std::map<std::string, std::string> limit;
#endif
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    std::string why;
  } cases[] = {
      {{KORVI_LLM_BIN}, {{"KORVI_LLM_MODEL", "/nonexistent/model.gguf"}}, "No model file at /nonexistent/model.gguf"},
      {{KORVI_LLM_BIN}, {{"KORVI_LLM_MODEL", notAModel}}, "Cannot load the model file " + notAModel},
      {limited, {{"KORVI_LLM_MODEL", modelPath()}, {"KORVI_LLM_CONTEXT", "8000000"}},
       "Cannot make a context of 8000000 tokens for the model in " + modelPath()},
  };
  for (auto& c : cases) {
    // insert and emplace do not overwrite keys that a case has already set.
    c.environment.insert(limit.begin(), limit.end());
    c.environment.emplace("KORVI_LLM_BACKEND", "");
    c.environment.emplace("KORVI_LLM_THREADS", "1");
    // Every case runs twice: with KORVI_LLM_DEBUG=1 standard error must hold exactly one line
    // starting with the reason, and without it standard error must be empty once the sanitizer's
    // own lines are removed.
    for (const bool debug : {true, false}) {
      auto environment = c.environment;
      if (debug) environment["KORVI_LLM_DEBUG"] = "1";
      ChildProcess child(c.argv, environment);
      auto lines = child.finish(120s);
      EXPECT_EQ(child.wait(), 2) << c.why;
      ASSERT_EQ(lines.size(), 1u) << c.why;
      EXPECT_EQ(Json::parse(lines[0])["error"], "Apple Intelligence n\u2019est pas disponible sur ce Mac.");
      const std::string diagnostics = withoutSanitizerLines(child.standardError());
      if (!debug) {
        EXPECT_EQ(diagnostics, "") << c.why;
        continue;
      }
      // rfind with position 0 can only match at the start, so comparing its result with 0 tests
      // for a prefix.
      EXPECT_EQ(diagnostics.rfind("korvi-llm-translate: the model is not available: " + c.why, 0), 0u) << diagnostics;
      EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    }
  }
}

// Two separate processes answer the same two requests; runs holds the first process's answers at 0
// and 1 and the second's at 2 and 3.
TEST_F(LlamaService, GreedyAnswersAreTheSameRunToRun) {
  std::vector<Json> runs;
  for (int run = 0; run < 2; ++run) {
    auto child = start();
    ASSERT_TRUE(child->readLine(60s));
    child->writeLine(R"({"id":1,"text":"Bonjour tout le monde"})");
    child->writeLine(R"({"id":2,"text":"Le chat dort."})");
    auto lines = child->finish(120s);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) runs.push_back(withoutLatency(Json::parse(line)));
  }
  EXPECT_EQ(runs[0], runs[2]);
  EXPECT_EQ(runs[1], runs[3]);
  // Random weights answer with something, never with a model failure.
  for (const auto& answer : runs) {
    if (answer.contains("code")) {
      // Random weights may run to the budget or produce nothing, so only these two codes are
      // accepted.
      EXPECT_TRUE(answer["code"] == "runaway" || answer["code"] == "empty") << answer;
    }
  }
}

TEST_F(LlamaService, PromptLargerThanTheContextIsAContextFailure) {
  // A 256-token context cannot hold the prompt the service builds even for "Bonjour".
  auto child = start({{"KORVI_LLM_CONTEXT", "256"}});
  ASSERT_TRUE(child->readLine(60s));
  child->writeLine(R"({"id":"c","text":"Bonjour"})");
  auto lines = child->finish(120s);
  ASSERT_EQ(lines.size(), 1u);
  Json answer = Json::parse(lines[0]);
  EXPECT_EQ(answer["code"], "context");
  // A context failure is expected to be reported as not fatal, so the service keeps running after
  // it.
  EXPECT_EQ(answer["fatal"], false);
  EXPECT_TRUE(answer["error"].is_string());
}

TEST_F(LlamaService, CancelOfALongGeneration) {
  auto child = start();
  ASSERT_TRUE(child->readLine(60s));
  std::string longLine;
  while (longLine.size() < 2400) longLine += "Le rapport annuel est prêt et je te l'envoie demain matin. ";
  // The text is about 2,400 characters long, so that generation is still running when the cancel
  // arrives 100 ms later.
  child->writeLine(Json{{"id", 9}, {"text", longLine}}.dump());
  std::this_thread::sleep_for(100ms);
  // The cancel names the request by its id, 9.
  child->writeLine(R"({"id":9,"type":"cancel"})");
  auto answer = child->readLine(60s);
  ASSERT_TRUE(answer);
  Json line = Json::parse(*answer);
  // The cancelled request still gets an answer, and that answer carries its latency.
  EXPECT_EQ(line["code"], "cancelled") << line;
  EXPECT_TRUE(line.contains("latencyMs"));
  child->writeLine(R"({"id":10,"text":"Merci"})");
  auto lines = child->finish(120s);
  ASSERT_EQ(lines.size(), 1u);
  // The next request is answered normally, which shows that the service still works after the
  // cancel.
  EXPECT_EQ(Json::parse(lines[0])["id"], 10);
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace korvi::llm
