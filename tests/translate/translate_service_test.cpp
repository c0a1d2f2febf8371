// korvi-translate through its real process, as the host runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"
#include "support/test_files.h"

namespace korvi::translate {
namespace {

using korvi::testing::ChildPipes;
using korvi::testing::ChildProcess;
using korvi::testing::childrenOf;
using korvi::testing::commandOutput;
using korvi::testing::commandName;
using korvi::testing::isZombie;
using korvi::testing::parseLines;
using korvi::testing::readLines;
using korvi::testing::scriptedFramework;
using korvi::testing::TempDir;
using korvi::testing::writeTempFile;

// The whole line sent back for a malformed request; it carries no id, so it is compared as it is.
const Json kInvalid = {{"type", "error"}, {"error", "Requête invalide"}};

// The engine's own one-shot run of a text along a route, as `apertium`
// translates a file: `apertium -u fra-cat | apertium -u cat-eng`.
std::string oneShot(const std::string& text, const std::vector<std::string>& modes) {
  // modes[0] is read without a check, so at least one mode is needed; {"fra-cat","cat-eng"} gives
  // "apertium -u fra-cat | apertium -u cat-eng".
  std::string command = "apertium -u " + modes[0];
  for (size_t i = 1; i < modes.size(); ++i) command += " | apertium -u " + modes[i];
  return commandOutput(command, text);
}

// Compares against /proc comm, which Linux cuts to 15 characters, so a longer name would never
// match; "lrx-proc" fits.
std::set<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::set<pid_t> found;
  for (pid_t pid : childrenOf(parent)) {
    if (commandName(pid) == name) found.insert(pid);
  }
  return found;
}

TEST(TranslateService, ReadyLineThenAnswersInOrder) {
  auto s = scriptedFramework("order", R"({"replies":[{"match":"lent","delayMs":150,"reply":"slow"},{"match":"chat","reply":"cat"}]})");
  ChildProcess child({KORVI_TRANSLATE_BIN, "--source", "fr-FR", "--target", "en_US"}, s.env());
  // Empty lines are skipped, the CRLF ending is accepted, and the last request has no newline: it
  // must still be answered when finish closes the input, giving the ready line plus three answers.
  child.write("{\"id\":1,\"text\":\"lent\"}\n\n\n{\"id\":2,\"text\":\"chat\"}\r\n{\"id\":3,\"text\":\"sans fin\"}");
  auto lines = parseLines(child.finish());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.standardError(), "");
  ASSERT_EQ(lines.size(), 4u);
  // The ready line repeats the options exactly as given; "fr-FR" and "en_US" are not normalised.
  EXPECT_EQ(lines[0], (Json{{"type", "ready"}, {"engine", "apple"}, {"source", "fr-FR"}, {"target", "en_US"}, {"ready", true}}));
  EXPECT_EQ(lines[1]["id"], 1);
  EXPECT_EQ(lines[1]["text"], "slow");
  // The rule's delayMs of 150 makes the reported latency at least that.
  EXPECT_GE(lines[1]["latencyMs"].get<int>(), 150);
  EXPECT_EQ(lines[2]["id"], 2);
  EXPECT_EQ(lines[2]["text"], "cat");
  // "sans fin" matches no rule and comes back unchanged; latencyMs is copied from the answer
  // because its value varies.
  EXPECT_EQ(lines[3], (Json{{"id", 3}, {"text", "sans fin"}, {"latencyMs", lines[3]["latencyMs"]}}));
  // The framework saw each text exactly as sent, and only those.
  EXPECT_EQ(readLines(s.log), (std::vector<std::string>{R"({"text":"lent"})", R"({"text":"chat"})", R"({"text":"sans fin"})"}));
}

TEST(TranslateService, OptionsAndTheirFallbacks) {
  auto s = scriptedFramework("options", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string source, target;
  } cases[] = {
      {{}, "fr", "en"},
      {{"--source"}, "fr", "en"},
      {{"--source", "en", "--target", "fr", "--source", "de"}, "en", "fr"},
      {{"--target", "--source"}, "fr", "--source"},
      {{"--SOURCE", "x", "stray"}, "fr", "en"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{KORVI_TRANSLATE_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, s.env());
    // finish closes the input at once, so the ready line is the only output expected.
    auto lines = parseLines(child.finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["source"], c.source);
    EXPECT_EQ(lines[0]["target"], c.target);
  }
}

TEST(TranslateService, PairNotInstalledEndsStartUp) {
  struct Case {
    const char* status;
    const char* word;
  } cases[] = {{"supported", "supported"}, {"unsupported", "unsupported"}, {"pending", "unknown"}};
  for (const auto& c : cases) {
    auto s = scriptedFramework(std::string("status-") + c.status, std::string(R"({"status":")") + c.status + "\"}");
    ChildProcess child({KORVI_TRANSLATE_BIN}, s.env());
    child.writeLine(R"({"id":1,"text":"jamais lu"})");
    auto lines = parseLines(child.finish());
    // Exit status 2 and an empty log show that start-up stopped before the request written was
    // ever translated.
    EXPECT_EQ(child.wait(), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Json{{"type", "error"},
                              {"engine", "apple"},
                              {"status", c.word},
                              {"error", "La paire de langues fr \u2192 en n\u2019est pas installée sur ce Mac."}}));
    EXPECT_EQ(readLines(s.log).size(), 0u);
  }
}

TEST(TranslateService, UnusableScriptEndsStartUp) {
  // A script that is not JSON and one whose match is a number both fail start-up, with an error
  // that mentions the script.
  for (std::string script : {std::string("{not json"), std::string(R"({"replies":[{"match":1,"reply":"x"}]})")}) {
    auto s = scriptedFramework("bad-script", script);
    ChildProcess child({KORVI_TRANSLATE_BIN}, s.env());
    auto lines = parseLines(child.finish());
    EXPECT_EQ(child.wait(), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["type"], "error");
    EXPECT_NE(lines[0]["error"].get<std::string>().find("script"), std::string::npos);
  }
  // No _LOG variable here, and a script path that does not exist still gives one error line,
  // status 2 and nothing on standard error.
  ChildProcess missing({KORVI_TRANSLATE_BIN}, {{"KORVI_TRANSLATE_BACKEND", "script"}, {"KORVI_TRANSLATE_SCRIPT", "/nonexistent.json"}});
  EXPECT_EQ(missing.finish().size(), 1u);
  EXPECT_EQ(missing.wait(), 2);
  EXPECT_EQ(missing.standardError(), "");
}

TEST(TranslateService, NotReadyStillServes) {
  // ready:false is only reported: requests are still served, and the rule without a match answers
  // this text, keeping the string id "a".
  auto s = scriptedFramework("not-ready", R"({"ready":false,"replies":[{"error":"Données absentes"}]})");
  ChildProcess child({KORVI_TRANSLATE_BIN}, s.env());
  child.writeLine(R"({"id":"a","text":"bonjour"})");
  auto lines = parseLines(child.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ready"], false);
  EXPECT_EQ(lines[1]["error"], "Données absentes");
  EXPECT_EQ(lines[1]["id"], "a");
}

// Some hosts hand over non-blocking pipes: an empty input is not its end, and
// a full output loses no answer.
TEST(TranslateService, NonBlockingStandardInputAndOutput) {
  auto s = scriptedFramework("non-blocking", "{}");
  ChildProcess child({KORVI_TRANSLATE_BIN}, s.env(), ChildPipes{.nonBlockingInput = true, .nonBlockingOutput = true});
  ASSERT_TRUE(child.readLine());
  // The service sees its non-blocking input empty for 200 ms before anything is written; it must
  // keep waiting rather than take that as the end of input.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // input empty all that time
  const int count = 200;
  // 200 answers of about 20 KB each come to roughly 4 MB.
  const std::string text(20000, 'x');  // 4 MB of answers in all, far more than a pipe holds
  // Writing from another thread lets the requests go in while the service's output is full and
  // nobody reads it; a single thread would block on its own writes.
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) child.writeLine(Json{{"id", i}, {"text", text}}.dump());
    child.closeInput();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a slow reader: the output fills up
  std::vector<std::string> raw;
  while (auto line = child.readLine()) raw.push_back(*line);
  writer.join();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.standardError(), "");
  // One answer per id, in order, shows that no answer was lost when a write found the output full.
  ASSERT_EQ(raw.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Json answer = Json::parse(raw[i]);
    EXPECT_EQ(answer["id"], i);
    EXPECT_EQ(answer["text"], text);
  }
}

TEST(TranslateService, BadLinesGetTheInvalidRequestLineAndServiceGoesOn) {
  auto s = scriptedFramework("bad-lines", "{}");
  ChildProcess child({KORVI_TRANSLATE_BIN}, s.env());
  // 10 MB, far more than a pipe holds, must come back whole.
  std::string bigText(10 * 1024 * 1024, 'a');
  // The answers to these large lines fill the output pipe while the test is still writing, so the
  // writes need their own thread.
  std::thread writer([&] {
    child.write("not json\n[1]\n{}\n   \n{\"id\":1,\"text\":7}\n{\"text\":\"x\"}\n{\"id\":\"\xFF\",\"text\":\"x\"}\n");
    child.write("{\"type\":\"cancel\",\"id\":4}\n{\"id\":5,\"text\":\"  \\n \"}\n");
    child.write("{\"id\":6,\"text\":\"" + bigText + "\"}\n");
    child.write(std::string(10 * 1024 * 1024, '[') + "\n");
    child.write("{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"text\":\"x\"}\n");
    child.write("{\"id\":7,\"type\":\"cancel\",\"text\":\"ok\"}\n");
    child.closeInput();
  });
  std::vector<std::string> raw;
  while (auto line = child.readLine()) raw.push_back(*line);
  writer.join();
  auto lines = parseLines(raw);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.standardError(), "");
  ASSERT_EQ(lines.size(), 14u);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(lines[i], kInvalid) << i;
  // Whitespace-only text is answered as an empty text with latency 0.
  EXPECT_EQ(lines[9], (Json{{"id", 5}, {"text", ""}, {"latencyMs", 0}}));
  EXPECT_EQ(lines[10]["text"].get<std::string>().size(), bigText.size());
  // 10 MB of '[' and an id nested 100000 deep are each answered as invalid, and the exit status 0
  // checked above shows the service went on.
  EXPECT_EQ(lines[11], kInvalid);
  EXPECT_EQ(lines[12], kInvalid);
  // A line with both type "cancel" and a text is served as an ordinary request.
  EXPECT_EQ(lines[13]["text"], "ok");
}

// Apertium: the real pipelines installed by the setup script.
TEST(ApertiumService, TranslatesBothWays) {
  struct Case {
    const char *source, *target, *text;
    std::vector<std::string> expected;
  } cases[] = {
      {"fr", "en", "Le chat mange une pomme.", {"cat", "eats", "apple"}},
      {"en", "fr", "The dog eats an apple.", {"chien", "mange", "pomme"}},
  };
  for (const auto& c : cases) {
    // No scripted environment, so the real Apertium backend runs; only a few words are checked, as
    // the full wording depends on the installed data.
    ChildProcess child({KORVI_TRANSLATE_BIN, "--source", c.source, "--target", c.target});
    auto ready = child.readLine();
    ASSERT_TRUE(ready);
    EXPECT_EQ(Json::parse(*ready)["ready"], true);
    child.writeLine(Json{{"id", 1}, {"text", c.text}}.dump());
    auto lines = parseLines(child.finish());
    ASSERT_EQ(lines.size(), 1u);
    std::string text = lines[0]["text"];
    for (const auto& word : c.expected) EXPECT_NE(text.find(word), std::string::npos) << text;
    EXPECT_EQ(child.standardError(), "");
  }
}

TEST(ApertiumService, StreamMarkupInUserTextIsTextAndLineBreaksSurvive) {
  ChildProcess child({KORVI_TRANSLATE_BIN});
  ASSERT_TRUE(child.readLine());
  // Characters the Apertium stream treats as markup; each must come out as text.
  std::string injection = "^chat<n><pl>$ [xq] {zq} qz/wx \\ @qc <qd> $qe";
  child.writeLine(Json{{"id", 1}, {"text", injection}}.dump());
  // The length 20 keeps the embedded NUL, which a plain string literal constructor would stop at;
  // the answer must still contain it.
  child.writeLine(Json{{"id", 2}, {"text", std::string("Le chat.\0^Le$ chien.", 20)}}.dump());
  child.writeLine(Json{{"id", 3}, {"text", "Le chat.\n\nLe chien.\n"}}.dump());
  child.writeLine(Json{{"id", 4}, {"text", "La pomme."}}.dump());
  auto lines = parseLines(child.finish());
  ASSERT_EQ(lines.size(), 4u);
  std::string first = lines[0]["text"];
  for (const char* kept : {"^", "<n><pl>$", "[xq]", "{zq}", "qz/wx", "\\", "@qc", "<qd>", "$qe"})
    EXPECT_NE(first.find(kept), std::string::npos) << kept << " in " << first;
  std::string second = lines[1]["text"];
  ASSERT_NE(second.find('\0'), std::string::npos) << second;
  EXPECT_NE(second.find("^"), std::string::npos);
  // The blank line must directly follow the first sentence: "cat." is 4 bytes, so "\n\n" starts 4
  // bytes after it.
  EXPECT_EQ(lines[2]["text"].get<std::string>().find("\n\n"), lines[2]["text"].get<std::string>().find("cat.") + 4)
      << lines[2]["text"];
  EXPECT_EQ(lines[2]["text"].get<std::string>().back(), '\n');
  // Still in step: the last request gets its own translation.
  EXPECT_NE(lines[3]["text"].get<std::string>().find("apple"), std::string::npos) << lines[3]["text"];
}

// What the service answers is what the engine gives in a one-shot run of the
// same text: the framing loses no word, escapes what the engine would take
// for markup, flushes every request and gives the engine composed text.
TEST(ApertiumService, TranslatesEachTextAsTheEnginesOwnOneShotRun) {
  struct Case {
    std::string text;
    // Empty means the text is already in NFC and oneShot gets the text itself.
    std::string composed;  // the same text in NFC, when it is not
  };
  struct Direction {
    const char *source, *target;
    std::vector<std::string> modes;
    std::vector<Case> cases;
  } directions[] = {
      {"fr",
       "en",
       {"fra-cat", "cat-eng"},
       {{"Comment ça va", ""},
        {"Je crois que c'est", ""},
        {"Merci pour tout", ""},
        {"Il fait beau.", ""},
        {"Salut ^^", ""},
        {"^_^", ""},
        {"Salut ^", ""},
        {"a~b", ""},
        {"~ puis ~~ et ~", ""},
        {std::string(100000, '~'), ""},
        {"e\u0301te\u0301 a\u0300 Paris", "été à Paris"},
        {"C\u0327a va tre\u0300s bien", "Ça va très bien"},
        {"Le chat.\n\nLe chien.\n", ""},
        {"  deux  espaces\tet une tabulation  ", ""},
        {"[x] {y} <z> $ @ / \\ fin \\", ""}}},
      {"en",
       "fr",
       {"eng-cat", "cat-fra"},
       {{"How are you", ""}, {"Hi ^^", ""}, {"a~b", ""}, {"The cat.\r\n\r\nThe dog", ""}, {"cafe\u0301", "café"}}},
  };
  for (const auto& direction : directions) {
    ChildProcess child({KORVI_TRANSLATE_BIN, "--source", direction.source, "--target", direction.target});
    ASSERT_TRUE(child.readLine());
    for (const auto& c : direction.cases) {
      child.writeLine(Json{{"id", 1}, {"text", c.text}}.dump());
      auto answer = child.readLine();
      ASSERT_TRUE(answer);
      // The expected text comes from apertium run on the same input, composed first when needed;
      // this shows the service composes decomposed accents before the engine sees them.
      std::string expected = oneShot(c.composed.empty() ? c.text : c.composed, direction.modes);
      EXPECT_EQ(Json::parse(*answer)["text"], expected) << c.text.substr(0, 60);
    }
    child.finish();
    EXPECT_EQ(child.wait(), 0);
  }
}

// A request leaves nothing behind: the same text gets the same translation
// at any point of a session, across the recycling of the engine's processes.
TEST(ApertiumService, SameTextTranslatedAlikeWhateverCameBefore) {
  // 3 sets KORVI_APERTIUM_RECYCLE low enough for the recycled programs to be replaced during the
  // twelve requests; the check on lrx-proc after the loop depends on that.
  ChildProcess child({KORVI_TRANSLATE_BIN}, {{"KORVI_APERTIUM_RECYCLE", "3"}});
  ASSERT_TRUE(child.readLine());
  // Taken just after the ready line, before any request.
  const std::set<pid_t> firstLexicalSelectors = childrenNamed(child.pid(), "lrx-proc");
  const size_t firstCount = childrenOf(child.pid()).size();
  const std::vector<std::string> texts = {"Bonjour.", "Ferme la porte.", "Bonjour.", "xyz + œuvre", "Bonjour.",
                                          "Salut ^^", "Comment ça va", "Bonjour.", "Merci pour tout",
                                          "Ferme la porte.", "Comment ça va", "Bonjour."};
  std::map<std::string, std::string> expected;
  for (const auto& text : texts) {
    // Each distinct text is translated once by the one-shot engine before the session is used.
    if (!expected.contains(text)) expected[text] = oneShot(text, {"fra-cat", "cat-eng"});
  }
  for (const auto& text : texts) {
    child.writeLine(Json{{"id", text}, {"text", text}}.dump());
    auto answer = child.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(*answer)["text"], expected[text]) << "after the requests before " << text;
    // Leaves time for spare processes to start between requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a user's pace
  }
  // Recycled: the programs that grow are new ones, and none is left behind.
  auto lexicalSelectors = childrenNamed(child.pid(), "lrx-proc");
  for (pid_t pid : lexicalSelectors) EXPECT_FALSE(firstLexicalSelectors.contains(pid));
  auto programs = childrenOf(child.pid());
  // Spares may run beside the programs they will replace, but the total stays within twice the
  // start-up count.
  EXPECT_LE(programs.size(), 2 * firstCount);
  for (pid_t pid : programs) EXPECT_FALSE(isZombie(pid)) << commandName(pid);
  child.finish();
  EXPECT_EQ(child.wait(), 0);
}

// The engine's processes hold their pipes and data files only: nothing the
// host left open to the service, no pipe of another program.
TEST(ApertiumService, EngineInheritsNoDescriptor) {
  std::string marker = writeTempFile("inherited-marker", "x");
  // bash opens the marker on descriptor 7 ($0 is the marker, $1 the binary) and then execs the
  // service, which so starts with a descriptor it must not pass on.
  ChildProcess child({"/bin/bash", "-c", "exec 7<\"$0\"; exec \"$1\"", marker, KORVI_TRANSLATE_BIN});
  ASSERT_TRUE(child.readLine());
  child.writeLine(R"({"id":1,"text":"Bonjour."})");
  ASSERT_TRUE(child.readLine());
  auto programs = childrenOf(child.pid());
  // The check expects the installed route to run more than ten programs.
  ASSERT_GT(programs.size(), 10u);
  for (pid_t pid : programs) {
    std::error_code ec;
    // The error code is ignored: a process that ends between listing and reading gives no entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      // Descriptors 0 to 2 are each program's own pipeline ends; only higher ones are checked.
      if (std::stoi(entry.path().filename().string()) <= 2) continue;
      std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      EXPECT_NE(target, marker) << commandName(pid);
      // rfind("pipe:", 0) is 0 only when the link target starts with "pipe:", an anonymous pipe.
      EXPECT_NE(target.rfind("pipe:", 0), 0u) << commandName(pid) << " " << target;
    }
  }
  child.finish();
  EXPECT_EQ(child.wait(), 0);
}

TEST(ApertiumService, KilledPipelineProgramIsReplaced) {
  ChildProcess child({KORVI_TRANSLATE_BIN});
  ASSERT_TRUE(child.readLine());
  auto programs = childrenOf(child.pid());
  ASSERT_GT(programs.size(), 10u);
  // Kills a program in the middle of the chain.
  kill(programs[programs.size() / 2], SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.writeLine(R"({"id":1,"text":"Le chat mange une pomme."})");
  auto answer = child.readLine();
  ASSERT_TRUE(answer);
  EXPECT_NE(Json::parse(*answer)["text"].get<std::string>().find("apple"), std::string::npos) << *answer;
  // The killed program has been replaced, so the count is the same as before.
  EXPECT_EQ(childrenOf(child.pid()).size(), programs.size());
  child.finish();
  EXPECT_EQ(child.wait(), 0);
}

class BrokenEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // One mode file, fra-eng, with two fake stages, the first taking $1. From the expectations
    // below, they upper-case the text, "HANG" makes them stop answering and "DIE" makes them stop
    // running.
    std::ofstream(folder / "fra-eng.mode") << KORVI_FAKE_STAGE << " $1 | " << KORVI_FAKE_STAGE << "\n";
  }
  TempDir dir;
  std::filesystem::path folder = dir.path();
};

TEST_F(BrokenEngine, HangOrDeathFailsOnlyThatRequest) {
  ChildProcess child({KORVI_TRANSLATE_BIN},
                     {{"KORVI_APERTIUM_MODES", folder.string()}, {"KORVI_TRANSLATE_TIMEOUT_MS", "300"}});
  child.writeLine(R"({"id":1,"text":"avant"})");
  child.writeLine(R"({"id":2,"text":"HANG"})");
  child.writeLine(R"({"id":3,"text":"entre"})");
  child.writeLine(R"({"id":4,"text":"DIE"})");
  child.writeLine(R"({"id":5,"text":"fin"})");
  auto lines = parseLines(child.finish());
  EXPECT_EQ(child.wait(), 0);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["ready"], true);
  EXPECT_EQ(lines[1]["text"], "AVANT");
  EXPECT_EQ(lines[2]["error"], "Le moteur de traduction ne répond plus");
  EXPECT_TRUE(lines[2]["latencyMs"].is_number_integer());
  EXPECT_EQ(lines[3]["text"], "ENTRE");
  EXPECT_EQ(lines[4]["error"], "Le moteur de traduction s’est arrêté");
  EXPECT_EQ(lines[5]["text"], "FIN");
}

TEST_F(BrokenEngine, NoRouteGivesSupportedWhenDebianHasOne) {
  // Without any mode file, start-up ends with status 2 and "supported", because fr to en is a pair
  // that debianPackagesRoute accepts.
  std::filesystem::remove(folder / "fra-eng.mode");
  ChildProcess child({KORVI_TRANSLATE_BIN}, {{"KORVI_APERTIUM_MODES", folder.string()}});
  auto lines = parseLines(child.finish());
  EXPECT_EQ(child.wait(), 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "supported");
}

}  // namespace
}  // namespace korvi::translate
