// korvi-llm-translate through its real process on the default llama backend,
// with a tiny model of random weights written at the start of the suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/json_line.h"
#include "support/child_process.h"

namespace korvi::llm {
namespace {

using korvi::testing::ChildProcess;
using namespace std::chrono_literals;

class LlamaService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    modelPath() = (std::filesystem::temp_directory_path() / ("korvi-tiny-" + std::to_string(getpid()) + ".gguf")).string();
    std::string command = std::string(KORVI_TINY_MODEL_BIN) + " " + modelPath() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove(modelPath()); }
  static std::string& modelPath() {
    static std::string path;
    return path;
  }
  static std::unique_ptr<ChildProcess> start(std::map<std::string, std::string> env = {}) {
    env.emplace("KORVI_LLM_MODEL", modelPath());
    env.emplace("KORVI_LLM_BACKEND", "");
    env.emplace("KORVI_LLM_THREADS", "1");
    return std::make_unique<ChildProcess>(std::vector<std::string>{KORVI_LLM_BIN}, env);
  }
  static Json withoutLatency(Json answer) {
    answer.erase("latencyMs");
    return answer;
  }
};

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
      EXPECT_TRUE(answer["code"] == "runaway" || answer["code"] == "empty") << answer;
    }
  }
}

TEST_F(LlamaService, PromptLargerThanTheContextIsAContextFailure) {
  auto child = start({{"KORVI_LLM_CONTEXT", "256"}});
  ASSERT_TRUE(child->readLine(60s));
  child->writeLine(R"({"id":"c","text":"Bonjour"})");
  auto lines = child->finish(120s);
  ASSERT_EQ(lines.size(), 1u);
  Json answer = Json::parse(lines[0]);
  EXPECT_EQ(answer["code"], "context");
  EXPECT_EQ(answer["fatal"], false);
  EXPECT_TRUE(answer["error"].is_string());
}

TEST_F(LlamaService, CancelOfALongGeneration) {
  auto child = start();
  ASSERT_TRUE(child->readLine(60s));
  std::string longLine;
  while (longLine.size() < 2400) longLine += "Le rapport annuel est prêt et je te l'envoie demain matin. ";
  child->writeLine(Json{{"id", 9}, {"text", longLine}}.dump());
  std::this_thread::sleep_for(100ms);
  child->writeLine(R"({"id":9,"type":"cancel"})");
  auto answer = child->readLine(60s);
  ASSERT_TRUE(answer);
  Json line = Json::parse(*answer);
  EXPECT_EQ(line["code"], "cancelled") << line;
  EXPECT_TRUE(line.contains("latencyMs"));
  child->writeLine(R"({"id":10,"text":"Merci"})");
  auto lines = child->finish(120s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["id"], 10);
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace korvi::llm
