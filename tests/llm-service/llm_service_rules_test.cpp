// korvi-llm-translate with the example rules file and the scripted model, as
// a French-English writer uses it: correct replies come back as written with
// one model call, real slop costs one avoiding call, the clean-up mends hold
// through the whole pipeline, and the few-shot context lines look like the
// context lines of real requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"

namespace korvi::llm {
namespace {

using korvi::testing::ChildProcess;
using korvi::testing::llmCommand;
using korvi::testing::modelEvents;
using korvi::testing::Scripted;
using korvi::testing::scriptedModel;

struct Exchange {
  std::string source;
  std::string reply;     // the scripted model's answer to the first call
  std::string expected;  // "text" of the result, or "<code>" of a rejection
};

class ExampleRulesService : public ::testing::Test {
 protected:
  // Serves the requests in order with the example rules file; replies are
  // matched by source. Returns what each request was answered with.
  std::vector<std::string> serve(const std::string& direction, const std::vector<Exchange>& exchanges,
                                 Json extraReplies = Json::array()) {
    Json replies = std::move(extraReplies);
    for (const Exchange& e : exchanges) replies.push_back({{"match", e.source}, {"reply", e.reply}});
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    model = scriptedModel(name + "-" + direction, Json{{"replies", replies}}.dump());
    ChildProcess child(llmCommand(KORVI_LLM_BIN, KORVI_RULES_FILE, direction), model.env());
    EXPECT_TRUE(child.readLine());  // ready
    std::vector<std::string> answers;
    for (size_t i = 0; i < exchanges.size(); ++i) {
      child.writeLine(Json{{"id", i}, {"text", exchanges[i].source}}.dump());
      auto line = child.readLine();
      if (!line) {
        ADD_FAILURE() << "no answer for " << exchanges[i].source;
        break;
      }
      Json answer = Json::parse(*line);
      const std::string code = answer.value("code", "");
      answers.push_back(answer.contains("text") ? answer["text"].get<std::string>() : "<" + code + ">");
    }
    child.finish();
    EXPECT_EQ(child.wait(), 0);
    return answers;
  }
  std::vector<Json> responds() { return modelEvents(model.log, "respond"); }
  void expectAnswers(const std::vector<Exchange>& exchanges, const std::vector<std::string>& answers) {
    ASSERT_EQ(answers.size(), exchanges.size());
    for (size_t i = 0; i < exchanges.size(); ++i) EXPECT_EQ(answers[i], exchanges[i].expected) << exchanges[i].source;
  }
  Scripted model;
};

TEST_F(ExampleRulesService, CorrectRepliesComeBackAsWrittenWithOneCallEach) {
  const std::vector<Exchange> english = {
      {"Je veux être honnête avec toi.", "I want to be honest with you.", "I want to be honest with you."},
      {"Je te l'envoie en fin de journée.", "I'll send it to you at the end of the day.",
       "I'll send it to you at the end of the day."},
      {"Tu peux être sûr que ça marche.", "You can rest assured that it works.", "You can rest assured that it works."},
      {"C'est inutile de le dire.", "It is needless to say.", "It is needless to say."},
      {"On a vu la tapisserie de Bayeux.", "We saw the Bayeux Tapestry.", "We saw the Bayeux Tapestry."},
      {"On a embarqué sur le ferry.", "We embarked on the ferry.", "We embarked on the ferry."},
      {"L'effet de levier est trop élevé.", "The leverage is too high.", "The leverage is too high."},
      {"Le levier est risqué.", "Leverage is risky.", "Leverage is risky."},
      {"Franchement, c'était la galère ce matin avec le réseau.",
       "Honestly, the network was a real pain this morning.", "Honestly, the network was a real pain this morning."},
  };
  expectAnswers(english, serve("fr-en", english));
  EXPECT_EQ(responds().size(), english.size());

  const std::vector<Exchange> french = {
      {"You don't hesitate to say no.", "Vous n'hésitez pas à dire non.", "Vous n'hésitez pas à dire non."},
      {"Honestly, I prefer the first one.", "Honnêtement, je préfère la première.",
       "Honnêtement, je préfère la première."},
      {"You have to dive into the pool.", "Il faut plonger dans la piscine.", "Il faut plonger dans la piscine."},
      {"She speaks English fluently.", "Elle parle anglais de manière fluide.", "Elle parle anglais de manière fluide."},
      {"It was a revolutionary period.", "C'était une période révolutionnaire.", "C'était une période révolutionnaire."},
      {"We want to make full use of their skills.", "Nous voulons exploiter pleinement leurs compétences.",
       "Nous voulons exploiter pleinement leurs compétences."},
  };
  expectAnswers(french, serve("en-fr", french));
  EXPECT_EQ(responds().size(), french.size());
}

TEST_F(ExampleRulesService, RealSlopCostsOneAvoidingCallAndIsRewrittenWhenItStays) {
  // The avoiding reply is chosen when it is cleaner; when the model keeps the
  // phrase, scrubbing rewrites it, keeping the verb's form and the capital.
  const Json avoiding = Json::array({
      {{"match", "Do not use these words: In today's fast-paced world"}, {"reply", "Today, everything moves fast."}},
      {{"match", "Do not use these words: delves into"}, {"reply", "She delves into the figures every week."}},
      {{"match", "Do not use these words: Leveraging"}, {"reply", "Leveraging our data, we cut costs by half."}},
  });
  const std::vector<Exchange> english = {
      {"Dans le monde actuel, tout va vite.", "In today's fast-paced world, everything moves fast.",
       "Today, everything moves fast."},
      {"Elle épluche les chiffres chaque semaine.", "She delves into the numbers every week.",
       "She explores the numbers every week."},
      {"Avec nos données, on a divisé les coûts par deux.", "Leveraging our data, we halved costs.",
       "Using our data, we halved costs."},
  };
  expectAnswers(english, serve("fr-en", english, avoiding));
  EXPECT_EQ(responds().size(), 2 * english.size());
}

TEST_F(ExampleRulesService, CleanUpMendsHoldThroughThePipeline) {
  const std::vector<Exchange> english = {
      // a note after "N.B." goes
      {"Rendez-vous à 10 h.", "See you at 10.\nN.B. I kept the 24-hour time.", "See you at 10."},
      // an emoji goes whole: no keycap mark, no tag characters left
      {"Réserver la salle", "1\uFE0F\u20E3 Book the room \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       "Book the room"},
      // "during" is not a gerund
      {"C'est pendant la réunion qu'on a décidé.", "It was during the meeting that we decided.",
       "It was during the meeting that we decided."},
      // "commit" doubles its consonant
      {"Il faudrait arrêter de commiter le vendredi.", "We should stop to commit on Fridays.",
       "We should stop committing on Fridays."},
      // the writer's own label stays; an unlabelled source still loses a preamble
      {"Version 2 : plus rapide", "Version 2: faster", "Version 2: faster"},
      {"Plus rapide", "Here's the translation: Faster", "Faster"},
  };
  expectAnswers(english, serve("fr-en", english));
  EXPECT_EQ(responds().size(), english.size());

  const std::vector<Exchange> french = {
      // an apology in the source, with typographic apostrophes, is not a refusal
      {"I’m sorry, I can’t make it tonight.", "Je suis désolé, je ne peux pas venir ce soir.",
       "Je suis désolé, je ne peux pas venir ce soir."},
      {"I’ll be late tonight.", "Je suis désolé, je ne peux pas traduire ce texte.", "<refusal>"},
  };
  expectAnswers(french, serve("en-fr", french));
}

TEST_F(ExampleRulesService, ShotsCarryTheContextLineOfRealRequests) {
  struct Headers {
    std::string direction, context, glossary;
  };
  for (const auto& [direction, header, glossary] :
       {Headers{"fr-en", "[Context, do not translate: ", "[Glossary for this text: "},
        Headers{"en-fr", "[Contexte, à ne pas traduire: ", "[Glossaire pour ce texte: "}}) {
    model = scriptedModel("shots-" + direction, "{}");
    ChildProcess child(llmCommand(KORVI_LLM_BIN, KORVI_RULES_FILE, direction), model.env());
    ASSERT_TRUE(child.readLine());
    child.writeLine(Json{{"id", 1}, {"text", "Merci"}, {"context", "Earlier message"}}.dump());
    ASSERT_TRUE(child.readLine());
    child.finish();
    auto calls = responds();
    ASSERT_EQ(calls.size(), 1u) << direction;
    EXPECT_TRUE(calls[0]["prompt"].get<std::string>().starts_with(header + "Earlier message]\n")) << calls[0]["prompt"];
    int shotsWithContext = 0;
    for (const auto& entry : calls[0]["transcript"]) {
      if (entry["role"] != "prompt") continue;
      std::string text = entry["text"];
      // A shot opens with its context line, its glossary line, or the frame.
      if (text.starts_with(header)) {
        ++shotsWithContext;
      } else {
        EXPECT_TRUE(!text.starts_with("[") || text.starts_with(glossary)) << direction << ": " << text;
      }
    }
    EXPECT_GE(shotsWithContext, 1) << direction;
  }
}

}  // namespace
}  // namespace korvi::llm
