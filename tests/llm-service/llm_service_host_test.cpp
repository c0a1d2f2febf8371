// korvi-llm-translate under hosts that hand over their pipes differently:
// a host that stops reading, non-blocking pipes, a standard input that
// cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"
#include "support/watchdog.h"

namespace korvi::llm {
namespace {

using korvi::testing::ChildPipes;
using korvi::testing::ChildProcess;
using korvi::testing::Scripted;
using korvi::testing::scriptedModel;
using korvi::testing::Watchdog;
using namespace std::chrono_literals;

class Host : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start(const std::string& script, const ChildPipes& pipes = {}) {
    model_ = scriptedModel(::testing::UnitTest::GetInstance()->current_test_info()->name(), script);
    return std::make_unique<ChildProcess>(std::vector<std::string>{KORVI_LLM_BIN}, model_.env(), pipes);
  }
  // The source line of each model call, in order.
  std::vector<std::string> respondedSources() const { return korvi::testing::respondedSources(model_.log); }

 private:
  Scripted model_;
};

// Once standard output is closed, the first answer that cannot be written
// ends the service: exit status 0, never SIGPIPE (141), and the requests
// still queued are not served for nobody.
TEST_F(Host, ClosedStandardOutputEndsTheServiceCleanly) {
  auto child = start(R"({"replies":[{"match":"lent","delayMs":300,"reply":"slow"}]})");
  ASSERT_TRUE(child->readLine(10s));
  child->writeLine(R"({"id":1,"text":"Un texte lent"})");
  child->writeLine(R"({"id":2,"text":"Deux"})");
  child->writeLine(R"({"id":3,"text":"Trois"})");
  child->closeOutput();
  // Input still open: the service ends on its own. Should it not, the end
  // of input ends it after a while, and the checks below fail.
  Watchdog watchdog(20s, [&] { child->closeInput(); });
  EXPECT_EQ(child->wait(), 0) << "141 is death by SIGPIPE";
  watchdog.stop();
  EXPECT_EQ(respondedSources(), (std::vector<std::string>{"Un texte lent"}));
  EXPECT_EQ(child->standardError(), "");
}

// A host may hand over non-blocking pipes: a read that finds nothing yet
// is not the end of input, and a full pipe delays answers without losing
// any.
TEST_F(Host, NonBlockingStandardInputWaitsForRequests) {
  auto child = start("{}", ChildPipes{.nonBlockingInput = true});
  ASSERT_TRUE(child->readLine(10s));
  std::this_thread::sleep_for(300ms);  // nothing to read meanwhile
  child->writeLine(R"({"id":1,"text":"Bonjour"})");
  auto answer = child->readLine(10s);
  ASSERT_TRUE(answer) << "the service stopped reading";
  EXPECT_EQ(Json::parse(*answer)["text"], "Bonjour");
  std::this_thread::sleep_for(100ms);
  child->write(R"({"id":2,)");
  std::this_thread::sleep_for(100ms);
  child->write("\"text\":\"Au revoir\"}\n");
  auto lines = child->finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["text"], "Au revoir");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(Host, NonBlockingStandardOutputLosesNoAnswer) {
  auto child = start("{}", ChildPipes{.nonBlockingOutput = true});
  ASSERT_TRUE(child->readLine(10s));
  // 200 answers of about 1 KB: three times what the pipe holds, while the
  // host does not read yet.
  std::string text;
  while (text.size() < 1000) text += "Une phrase de plus. ";
  text.pop_back();
  std::thread sender([&] {
    for (int id = 0; id < 200; ++id) child->writeLine(Json{{"id", id}, {"text", text}}.dump());
  });
  std::this_thread::sleep_for(1s);
  sender.join();
  auto lines = child->finish(60s);
  EXPECT_EQ(child->wait(), 0);
  ASSERT_EQ(lines.size(), 200u);
  for (int id = 0; id < 200; ++id) {
    Json answer = Json::parse(lines[id], nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << "line " << id << " is not whole";
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["text"], text);
  }
}

// A standard input that cannot be read gives the input-error line, then the
// service ends as at the end of input.
TEST_F(Host, UnreadableStandardInputGivesTheInputErrorLine) {
  auto child = start("{}", ChildPipes{.unreadableInput = true});
  auto lines = child->finish(10s);
  EXPECT_EQ(child->wait(), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0]), (Json{{"type", "ready"}, {"engine", "apple-llm"}}));
  Json error = Json::parse(lines[1]);
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["id"], nullptr);
  EXPECT_EQ(error["code"], "stdin");
  ASSERT_TRUE(error["error"].is_string());
  EXPECT_FALSE(error["error"].get<std::string>().empty());
  EXPECT_EQ(error.size(), 4u) << error;
  EXPECT_TRUE(respondedSources().empty());
}

}  // namespace
}  // namespace korvi::llm
