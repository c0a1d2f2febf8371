#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "translate/apertium/pipeline.h"
#include "translate/apertium/routes.h"
#include "translate/apertium/stream_format.h"
#include "translate/script/scripted_framework.h"
#include "translate/service.h"

namespace korvi::translate {
namespace {

TEST(StreamFormat, EscapesEveryStreamCharacterAndKeepsLineBreaks) {
  struct Case {
    std::string text, stream;
  } cases[] = {
      {"plain text", "plain text[]"},
      {"^a<n>$", "\\^a\\<n\\>\\$[]"},
      {"[b]{c}/d\\e@f", "\\[b\\]\\{c\\}\\/d\\\\e\\@f[]"},
      {"one\ntwo\n\n\nthree", "one[\n]two[\n\n\n]three[]"},
      {"end\n", "end[\n][]"},
      {"a\0b", "ab[]"},
  };
  cases[5].text = std::string("a\0b", 3);
  for (const auto& c : cases) {
    EXPECT_EQ(toApertiumStream(c.text), c.stream);
    if (c.text.find(std::string(1, 0)) == std::string::npos) {
      EXPECT_EQ(fromApertiumStream(c.stream), c.text);
    }
  }
}

TEST(ModeFile, ProgramsGetNullFlushAndNoUnknownMarks) {
  auto commands = parseModeFile(
      "lt-proc -w '/data/x y.bin' | apertium-tagger -g $2 '/data/p' | lt-proc $1 -b \"/data/gen.bin\"\n");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (Command{"lt-proc", "-z", "-w", "/data/x y.bin"}));
  EXPECT_EQ(commands[1], (Command{"apertium-tagger", "-z", "-g", "/data/p"}));
  EXPECT_EQ(commands[2], (Command{"lt-proc", "-z", "-n", "-b", "/data/gen.bin"}));
}

TEST(ModeFile, RefusesWhatIsNotAPlainPipeline) {
  for (const char* text : {"", "a | | b", "lt-proc 'unclosed", "lt-proc $(rm -rf x)", "a; b", "a && b",
                           "a > /tmp/out"}) {
    EXPECT_TRUE(parseModeFile(text).empty()) << text;
  }
}

TEST(Routes, LanguageIdentifiersAsTheHostSendsThem) {
  struct Case {
    const char* identifier;
    const char* code;
  } cases[] = {{"fr", "fra"}, {"fr-FR", "fra"}, {"fr_CA", "fra"}, {"fra", "fra"}, {"en", "eng"},
               {"en_US", "eng"}, {"eng", "eng"}, {"ca", "cat"}, {"es", "spa"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(languageCode(c.identifier), c.code) << c.identifier;
}

class ModesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("korvi-modes-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void add(const std::string& name) { std::ofstream(folder / (name + ".mode")) << "cat\n"; }
  std::vector<std::string> route(const char* from, const char* to) {
    auto found = findInstalledRoute(folder.string(), from, to);
    std::vector<std::string> names;
    if (found) {
      for (const auto& file : found->modeFiles) names.push_back(std::filesystem::path(file).stem().string());
    }
    return names;
  }
  std::filesystem::path folder;
};

TEST_F(ModesFolder, PrefersDirectThenCatalanThenSpanish) {
  add("fr-es");
  add("es-en");
  EXPECT_EQ(route("fr", "en"), (std::vector<std::string>{"fr-es", "es-en"}));
  add("fra-cat");
  add("cat-eng");
  add("cat-eng_US");
  EXPECT_EQ(route("fr-FR", "en_US"), (std::vector<std::string>{"fra-cat", "cat-eng"}));
  add("fra-eng");
  EXPECT_EQ(route("fra", "eng"), (std::vector<std::string>{"fra-eng"}));
  EXPECT_TRUE(route("en", "fr").empty());
  EXPECT_TRUE(route("fr", "fr").empty());
}

TEST_F(ModesFolder, VariantModesAreNotRoutes) {
  add("eng-cat_valencia");
  add("cat-fra");
  EXPECT_TRUE(route("en", "fr").empty());
}

TEST(Routes, DebianPackagedPairs) {
  EXPECT_TRUE(debianPackagesRoute("fr", "en"));
  EXPECT_TRUE(debianPackagesRoute("en-GB", "fr"));
  EXPECT_TRUE(debianPackagesRoute("fr", "es"));
  EXPECT_FALSE(debianPackagesRoute("fr", "de"));
  EXPECT_FALSE(debianPackagesRoute("zz", "en"));
}

TEST(Pipeline, AnswersInStepAndRestartsAfterADeadProgram) {
  Pipeline pipeline({{"cat"}, {"cat"}}, std::chrono::milliseconds(2000));
  for (std::string text : {std::string("one"), std::string("two"), std::string(200000, 0x78)}) {
    PipelineReply reply = pipeline.run(text);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.output, text);
  }
  auto before = pipeline.pids();
  ::kill(before[1], SIGKILL);
  usleep(50000);
  PipelineReply reply = pipeline.run("after");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.output, "after");
  EXPECT_NE(pipeline.pids(), before);
}

TEST(Pipeline, SilentProgramTimesOut) {
  Pipeline pipeline({{"sleep", "5"}}, std::chrono::milliseconds(200));
  PipelineReply reply = pipeline.run("x");
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.error.empty());
  EXPECT_FALSE(pipeline.running());
}

TEST(Pipeline, MissingProgramIsAFailureNotACrash) {
  Pipeline pipeline({{"/nonexistent/program"}}, std::chrono::milliseconds(200));
  PipelineReply reply = pipeline.run("x");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error, "");
}

// handle() through a scripted session.
class Handle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    framework = makeScriptedFrameworkFromText(
        R"({"replies":[{"match":"boom","error":"Échec du moteur"},{"match":"chat","reply":"cat"}]})", "", error);
    ASSERT_TRUE(framework) << error;
    session = framework->makeSession("fr", "en");
  }
  Json answer(std::string_view line) { return handle(line, *session); }
  std::unique_ptr<TranslationFramework> framework;
  std::unique_ptr<TranslationSession> session;
};

TEST_F(Handle, InvalidRequests) {
  const Json invalid = {{"type", "error"}, {"error", "Requête invalide"}};
  for (std::string line : {"{}", "[1,2]", "\"text\"", "not json", "   ", "{\"id\":1}", "{\"text\":\"a\"}",
                           "{\"id\":1,\"text\":5}", "{\"id\":1,\"text\":null}",
                           "{\"type\":\"cancel\",\"id\":3}", "{\"id\":1,\"text\":\"\xFF\"}",
                           "{\"id\":1,\"text\":\"a\"} trailing"}) {
    EXPECT_EQ(answer(line), invalid) << line;
  }
}

TEST_F(Handle, IdsComeBackUnchanged) {
  for (std::string id : {"7", "\"7\"", "null", "{\"a\":[1,{\"b\":null}]}", "[]", "-3.5", "true", "18446744073709551615"}) {
    Json result = answer("{\"id\":" + id + ",\"text\":\"chat\"}");
    EXPECT_EQ(result["id"], Json::parse(id)) << id;
    EXPECT_EQ(result["text"], "cat");
  }
}

TEST_F(Handle, BlankTextIsAnsweredWithoutTheFramework) {
  Json result = answer(R"({"id":1,"text":" \n\t\u00a0\u2028 ","type":"anything"})");
  EXPECT_EQ(result, (Json{{"id", 1}, {"text", ""}, {"latencyMs", 0}}));
}

TEST_F(Handle, FailureCarriesTheDescriptionAndLatency) {
  Json result = answer("{\"id\":\"a\",\"text\":\"boom\"}\r");
  EXPECT_EQ(result["error"], "Échec du moteur");
  EXPECT_TRUE(result["latencyMs"].is_number_integer());
  EXPECT_FALSE(result.contains("text"));
}

TEST_F(Handle, TextReachesTheFrameworkAsReceived) {
  Json result = answer(R"({"id":1,"text":"  keep my spaces \n"})");
  EXPECT_EQ(result["text"], "  keep my spaces \n");
}

TEST(ScriptedFramework, InvalidScriptsAreRefusedWithAReason) {
  for (const char* text : {"", "[]", R"({"status":3})", R"({"ready":"yes"})", R"({"replies":{}})",
                           R"({"replies":[{"match":"a"}]})", R"({"replies":[{"reply":"a","error":"b"}]})",
                           R"({"replies":[{"reply":"a","times":-1}]})", R"({"replies":[{"reply":"a","delayMs":"1"}]})"}) {
    std::string error;
    EXPECT_EQ(makeScriptedFrameworkFromText(text, "", error), nullptr) << text;
    EXPECT_NE(error, "") << text;
  }
}

TEST(ScriptedFramework, TimesLimitsARule) {
  std::string error;
  auto framework = makeScriptedFrameworkFromText(R"({"replies":[{"times":2,"reply":"first"},{"reply":"then"}]})", "", error);
  auto session = framework->makeSession("fr", "en");
  EXPECT_EQ(session->translate("a").text, "first");
  EXPECT_EQ(session->translate("a").text, "first");
  EXPECT_EQ(session->translate("a").text, "then");
}

}  // namespace
}  // namespace korvi::translate
