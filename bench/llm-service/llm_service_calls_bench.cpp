// Model calls spent by korvi-llm-translate on a fixed set of realistic
// requests, with a rules file of choice: the example file by default, or
// KORVI_BENCH_RULES=<path> to compare another one. The scripted model gives
// each request a first reply (a correct translation, or one with unwanted
// phrases) and, when the service asks it to avoid phrases, a second reply (a
// rephrasing, as a model asked to avoid words would give). Counters per
// direction: requests, model calls, avoiding calls, and good outputs (the
// final text is one of the translations a bilingual reader accepts).
// KORVI_BENCH_DETAILS=1 prints every request's calls and output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/json_line.h"
#include "support/child_process.h"
#include "support/scripted_service.h"

namespace {

using korvi::Json;
using korvi::testing::ChildProcess;
using korvi::testing::llmCommand;
using korvi::testing::respondedSources;
using korvi::testing::Scripted;
using korvi::testing::scriptedModel;

// One request of the fixed set and the replies the script gives for it; an empty avoiding means
// scriptFor adds no second reply for that source.
struct Item {
  std::string source;
  std::string first;              // the model's first reply
  std::string avoiding;           // its reply when asked to avoid phrases
  std::vector<std::string> good;  // finished outputs a bilingual reader accepts
};

// Correct replies with phrases a careless rule takes for slop, correct
// replies no rule should touch, and replies with real unwanted phrases (some
// of which the model keeps even when asked to avoid them).
const std::vector<Item> kFrenchToEnglish = {
    {"Je veux être honnête avec toi.", "I want to be honest with you.", "I want to be frank with you.",
     {"I want to be honest with you.", "I want to be frank with you."}},
    {"Je te l'envoie en fin de journée.", "I'll send it to you at the end of the day.",
     "I'll send it to you this evening.", {"I'll send it to you at the end of the day."}},
    {"Tu peux être sûr que ça marche.", "You can rest assured that it works.", "Don't worry, it works.",
     {"You can rest assured that it works.", "Don't worry, it works."}},
    {"C'est inutile de le dire.", "It is needless to say.", "There's no need to say it.",
     {"It is needless to say.", "There's no need to say it."}},
    {"On a vu la tapisserie de Bayeux cet été.", "We saw the Bayeux Tapestry this summer.",
     "We saw the Bayeux embroidery this summer.", {"We saw the Bayeux Tapestry this summer."}},
    {"On a embarqué sur le ferry à l'aube.", "We embarked on the ferry at dawn.", "We boarded the ferry at dawn.",
     {"We embarked on the ferry at dawn.", "We boarded the ferry at dawn."}},
    {"L'effet de levier est trop élevé pour un petit fonds.", "The leverage is too high for a small fund.",
     "The gearing is too high for a small fund.",
     {"The leverage is too high for a small fund.", "The gearing is too high for a small fund."}},
    {"On a plus de poids dans la négociation maintenant.", "We have more leverage in the negotiation now.",
     "We have more weight in the negotiation now.",
     {"We have more leverage in the negotiation now.", "We have more weight in the negotiation now."}},
    {"Franchement, c'était la galère ce matin avec le réseau.", "Honestly, the network was a real pain this morning.",
     "Frankly, the network was a real pain this morning.",
     {"Honestly, the network was a real pain this morning.", "Frankly, the network was a real pain this morning."}},
    {"Franchement, je ne sais pas.", "Honestly, I don't know.", "I don't know.", {"Honestly, I don't know."}},
    {"Pour être honnête, je préfère la première version.", "To be honest, I prefer the first version.",
     "I prefer the first version.", {"To be honest, I prefer the first version."}},
    {"C'est pendant la réunion qu'on a décidé.", "It was during the meeting that we decided.",
     "We decided during the meeting.", {"It was during the meeting that we decided."}},
    {"Salut Marc, je te relance pour le devis de mardi. Tu as pu avancer ?",
     "Hi Marc, just following up on Tuesday's quote. Have you made any progress?", "",
     {"Hi Marc, just following up on Tuesday's quote. Have you made any progress?"}},
    {"On se voit demain à 10 h pour la réunion.", "See you tomorrow at 10 for the meeting.", "",
     {"See you tomorrow at 10 for the meeting."}},
    {"Du coup, on a décalé la mise en production à la semaine prochaine.",
     "So we've pushed the release back to next week.", "", {"So we've pushed the release back to next week."}},
    {"Merci pour ton aide, à plus !", "Thanks for your help, see you!", "", {"Thanks for your help, see you!"}},
    {"J'ai envoyé la facture au comptable.", "I sent the invoice to the accountant.", "",
     {"I sent the invoice to the accountant."}},
    {"Dans le monde actuel, tout va très vite.", "In today's fast-paced world, everything moves very quickly.",
     "Today, everything moves very quickly.", {"Today, everything moves very quickly."}},
    {"À noter : le délai a changé.", "It's worth noting that the deadline has changed.",
     "Note: the deadline has changed.", {"Note: the deadline has changed."}},
    {"J'espère que tu vas bien. Le devis est prêt.", "I hope this email finds you well. The quote is ready.",
     "I hope you're well. The quote is ready.", {"I hope you're well. The quote is ready."}},
    {"Cette fonctionnalité change tout.", "This feature is a game-changer.", "This feature changes everything.",
     {"This feature changes everything."}},
    {"On utilise le cache pour aller plus vite.", "We utilize the cache in order to go faster.",
     "We use the cache to go faster.", {"We use the cache to go faster."}},
    {"L'intégration s'est faite sans accroc.", "The integration was seamless.", "The integration went smoothly.",
     {"The integration went smoothly."}},
    {"Le devis est prêt.", "Needless to say, the quote is ready.", "The quote is ready.", {"The quote is ready."}},
    {"Elle épluche les chiffres chaque semaine.", "She delves into the numbers every week.",
     "She delves into the figures every week.", {"She explores the numbers every week."}},
};

// The same three kinds from English to French: correct replies with words a careless rule flags
// (hésitez, honnêtement, fluide, révolutionnaire), correct replies no rule should touch, and
// replies with real unwanted phrases. For the last item, as for the last French one, the accepted
// text is one neither reply gives, so it counts as bad under every rules file and weighs the same
// in any comparison.
const std::vector<Item> kEnglishToFrench = {
    {"You don't hesitate to say no.", "Vous n'hésitez pas à dire non.", "Vous ne craignez pas de dire non.",
     {"Vous n'hésitez pas à dire non.", "Vous ne craignez pas de dire non."}},
    {"Honestly, I prefer the first version.", "Honnêtement, je préfère la première version.",
     "Je préfère la première version.", {"Honnêtement, je préfère la première version."}},
    {"He answered honestly, then left.", "Il a répondu honnêtement, puis il est parti.",
     "Il a répondu avec franchise, puis il est parti.",
     {"Il a répondu honnêtement, puis il est parti.", "Il a répondu avec franchise, puis il est parti."}},
    {"You have to dive into the pool before noon.", "Il faut plonger dans la piscine avant midi.",
     "Il faut sauter dans la piscine avant midi.",
     {"Il faut plonger dans la piscine avant midi.", "Il faut sauter dans la piscine avant midi."}},
    {"She speaks English fluently.", "Elle parle anglais de manière fluide.", "Elle parle couramment anglais.",
     {"Elle parle anglais de manière fluide.", "Elle parle couramment anglais."}},
    {"It was a revolutionary period.", "C'était une période révolutionnaire.", "C'était une période de révolution.",
     {"C'était une période révolutionnaire.", "C'était une période de révolution."}},
    {"We want to make full use of their skills.", "Nous voulons exploiter pleinement leurs compétences.",
     "Nous voulons utiliser toutes leurs compétences.",
     {"Nous voulons exploiter pleinement leurs compétences.", "Nous voulons utiliser toutes leurs compétences."}},
    {"He left without waiting any longer.", "Il est parti sans plus attendre.", "Il est parti sans attendre davantage.",
     {"Il est parti sans plus attendre.", "Il est parti sans attendre davantage."}},
    {"We got there in the dead of winter.", "Nous sommes arrivés au cœur de l'hiver.",
     "Nous sommes arrivés en plein hiver.",
     {"Nous sommes arrivés au cœur de l'hiver.", "Nous sommes arrivés en plein hiver."}},
    {"Hi Claire, just following up on the invoice from last week.",
     "Bonjour Claire, je reviens vers vous au sujet de la facture de la semaine dernière.", "",
     {"Bonjour Claire, je reviens vers vous au sujet de la facture de la semaine dernière."}},
    {"The meeting is moved to Thursday at 3 pm.", "La réunion est déplacée à jeudi, 15 h.", "",
     {"La réunion est déplacée à jeudi, 15 h."}},
    {"No worries, take your time.", "Pas de souci, prends ton temps.", "", {"Pas de souci, prends ton temps."}},
    {"Can you review my pull request before lunch?", "Tu peux relire ma pull request avant le déjeuner ?", "",
     {"Tu peux relire ma pull request avant le déjeuner ?"}},
    {"It's important to note that the deadline changed.", "Il est important de noter que l'échéance a changé.",
     "L'échéance a changé.", {"L'échéance a changé."}},
    {"Feel free to contact me.", "N'hésitez pas à me contacter.", "Vous pouvez me contacter.",
     {"Vous pouvez me contacter."}},
    {"This tool is a real game changer.", "Cet outil est un véritable game changer.",
     "Cet outil change vraiment la donne.", {"Cet outil change vraiment la donne."}},
    {"It integrates seamlessly with Slack.", "Il s'intègre de manière fluide à Slack.",
     "Il s'intègre sans accroc à Slack.", {"Il s'intègre sans accroc à Slack."}},
    {"In today's world, everything moves fast.", "Dans le monde d'aujourd'hui, tout va vite.",
     "Aujourd'hui, tout va vite.", {"Aujourd'hui, tout va vite."}},
    {"We must unlock the full potential of the team.", "Il faut exploiter pleinement le potentiel de l'équipe.",
     "Il faut tirer le meilleur parti de l'équipe.", {"Il faut tirer le meilleur parti de l'équipe."}},
    {"A revolutionary solution is coming.", "Une solution révolutionnaire arrive.",
     "Une solution révolutionnaire arrive bientôt.", {"Une solution remarquable arrive."}},
};

// KORVI_BENCH_RULES wins only when set and non-empty; otherwise the file given by KORVI_RULES_FILE
// is used.
std::string rulesPath() {
  const char* chosen = std::getenv("KORVI_BENCH_RULES");
  return chosen && *chosen ? chosen : KORVI_RULES_FILE;
}

// Each source answers once with its first reply, then with its avoiding reply.
std::string scriptFor(const std::vector<Item>& items) {
  Json replies = Json::array();
  for (const Item& item : items) {
    replies.push_back({{"match", item.source}, {"times", 1}, {"reply", item.first}});
    if (!item.avoiding.empty()) replies.push_back({{"match", item.source}, {"reply", item.avoiding}});
  }
  return Json{{"replies", replies}}.dump();
}

// Runs one fresh service and scripted model per iteration, sends every item in order and waits for
// each answer before the next, then scores the outputs against the calls the model's log records
// per source.
void RealisticRequests(benchmark::State& state, const std::string& direction, const std::vector<Item>& items) {
  const std::string script = scriptFor(items);
  // Any value, even an empty one, turns on one stderr line per request.
  const bool details = std::getenv("KORVI_BENCH_DETAILS") != nullptr;
  // Totals over all iterations; the counters below divide them by the iteration count.
  double calls = 0, avoiding = 0, good = 0;
  for (auto _ : state) {
    const Scripted model = scriptedModel("korvi-calls-" + direction, script);
    // The service gets the rules file, the direction and the scripted model's environment, and
    // must print a ready line before requests are sent.
    ChildProcess child(llmCommand(KORVI_LLM_BIN, rulesPath(), direction), model.env());
    if (!child.readLine()) state.SkipWithError("no ready line");
    std::vector<std::string> outputs;
    // The id is the item's index, so outputs stay in item order for scoring.
    for (size_t i = 0; i < items.size(); ++i) {
      child.writeLine(Json{{"id", i}, {"text", items[i].source}}.dump());
      auto answer = child.readLine();
      // A missing answer marks the run failed and stops sending; the outputs gathered so far are
      // still scored below.
      if (!answer) {
        state.SkipWithError("no answer");
        break;
      }
      Json line = Json::parse(*answer);
      // An answer without text is stored as its code in angle brackets, such as <cancelled>, or
      // <?> when it has no code, so it never equals an accepted translation.
      if (line.contains("text")) {
        outputs.push_back(line["text"].get<std::string>());
      } else {
        std::string refused = "<";
        refused += line.value("code", "?");
        refused += '>';
        outputs.push_back(std::move(refused));
      }
    }
    child.finish();
    std::map<std::string, int> perSource;
    // Each logged source is one model call; the map counts them per source, so a request the
    // service asked again with phrases to avoid shows 2.
    for (const std::string& source : respondedSources(model.log)) {
      ++perSource[source];
      ++calls;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      // Calls beyond the first count as avoiding calls: 1 call adds 0, 2 add 1, 3 add 2. A source
      // absent from the log reads as 0, since operator[] inserts it.
      const int made = perSource[items[i].source];
      avoiding += made > 1 ? made - 1 : 0;
      bool accepted = false;
      for (const std::string& text : items[i].good) accepted = accepted || text == outputs[i];
      good += accepted ? 1 : 0;
      // BAD is padded to four characters so its lines align with those marked good.
      if (details) {
        std::fprintf(stderr, "%s %d call(s) %s %s\n", direction.c_str(), made, accepted ? "good" : "BAD ",
                     outputs[i].c_str());
      }
    }
  }
  // requests is the set's size; the other three are averages over iterations, which with
  // Iterations(1) are one run's totals: 25 fr-en requests with 22 sources called once and 3 called
  // twice give model_calls 28 and avoid_calls 3.
  state.counters["requests"] = static_cast<double>(items.size());
  state.counters["model_calls"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
  state.counters["avoid_calls"] = benchmark::Counter(avoiding, benchmark::Counter::kAvgIterations);
  state.counters["good_outputs"] = benchmark::Counter(good, benchmark::Counter::kAvgIterations);
}

// Each capture passes the direction and its item set; the single iteration, in wall-clock time,
// covers starting the service and all its requests.
BENCHMARK_CAPTURE(RealisticRequests, fr_en, std::string("fr-en"), kFrenchToEnglish)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticRequests, en_fr, std::string("en-fr"), kEnglishToFrench)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main for this benchmark binary.
BENCHMARK_MAIN();
