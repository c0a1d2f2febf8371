/*
 * Tests the parts of korvi-translate one by one: the text-to-stream conversion against
 * apertium-destxt and apertium-retxt themselves, mode file parsing, route choice in a modes
 * folder, ProcessChain and Leg driven by cat, sleep, bash or counting stages, and handle() with a
 * scripted session. The kill defined here replaces the C library's for the whole test binary. It
 * records every pid it is asked to signal, then calls the kernel directly. signalledPids is shared
 * by all tests, and only NeverSignalsAProcessItHasReaped clears and reads it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/test_files.h"
#include "translate/apertium/leg.h"
#include "translate/apertium/process_chain.h"
#include "translate/apertium/routes.h"
#include "translate/apertium/stream_format.h"
#include "translate/script/scripted_framework.h"
#include "translate/service.h"

// Every signal the code under test sends, so a test can see who was signalled.
std::vector<pid_t> signalledPids;
// With C linkage, kill calls from the code under test resolve here; syscall(SYS_kill) goes
// straight to the kernel, so this never calls itself. The tests' own ::kill calls are recorded
// too.
extern "C" int kill(pid_t pid, int signal) {
  signalledPids.push_back(pid);
  return static_cast<int>(::syscall(SYS_kill, pid, signal));
}

namespace korvi::translate {
namespace {

using korvi::testing::commandOutput;
using korvi::testing::TempDir;

TEST(StreamFormat, AsTheEnginesTextDeformatter) {
  struct Case {
    std::string text, stream;
  } cases[] = {
      {"Comment ça va", "Comment ça va.[]"},
      {"Bonjour.", "Bonjour..[]"},
      {"^a<n>$", "\\^a\\<n\\>\\$.[]"},
      {"[b]{c}/d\\e@f", "\\[b\\]\\{c\\}\\/d\\\\e\\@f.[]"},
      {"Salut ^^", "Salut \\^\\^.[]"},
      {"a~b ~ c", "a[~]b[ ~ ]c.[]"},
      {"one two  three\tfour", "one two[  ]three[\t]four.[]"},
      {"one\ntwo\n\n\nthree", "one[\n]two.[][\n\n\n]three.[]"},
      {"a\r\n\r\nb\r\nc", "a.[][\r\n\r\n]b[\r\n]c.[]"},
      {"end\n", "end.[][\n]"},
      {"  lead", "[  ]lead.[]"},
      {" ", ".[] "},
  };
  // Each case must match both toApertiumStream and the engine's deformatter byte for byte. For
  // example, "a~b ~ c" becomes "a[~]b[ ~ ]c.[]": tilde runs and the spaces around them become
  // bracketed blanks, a single space stays plain, and ".[]" closes the text.
  for (const auto& c : cases) {
    EXPECT_EQ(toApertiumStream(c.text), c.stream) << c.text;
    EXPECT_EQ(commandOutput("apertium-destxt", c.text), c.stream) << c.text;
  }
}

TEST(StreamFormat, AsTheEnginesTextReformatter) {
  struct Case {
    std::string stream, text;
  } cases[] = {
      {"How this goes.[]", "How this goes"},
      {"Good morning..[]", "Good morning."},
      {"\\^a\\<n\\>\\$.[][\n]", "^a<n>$\n"},
      {"a[~]b[ ~ ]c.[]", "a~b ~ c"},
      {"x.[][\n\n]y.[]", "x\n\ny"},
      {"back\\slash\\.[]", "back\\slash\\"},
      {"\\\\.[]", "\\"},
      {"[\\@x]", "@x"},
      {"a . [] b", "a .  b"},
  };
  // The reverse: escapes are undone, bracketed blanks lose their brackets, and the final ".[]"
  // goes, so "Good morning..[]" gives back "Good morning.".
  for (const auto& c : cases) {
    EXPECT_EQ(fromApertiumStream(c.stream), c.text) << c.stream;
    EXPECT_EQ(commandOutput("apertium-retxt", c.stream), c.text) << c.stream;
  }
}

TEST(StreamFormat, RoundTripKeepsEveryTextButNul) {
  for (std::string text : {"plain", "Bonjour.", "a~b\t\tc\r\n", "^$[]{}<>/\\@", "x.[]y", "fin.\n\n", "~~~~", ".\n", "a.["}) {
    EXPECT_EQ(fromApertiumStream(toApertiumStream(text)), text) << text;
  }
  // NUL bytes are dropped: "a \0 b\0" becomes "a[  ]b.[]", the spaces on either side of the first
  // NUL joining into one blank.
  EXPECT_EQ(toApertiumStream(std::string("a \0 b\0", 6)), "a[  ]b.[]");
}

TEST(StreamFormat, LongBlankRunsStayInTheStream) {
  std::string tildes(20000, '~');
  // 20000 tildes stay one bracketed blank, whole, and come back unchanged.
  EXPECT_EQ(toApertiumStream("a" + tildes), "a.[][" + tildes + "]");
  EXPECT_EQ(fromApertiumStream(toApertiumStream("a" + tildes)), "a" + tildes);
}

TEST(ModeFile, ProgramsGetNullFlushAndNoUnknownMarks) {
  auto commands = parseModeFile(
      "lt-proc -w '/data/x y.bin' | apertium-tagger -g $2 '/data/p' | lt-proc $1 -b \"/data/gen.bin\"\n");
  ASSERT_EQ(commands.size(), 3u);
  // Quotes are removed, $1 and $2 leave no argument, -z follows each program name, and the last
  // lt-proc also gets -n.
  EXPECT_EQ(commands[0], (Command{"lt-proc", "-z", "-w", "/data/x y.bin"}));
  EXPECT_EQ(commands[1], (Command{"apertium-tagger", "-z", "-g", "/data/p"}));
  EXPECT_EQ(commands[2], (Command{"lt-proc", "-z", "-n", "-b", "/data/gen.bin"}));
}

TEST(ModeFile, RefusesWhatIsNotAPlainPipeline) {
  for (const char* text : {"", "a | | b", "lt-proc 'unclosed", "lt-proc $(rm -rf x)", "a; b", "a && b",
                           "a > /tmp/out"}) {
    // An empty text, an empty stage, an unclosed quote, command substitution, ";", "&&" and a
    // redirection each give an empty list.
    EXPECT_TRUE(parseModeFile(text).empty()) << text;
  }
}

TEST(Routes, LanguageIdentifiersAsTheHostSendsThem) {
  struct Case {
    const char* identifier;
    const char* code;
  } cases[] = {{"fr", "fra"}, {"fr-FR", "fra"}, {"fr_CA", "fra"}, {"fra", "fra"}, {"en", "eng"},
               {"en_US", "eng"}, {"eng", "eng"}, {"ca", "cat"}, {"es", "spa"}, {"", ""}};
  // Region suffixes after "-" or "_" are dropped, two-letter codes become three-letter ones,
  // three-letter codes stay, and empty stays empty.
  for (const auto& c : cases) EXPECT_EQ(languageCode(c.identifier), c.code) << c.identifier;
}

class ModesFolder : public ::testing::Test {
 protected:
  // The content does not matter to route finding, only the file name.
  void add(const std::string& name) { std::ofstream(folder / (name + ".mode")) << "cat\n"; }
  // The stems of the found route's mode files, in order; empty when there is no route.
  std::vector<std::string> route(const char* from, const char* to) {
    auto found = findInstalledRoute(folder.string(), from, to);
    std::vector<std::string> names;
    if (found) {
      for (const auto& file : found->modeFiles) names.push_back(std::filesystem::path(file).stem().string());
    }
    return names;
  }
  TempDir dir;
  std::filesystem::path folder = dir.path();
};

TEST_F(ModesFolder, PrefersDirectThenCatalanThenSpanish) {
  add("fr-es");
  add("es-en");
  // With only fr-es and es-en, Spanish is the pivot; adding fra-cat and cat-eng makes Catalan win;
  // adding fra-eng makes the direct file win. cat-eng_US is never picked, even for en_US, and a
  // language to itself has no route.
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
  // eng-cat_valencia is a variant, so there is no en to cat leg, and cat-fra alone makes no route
  // to French.
  EXPECT_TRUE(route("en", "fr").empty());
}

TEST(Routes, DebianPackagedPairs) {
  EXPECT_TRUE(debianPackagesRoute("fr", "en"));
  EXPECT_TRUE(debianPackagesRoute("en-GB", "fr"));
  EXPECT_TRUE(debianPackagesRoute("fr", "es"));
  EXPECT_FALSE(debianPackagesRoute("fr", "de"));
  EXPECT_FALSE(debianPackagesRoute("zz", "en"));
}

TEST(ProcessChain, AnswersInStepAndRestartsAfterADeadProgram) {
  // Two cat stages echo each request; 200000 bytes is more than a pipe holds.
  ProcessChain pipeline({{"cat"}, {"cat"}}, std::chrono::milliseconds(2000));
  for (std::string text : {std::string("one"), std::string("two"), std::string(200000, 0x78)}) {
    ChainReply reply = pipeline.run(text);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.output, text);
  }
  auto before = pipeline.pids();
  ::kill(before[1], SIGKILL);
  // 50 ms lets the killed process end before the next run, which must notice it, restart the chain
  // and so give new pids.
  usleep(50000);
  ChainReply reply = pipeline.run("after");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.output, "after");
  EXPECT_NE(pipeline.pids(), before);
}

TEST(ProcessChain, SilentProgramTimesOut) {
  // sleep reads and writes nothing, so run waits out the 200 ms, fails and stops the chain.
  ProcessChain pipeline({{"sleep", "5"}}, std::chrono::milliseconds(200));
  ChainReply reply = pipeline.run("x");
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.error.empty());
  EXPECT_FALSE(pipeline.running());
}

TEST(ProcessChain, MissingProgramIsAFailureNotACrash) {
  ProcessChain pipeline({{"/nonexistent/program"}}, std::chrono::milliseconds(200));
  ChainReply reply = pipeline.run("x");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error, "");
}

TEST(ProcessChain, NeverSignalsAProcessItHasReaped) {
  ::signal(SIGPIPE, SIG_IGN);  // as the service does: writing to the program gone fails instead
  ProcessChain pipeline({{"true"}, {"cat"}}, std::chrono::milliseconds(2000));
  std::string error;
  ASSERT_TRUE(pipeline.start(error)) << error;
  // true exits at once; after 200 ms it has ended and waits to be reaped.
  pid_t exited = pipeline.pids()[0];
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  signalledPids.clear();
  // Finds the first program gone, reaps it and starts the chain afresh.
  pipeline.run("x");
  pipeline.stop();
  EXPECT_FALSE(signalledPids.empty());
  // stop did signal the other processes, but never the reaped pid, which the kernel may already
  // have given to another process.
  EXPECT_EQ(std::count(signalledPids.begin(), signalledPids.end(), exited), 0);
}

TEST(ProcessChain, RequestSentAheadIsAnsweredWithoutWaitingAndNeverTakenForTheNext) {
  ProcessChain pipeline({{"cat"}, {"cat"}}, std::chrono::milliseconds(2000));
  std::string error;
  ASSERT_TRUE(pipeline.start(error)) << error;
  pipeline.sendAhead("warm");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // pollAhead does not block; the loop checks every 5 ms for up to 10 seconds.
  ProcessChain::Ahead state = pipeline.pollAhead();
  while (state == ProcessChain::Ahead::pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state = pipeline.pollAhead();
  }
  EXPECT_EQ(state, ProcessChain::Ahead::done);
  // The warm-up counts as one answered request.
  EXPECT_EQ(pipeline.answered(), 1);
  EXPECT_EQ(pipeline.run("one").output, "one");

  // Still in flight when the next request comes: that request gets its own answer.
  pipeline.sendAhead(std::string(300000, 'w'));
  ChainReply reply = pipeline.run("two");
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.output, "two");
}

TEST(ProcessChain, RequestSentAheadToASilentProgramFails) {
  ProcessChain pipeline({{"sleep", "5"}}, std::chrono::milliseconds(100));
  std::string error;
  ASSERT_TRUE(pipeline.start(error)) << error;
  pipeline.sendAhead("x");
  // Pending straight away; after 150 ms, past the 100 ms time-out, the warm-up has failed and the
  // chain has stopped.
  EXPECT_EQ(pipeline.pollAhead(), ProcessChain::Ahead::pending);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(pipeline.pollAhead(), ProcessChain::Ahead::failed);
  EXPECT_FALSE(pipeline.running());
}

TEST(Leg, TaggersAndLexicalSelectionStandAloneBetweenTheOtherPrograms) {
  Command a{"lt-proc", "-z"}, b{"cg-proc", "-z"}, tagger{"/usr/bin/apertium-tagger", "-z", "-g", "p"},
      watched{"/usr/bin/apertium-tagger", "-d", "-z", "-g", "p"}, c{"apertium-pretransfer", "-z"},
      lrx{"lrx-proc", "-z", "-m", "x"}, d{"lt-proc", "-p"};
  using enum StageLifetime;
  struct Case {
    std::vector<Command> commands;
    std::vector<StagePlan> plans;
  } cases[] = {
      {{a, b, tagger, c, lrx, d}, {{{a, b}, leg}, {{watched}, untilChanged}, {{c}, leg}, {{lrx}, recycled}, {{d}, leg}}},
      {{tagger, a, b}, {{{watched}, untilChanged}, {{a, b}, leg}}},
      {{a, tagger, tagger, lrx}, {{{a}, leg}, {{watched}, untilChanged}, {{watched}, untilChanged}, {{lrx}, recycled}}},
      {{a, b}, {{{a, b}, leg}}},
  };
  for (const auto& c : cases) {
    auto plans = planStages(c.commands);
    ASSERT_EQ(plans.size(), c.plans.size());
    for (size_t i = 0; i < plans.size(); ++i) {
      EXPECT_EQ(plans[i].commands, c.plans[i].commands) << i;
      EXPECT_EQ(plans[i].lifetime, c.plans[i].lifetime) << i;
    }
  }
}

TEST(ProcessChain, WatchedProgramsComplaintsAreSeenByTheTimeTheyAnswer) {
  // The true argument makes the chain watch standard error. The bash program reads NUL-ended
  // records, echoes each one and writes to standard error on "bad". complained reflects that by
  // the time run returns, and a fresh start clears it.
  ProcessChain watched({{"bash", "-c", "while IFS= read -r -d '' x; do [ \"$x\" = bad ] && echo oops >&2; printf '%s\\0' \"$x\"; done"}},
                   std::chrono::milliseconds(5000), true);
  EXPECT_EQ(watched.run("good").output, "good");
  EXPECT_FALSE(watched.complained());
  EXPECT_EQ(watched.run("bad").output, "bad");
  EXPECT_TRUE(watched.complained());
  std::string error;
  ASSERT_TRUE(watched.start(error)) << error;
  EXPECT_FALSE(watched.complained());  // a fresh start has said nothing yet
}

TEST(ProcessChain, ChainedPipelinesStreamARequestThrough) {
  ProcessChain first({{"cat"}}, std::chrono::milliseconds(5000)), second({{"cat"}, {"cat"}}, std::chrono::milliseconds(5000));
  // Far more than a pipe holds.
  const std::string big(3 << 20, 'y');
  for (const std::string& request : {std::string("one"), big, std::string("two")}) {
    ChainReply reply = ProcessChain::runChained({&first, &second}, request);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.output, request);
    // The second chain's request is what the first gave, unchanged by cat.
    EXPECT_EQ(second.lastRequest(), request);
  }
}

TEST(ProcessChain, ChainedFailureStopsOnlyTheUnfinished) {
  ProcessChain first({{"cat"}}, std::chrono::milliseconds(300)), silent({{"sleep", "30"}}, std::chrono::milliseconds(300));
  // first answers within 300 ms and keeps running; silent times out and is stopped with the
  // time-out message.
  ChainReply reply = ProcessChain::runChained({&first, &silent}, "x");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "Le moteur de traduction ne répond plus");
  EXPECT_TRUE(first.running());  // it had answered
  EXPECT_FALSE(silent.running());
}

// Stages that count their requests: the tagger's count shows a fresh process
// after each request it complained about, lrx-proc's shows it replaced after
// its quota, the others' show them serving the whole leg.
class CountingLeg : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"apertium-tagger", "lrx-proc"}) {
      // Links named apertium-tagger and lrx-proc make the Leg treat the counting stage as a tagger
      // and a lexical selection. Each stage appends "|", its argument and its count, as in
      // "r6|a6|t2|x3|b6".
      std::filesystem::create_symlink(KORVI_COUNTING_STAGE, folder / name);
    }
  }
  std::string program(const char* name) const { return (folder / name).string(); }
  TempDir dir;
  std::filesystem::path folder = dir.path();
};

TEST_F(CountingLeg, FreshTaggerAfterAComplaintAndLexicalSelectionRecycledAfterItsQuota) {
  const int quota = 3;
  Leg leg({{KORVI_COUNTING_STAGE, "a"}, {program("apertium-tagger"), "t"}, {program("lrx-proc"), "x"},
           {KORVI_COUNTING_STAGE, "b"}},
          LegSettings{std::chrono::milliseconds(5000), quota});
  std::vector<pid_t> firstPids = leg.pids();
  ASSERT_EQ(firstPids.size(), 4u);
  int highest = 0, resets = 0, previous = 0, tagged = 0;
  for (int i = 1; i <= 30; ++i) {
    // Every seventh request, such as "COMPLAIN7" or "COMPLAIN14", makes the tagger complain.
    std::string request = i % 7 == 0 ? "COMPLAIN" : "r";
    request += std::to_string(i);
    ChainReply reply = leg.run(request);
    ASSERT_TRUE(reply.ok) << reply.error;
    // "r6|a6|t2|x3|b6"
    size_t at = reply.output.find("|x");
    ASSERT_NE(at, std::string::npos) << reply.output;
    // stoi reads the digits after "|x" and stops at the next "|".
    int count = std::stoi(reply.output.substr(at + 2));
    std::string n = std::to_string(i);
    // The tagger counts from 1 again after each request that made it complain.
    tagged = (i - 1) % 7 + 1;
    EXPECT_EQ(reply.output, request + "|a" + n + "|t" + std::to_string(tagged) + "|x" + std::to_string(count) + "|b" + n);
    highest = std::max(highest, count);
    // A lower lrx-proc count means a new process took over.
    if (count < previous) ++resets;
    previous = count;
    leg.prepareNext();
    // Time for a spare to start and answer its warm-up, as between a user's requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // With a quota of 3 over 30 requests there are at least 5 replacements. The count may pass the
  // quota by 2 when a spare is not ready in time.
  EXPECT_GE(resets, 5);
  EXPECT_LE(highest, quota + 2);
  auto pids = leg.pids();
  // The first and last stages live for the leg and keep their processes; the tagger and lrx-proc
  // are replaced.
  EXPECT_EQ(pids[0], firstPids[0]);
  EXPECT_NE(pids[1], firstPids[1]);
  EXPECT_NE(pids[2], firstPids[2]);
  EXPECT_EQ(pids[3], firstPids[3]);
}

TEST_F(CountingLeg, NoRequestWaitsForASpareStillLoading) {
  // Every lexical selection process takes a second to start.
  Leg leg({{program("lrx-proc"), "x", "1"}, {KORVI_COUNTING_STAGE, "b"}}, LegSettings{std::chrono::milliseconds(5000), 2});
  std::vector<std::string> outputs;
  for (int i = 0; i < 6; ++i) {
    outputs.push_back(leg.run("q").output);
    leg.prepareNext();
  }
  // Back to back, the spare has had no time to start: the stage serving goes on past its quota.
  EXPECT_EQ(outputs, (std::vector<std::string>{"q|x1|b1", "q|x2|b2", "q|x3|b3", "q|x4|b4", "q|x5|b5", "q|x6|b6"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(leg.run("q").output, "q|x7|b7");
  // Loaded and warmed up meanwhile (one request), the spare takes over between two requests.
  leg.prepareNext();
  // The spare handled one warm-up request, so its count goes on at 2.
  EXPECT_EQ(leg.run("q").output, "q|x2|b8");
}

TEST_F(CountingLeg, ChangedTaggerNeverServesAgainEvenWithoutPreparation) {
  Leg leg({{program("apertium-tagger"), "t"}}, LegSettings{std::chrono::milliseconds(5000), 100});
  // Quota 100 and no prepareNext: the tagger that complained is still replaced before the next
  // request, so its count goes 1, 2, then 1 again.
  EXPECT_EQ(leg.run("q").output, "q|t1");
  EXPECT_EQ(leg.run("COMPLAIN").output, "COMPLAIN|t2");
  EXPECT_EQ(leg.run("q").output, "q|t1");
  EXPECT_EQ(leg.run("q").output, "q|t2");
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
  // Covers a line of spaces, a missing id or text, a text that is null or not a string, a cancel,
  // invalid UTF-8 and text after the JSON.
  for (std::string line : {"{}", "[1,2]", "\"text\"", "not json", "   ", "{\"id\":1}", "{\"text\":\"a\"}",
                           "{\"id\":1,\"text\":5}", "{\"id\":1,\"text\":null}",
                           "{\"type\":\"cancel\",\"id\":3}", "{\"id\":1,\"text\":\"\xFF\"}",
                           "{\"id\":1,\"text\":\"a\"} trailing"}) {
    EXPECT_EQ(answer(line), invalid) << line;
  }
}

TEST_F(Handle, IdsComeBackUnchanged) {
  // Any JSON value comes back as the id, including 18446744073709551615, the largest unsigned
  // 64-bit value.
  for (std::string id : {"7", "\"7\"", "null", "{\"a\":[1,{\"b\":null}]}", "[]", "-3.5", "true", "18446744073709551615"}) {
    Json result = answer("{\"id\":" + id + ",\"text\":\"chat\"}");
    EXPECT_EQ(result["id"], Json::parse(id)) << id;
    EXPECT_EQ(result["text"], "cat");
  }
}

TEST_F(Handle, BlankTextIsAnsweredWithoutTheFramework) {
  // Blank includes U+00A0 and U+2028, and an unknown type is ignored.
  Json result = answer(R"({"id":1,"text":" \n\t\u00a0\u2028 ","type":"anything"})");
  EXPECT_EQ(result, (Json{{"id", 1}, {"text", ""}, {"latencyMs", 0}}));
}

TEST_F(Handle, FailureCarriesTheDescriptionAndLatency) {
  // The trailing carriage return is accepted; a failure carries no text field.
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
  // Each of these is refused with a reason: an empty or non-object script, fields of the wrong
  // type, a rule with neither or both of reply and error, a negative times and a string delay.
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
  // times 2 limits the first rule to two uses; after that the next rule answers.
  auto framework = makeScriptedFrameworkFromText(R"({"replies":[{"times":2,"reply":"first"},{"reply":"then"}]})", "", error);
  auto session = framework->makeSession("fr", "en");
  EXPECT_EQ(session->translate("a").text, "first");
  EXPECT_EQ(session->translate("a").text, "first");
  EXPECT_EQ(session->translate("a").text, "then");
}

}  // namespace
}  // namespace korvi::translate
