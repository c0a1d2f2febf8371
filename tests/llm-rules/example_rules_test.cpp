// The example rules file that ships with the service, in both directions:
// its unwanted-phrase rules leave correct translations alone byte for byte
// and still catch real slop; its glossary hints fire only where they are
// right; its few-shot prompts look like the user turns they teach.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "llm-translate/cleanup/slop.h"
#include "llm-translate/cleanup/smoothing.h"
#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/rules/glossary.h"
#include "llm-translate/rules/prompt.h"
#include "common/unicode.h"

namespace korvi::llm {
namespace {

// One direction's rules as loaded from the example file, with its glossary and slop lists compiled
// once for reuse by every test. prompt() maps the direction string back to the enum, where any
// string other than "en-fr" becomes frEn.
struct Example {
  DirectionRules rules;
  CompiledGlossary glossary;
  CompiledSlop slop;
  std::string direction;
  PromptRules prompt() const { return PromptRules{rules, glossary, direction == "en-fr" ? Direction::enFr : Direction::frEn}; }
};

// Caches each direction in a function-local static map, so the file is loaded and compiled at most
// once per direction across all tests in the run. The returned reference stays valid because
// std::map never moves its nodes on later inserts.
const Example& example(const std::string& direction) {
  static std::map<std::string, Example> loaded;
  auto found = loaded.find(direction);
  if (found != loaded.end()) return found->second;
  // The direction string picks the enum the same way prompt() does, so "fr-en" and any unknown
  // string both load as frEn.
  auto result = loadTranslationRules(direction == "en-fr" ? Direction::enFr : Direction::frEn, {KORVI_EXAMPLE_RULES});
  // ADD_FAILURE instead of an ASSERT because gtest's fatal assertions only work in functions
  // returning void; the test goes on with whatever was loaded.
  if (!std::holds_alternative<DirectionRules>(result)) ADD_FAILURE() << "example rules do not load: " << direction;
  Example made;
  // On a failed load get_if yields null, made.rules stays default-constructed, and the glossary
  // and slop compiled below come from its lists, so later checks fail with readable messages
  // instead of crashing.
  if (auto* rules = std::get_if<DirectionRules>(&result)) made.rules = *rules;
  made.glossary = compileGlossary(made.rules.glossary);
  made.slop = compileSlop(made.rules.slop);
  made.direction = direction;
  return loaded.emplace(direction, std::move(made)).first->second;
}

// What the pipeline makes of a cleaned reply after the model calls.
std::string finished(const Example& e, const std::string& text) {
  // Scrubbing runs first so the smoothing pass sees the already rewritten phrases, e.g. "Rest
  // assured, we will fix it." is expected to finish as "We will fix it."
  std::string scrubbed = scrubSlop(text, e.slop);
  // fr-en takes smoothFrenchStructures and every other direction smoothEnglishStructures.
  return e.direction == "fr-en" ? smoothFrenchStructures(scrubbed) : smoothEnglishStructures(scrubbed);
}

// Uses find, so any occurrence anywhere in the text counts, not only a match of the whole string.
// Because && short-circuits, the matcher is only dereferenced when creating it left status
// successful, and an error raised during the search also yields false.
bool matches(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

// Equal sizes show that no pattern in the file was dropped while compiling, as compileGlossary
// does with patterns that do not compile. This also lets EverySlopRuleCatchesSomeCase and
// GlossaryHintsFireOnlyWhereRight report compiled entry i using source entry i.
TEST(ExampleRules, EveryPatternCompiles) {
  for (const char* direction : {"fr-en", "en-fr"}) {
    const Example& e = example(direction);
    EXPECT_EQ(e.glossary.size(), e.rules.glossary.size()) << direction;
    EXPECT_EQ(e.slop.size(), e.rules.slop.size()) << direction;
  }
}

// Correct, natural translations (the and each rule's honest
// neighbours): no rule may touch them, and none may cost an avoiding call.
const std::map<std::string, std::vector<std::string>> kHonest = {
    {"fr-en",
     {
         "I want to be honest with you.",
         "To be honest, I didn't like the first version.",
         "Honestly, the network was a real pain this morning.",
         "I'll send it at the end of the day.",
         "We stayed until the end of the day, then left.",
         "You can rest assured that it works.",
         "Rest assured that we'll fix it.",
         "It is needless to say.",
         "We lost, needless to say.",
         "We visited the Bayeux Tapestry last summer.",
         "She is an intricate weaver of tapestry.",
         "We embarked on the ferry at dawn.",
         "They embark on the train in Lyon.",
         "The leverage is too high for a small fund.",
         "Leverage is risky for a small company.",
         "We have more leverage now.",
         "Their leverage over the supplier is limited.",
         "The fund is highly leveraged.",
         "Access to leverage is limited.",
         "She delved in her bag for the keys.",
         "He navigated the river at night.",
         "Navigating the city is easy.",
         "They unlocked the door.",
         "The potential of this market is huge.",
         "I hope this message reaches you before Friday.",
         "I think it's worth noting that prices rose.",
         "It's worth noting down the address.",
         "Put them in order, to the left.",
         "In order, the steps are: plan, build, ship.",
         "The game changed when they arrived.",
         "He read the Old Testament.",
         "The utility bill is due.",
         "We need a seamless tube for the prototype.",
         "Today's world is fast-paced.",
         "It was during the meeting that we decided.",
         "It was nothing that you did wrong.",
         "It was surprising that she came.",
         "I have been working here for two years.",
         "After the meeting, we decided.",
         "Stop! Don't go.",
         "See you tomorrow at 10 for the meeting.",
     }},
    {"en-fr",
     {
         "Vous n'hésitez pas à dire non.",
         "Je t'ai envoyé le devis, n'hésite pas si tu as des questions.",
         "Il a parlé honnêtement, sans détour.",
         "Honnêtement, je préfère la première version.",
         "Il faut plonger dans la piscine avant midi.",
         "On va entrer dans le vif du sujet.",
         "Elle parle anglais de manière fluide.",
         "Il gère les comptes de manière transparente.",
         "Ils ont exploité pleinement leurs compétences.",
         "Il a libéré le prisonnier.",
         "La période révolutionnaire a duré dix ans.",
         "Les révolutionnaires de 1789 voulaient la république.",
         "Il est parti sans plus attendre.",
         "Je pense qu'il est important de noter que le délai a changé.",
         "Le monde d'aujourd'hui change vite.",
         "Nous sommes arrivés au cœur de l'hiver.",
         "Au cœur du problème, il y a un malentendu.",
         "Il a reçu un booster en mars.",
         "L'impact sur les ventes est faible.",
         "Les impacts sont nombreux.",
         "Vous pouvez être assuré que tout fonctionne.",
         "Un véritable ami vous le dira.",
         "Afin que tout soit prêt, je viens plus tôt.",
         "En fin de journée, j'envoie le rapport.",
         "J'espère que vous allez bien.",
         "Éventuellement, nous verrons.",
         "Soyez prudents sur la route.",
         "La réunion est déplacée à jeudi, 15 h.",
     }},
};

// Two separate checks per sentence: the finished text must equal the input exactly, and slopHits
// must report nothing. Comparing against an empty vector rather than calling empty() makes gtest
// print the unexpected hits on failure.
TEST(ExampleRules, HonestSentencesComeThroughByteForByte) {
  for (const auto& [direction, sentences] : kHonest) {
    const Example& e = example(direction);
    for (const std::string& sentence : sentences) {
      EXPECT_EQ(finished(e, sentence), sentence) << direction;
      EXPECT_EQ(slopHits(sentence, e.slop), std::vector<std::string>{}) << direction << ": " << sentence;
    }
  }
}

// One slop sentence with the exact text finished() must turn it into.
struct SlopCase {
  std::string text;
  std::string expected;  // after scrubbing and smoothing
};

// Real slop: each case must be found (so an avoiding call is made) and
// rewritten; every rule of the file must catch at least one case.
const std::map<std::string, std::vector<SlopCase>> kSlop = {
    {"fr-en",
     {
         {"We delve into the data.", "We explore the data."},
         {"She delves into the archives every week.", "She explores the archives every week."},
         {"They delved into the details.", "They explored the details."},
         {"Delving into the code, we found a bug.", "Exploring the code, we found a bug."},
         {"Done. Delve into the report later.", "Done. Explore the report later."},
         {"In today's fast-paced world, everyone is busy.", "Today, everyone is busy."},
         {"Teams in today's fast-paced world need focus.", "Teams today need focus."},
         {"In the ever-evolving landscape of AI, we adapt.", "In AI, we adapt."},
         {"We grow in the ever-changing world of fashion.", "We grow in fashion."},
         {"It's worth noting that the fee is due.", "The fee is due."},
         {"It is worth noting that prices rose.", "Prices rose."},
         {"It's important to note that the office is closed.", "The office is closed."},
         {"Needless to say, the estimate is ready.", "The estimate is ready."},
         {"At the end of the day, it's your call.", "In the end, it's your call."},
         {"We tried. At the end of the day, it worked.", "We tried. In the end, it worked."},
         {"The launch is a testament to the team's work.", "The launch is proof of the team's work."},
         {"The switch was seamless.", "The switch was smooth."},
         {"Seamlessly, the data moved.", "Smoothly, the data moved."},
         {"Leveraging our data, we cut costs.", "Using our data, we cut costs."},
         {"She leverages her network.", "She uses her network."},
         {"We are leveraging AI.", "We are using AI."},
         {"We leveraged the new API.", "We used the new API."},
         {"We can leverage the new API.", "We can use the new API."},
         {"Leverage the new API to ship faster.", "Use the new API to ship faster."},
         {"Done. Leverage your network.", "Done. Use your network."},
         {"We utilize the cache.", "We use the cache."},
         {"Utilizing the cache helps.", "Using the cache helps."},
         {"They utilised it.", "They used it."},
         {"This feature is a game-changer.", "This feature is a big step."},
         {"These are game changers.", "These are big steps."},
         {"Rest assured, we will fix it.", "We will fix it."},
         {"Hi Marc, I hope this email finds you well. The quote is ready.",
          "Hi Marc, I hope you're well. The quote is ready."},
         {"In order to ship, we cut scope.", "To ship, we cut scope."},
         {"We met in order to plan.", "We met to plan."},
         {"We embarked on a new project.", "We started a new project."},
         {"She embarks on her career.", "She starts her career."},
         {"Embarking on this journey, we learned a lot.", "Starting this journey, we learned a lot."},
         {"The city is a rich tapestry of cultures.", "The city is a mix of cultures."},
         {"Unlock the full potential of your team.", "Make the most of your team."},
         {"We want to unlock the potential of AI.", "We want to make the most of AI."},
         {"Navigating the complexities of tax law is hard.", "Handling tax law is hard."},
         {"She navigates the complexities of the market.", "She handles the market."},
     }},
    {"en-fr",
     {
         {"Il est important de noter que le délai a changé.", "Le délai a changé."},
         {"Il est important de noter qu'il pleut.", "Il pleut."},
         {"Il convient de noter que la réunion est annulée.", "La réunion est annulée."},
         {"Dans le monde d'aujourd'hui, tout va vite.", "Aujourd'hui, tout va vite."},
         {"Les équipes dans un monde en constante évolution doivent s'adapter.",
          "Les équipes aujourd'hui doivent s'adapter."},
         {"En fin de compte, c'est ton choix.", "Au final, c'est ton choix."},
         {"Il a choisi, en fin de compte, de rester.", "Il a choisi, au final, de rester."},
         {"Plongeons dans les détails du projet.", "Examinons les détails du projet."},
         {"Il faut plonger dans les données.", "Il faut examiner les données."},
         {"Bonjour, j'espère que ce message vous trouve bien.", "Bonjour, j'espère que vous allez bien."},
         {"J'espère que ce mail vous trouve en bonne santé.", "J'espère que vous allez bien."},
         {"Sans plus attendre, voici le programme.", "Voici le programme."},
         {"N'hésitez pas à me contacter.", "Vous pouvez me contacter."},
         {"Merci, n'hésitez pas à revenir vers moi.", "Merci, vous pouvez revenir vers moi."},
         {"Cet outil est un véritable atout.", "Cet outil est un atout."},
         {"Afin de gagner du temps, on automatise.", "Pour gagner du temps, on automatise."},
         {"On automatise afin d'aller plus vite.", "On automatise pour aller plus vite."},
         {"L'outil s'intègre de manière fluide à Slack.", "L'outil s'intègre sans accroc à Slack."},
         {"Les deux apps communiquent de façon transparente.", "Les deux apps communiquent sans accroc."},
         {"Il faut exploiter pleinement le potentiel de l'équipe.", "Il faut tirer le meilleur parti de l'équipe."},
         {"Nous voulons libérer tout le potentiel du produit.", "Nous voulons tirer le meilleur parti du produit."},
         {"C'est une approche révolutionnaire.", "C'est une approche remarquable."},
         {"Des outils révolutionnaires arrivent.", "Des outils remarquables arrivent."},
         {"Soyez assurés que nous ferons le nécessaire.", "Nous ferons le nécessaire."},
         {"L'IA est au cœur de notre stratégie.", "L'IA est au centre de notre stratégie."},
         {"Au coeur de notre offre, il y a le service.", "Au centre de notre offre, il y a le service."},
         {"Cette fonction va booster les ventes.", "Cette fonction va stimuler les ventes."},
         {"Boostez votre productivité.", "Stimulez votre productivité."},
         {"Les ventes ont été impactées par la grève.", "Les ventes ont été affectées par la grève."},
         {"Impacté par la crise, le secteur recule.", "Affecté par la crise, le secteur recule."},
     }},
};

// Four checks per case: the slop is detected, the rewrite is exact, and the rewrite is a fixed
// point of finished() and has no hits itself. For example "We delve into the data." must be
// flagged and become "We explore the data.", and finishing "We explore the data." again must leave
// it unchanged. The last two checks keep a rule's replacement from feeding another rule.
TEST(ExampleRules, RealSlopIsCaughtAndRewritten) {
  for (const auto& [direction, cases] : kSlop) {
    const Example& e = example(direction);
    for (const SlopCase& c : cases) {
      EXPECT_FALSE(slopHits(c.text, e.slop).empty()) << direction << ": " << c.text;
      EXPECT_EQ(finished(e, c.text), c.expected) << direction;
      // The rewrite is itself a finished, honest text.
      EXPECT_EQ(finished(e, c.expected), c.expected) << direction;
      // An empty hit list on the rewrite means the pipeline would not ask again for text it
      // produced itself.
      EXPECT_EQ(slopHits(c.expected, e.slop), std::vector<std::string>{}) << direction << ": " << c.expected;
    }
  }
}

// Coverage check: every compiled slop rule must match the raw text of at least one case in its
// direction, so a rule whose pattern can never fire on real slop fails here and not silently in
// production.
TEST(ExampleRules, EverySlopRuleCatchesSomeCase) {
  for (const auto& [direction, cases] : kSlop) {
    const Example& e = example(direction);
    for (size_t i = 0; i < e.slop.size(); ++i) {
      bool caught = false;
      // Matches the unfolded case text, as slopHits is given it above. Once one case matches, ||
      // skips matching the rest.
      for (const SlopCase& c : cases) caught = caught || matches(*e.slop[i].expression, toUnicode(c.text));
      // The message names the source pattern at the same index, which reads right only while
      // compiling keeps every rule in order.
      EXPECT_TRUE(caught) << direction << " rule " << i << ": " << e.rules.slop[i].pattern;
    }
  }
}

// A hint's key is its text up to " = ".
std::string keyOf(const std::string& hint) { return hint.substr(0, hint.find(" = ")); }

// Keys of the glossary entries that match the source.
std::set<std::string> firingKeys(const Example& e, const std::string& source, std::vector<bool>* fired = nullptr) {
  std::set<std::string> keys;
  // The source is folded before matching because glossary patterns are written against folded
  // text; GlossaryHintsTest.AccentedPatternsNeverMatch shows that an accented pattern never
  // matches.
  const icu::UnicodeString folded = toUnicode(foldForGlossary(source));
  for (size_t i = 0; i < e.glossary.size(); ++i) {
    // Every entry is tried, so one source can fire several keys, e.g. "Salut Marc, je te relance
    // pour le devis de mardi." fires both "relancer (un client)" and "devis".
    if (!matches(*e.glossary[i].expression, folded)) continue;
    // keyOf keeps the hint up to " = ", so "email = courriel" gives "email". A hint without " = "
    // becomes its own key because find returns npos and substr then takes the whole string.
    // Entries sharing a key collapse into one set element.
    keys.insert(keyOf(e.glossary[i].hint));
    // fired is indexed by compiled position, so the caller must size it to e.glossary.size().
    if (fired) (*fired)[i] = true;
  }
  return keys;
}

// Keys listed in neither vector are left unchecked, so a case can pin only the entry it is about.
// "Il y a plus de monde que prévu." requires "prévoir, prévu" and forbids "à plus" while saying
// nothing of the others.
struct GlossaryCase {
  std::string source;
  std::vector<std::string> fires;   // keys that must fire
  std::vector<std::string> silent;  // keys that must not
};

const std::map<std::string, std::vector<GlossaryCase>> kGlossary = {
    {"fr-en",
     {
         // "à plus" is a sign-off, not "il y a plus", "n'y a plus" or "a plus de"
         {"À plus !", {"à plus"}, {}},
         {"Allez, à plus tard les amis", {"à plus"}, {}},
         {"Merci, à+", {"à plus"}, {}},
         {"Il n'y a plus de café.", {}, {"à plus"}},
         {"Il y a plus de monde que prévu.", {"prévoir, prévu"}, {"à plus"}},
         {"Il n'y en a plus.", {}, {"à plus"}},
         {"Elle a plus d'expérience que moi.", {}, {"à plus"}},
         {"À plus de 100 km/h, c'est dangereux.", {}, {"à plus"}},
         // "boîte" is a company only as somebody's firm
         {"J'ai monté ma boîte l'an dernier.", {"boîte"}, {}},
         {"Il bosse dans une boîte de conseil.", {"boîte"}, {}},
         {"Trop contente d'avoir lancé ma boîte cette année !", {"boîte"}, {}},
         {"On sort en boîte de nuit ce soir.", {}, {"boîte"}},
         {"Regarde dans ta boîte aux lettres.", {}, {"boîte"}},
         {"Je n'ai rien reçu dans ma boîte mail.", {"mail"}, {"boîte"}},
         {"Ma boîte de réception est pleine.", {}, {"boîte"}},
         {"Passe-moi ta boîte à outils.", {}, {"boîte"}},
         {"J'ai acheté une boîte de chocolats.", {}, {"boîte"}},
         // "la rentrée" the season, not "elle est rentrée"
         {"La rentrée approche.", {"la rentrée"}, {}},
         {"Bonne rentrée à tous !", {"la rentrée"}, {}},
         {"Elle est rentrée tard hier soir.", {}, {"la rentrée"}},
         {"Une rentrée d'argent est prévue.", {}, {"la rentrée"}},
         // "relancer" a person, not a server or the economy
         {"Salut Marc, je te relance pour le devis de mardi.", {"relancer (un client)", "devis"}, {}},
         {"Je t'ai relancé la semaine dernière.", {"relancer (un client)"}, {}},
         {"Il faut relancer le client.", {"relancer (un client)"}, {}},
         {"Relance-moi lundi.", {"relancer (un client)"}, {}},
         {"Il faut relancer le serveur.", {}, {"relancer (un client)"}},
         {"La relance économique tarde.", {}, {"relancer (un client)"}},
         // discourse words, not their look-alikes
         {"Bref, on verra demain.", {"bref"}, {}},
         {"Il est tard, bref, on y va.", {"bref"}, {}},
         {"On a eu un bref échange.", {}, {"bref"}},
         {"Du coup, on décale.", {"du coup"}, {}},
         {"Merci du coup de main !", {"coup de main"}, {"du coup"}},
         {"Je te rappelle au sujet du coup de fil.", {}, {"du coup"}},
         {"En fait, c'est fini.", {"en fait"}, {}},
         {"Il en fait trop.", {}, {"en fait"}},
         {"Il n'en fait qu'à sa tête.", {}, {"en fait"}},
         {"Cordialement, Marie", {"cordialement"}, {}},
         {"Merci. Bien cordialement", {"cordialement"}, {}},
         {"Il nous a reçus cordialement.", {}, {"cordialement"}},
         // nouns, not the adjectives
         {"Mon comptable m'a appelé.", {"comptable"}, {}},
         {"C'est l'expert-comptable qui valide.", {"comptable"}, {}},
         {"La valeur comptable a baissé.", {}, {"comptable"}},
         {"Ma mutuelle rembourse mal.", {"mutuelle"}, {}},
         {"Une confiance mutuelle s'est installée.", {}, {"mutuelle"}},
         {"Je fais un stage de six mois.", {"stage"}, {}},
         {"Elle fait un stage de yoga.", {}, {"stage"}},
         {"La réunion est à 10 h.", {"réunion"}, {}},
         {"Nous partons sur l'île de la Réunion.", {}, {"réunion"}},
         // one source per remaining entry
         {"J'ai reçu ton courriel.", {"courriel"}, {}},
         {"Mon e-mail est trop long.", {"mail"}, {}},
         {"La facture est en retard.", {"facture"}, {}},
         {"Le chiffre d'affaires a doublé.", {"chiffre d'affaires"}, {}},
         {"Nous avons dix salariés.", {"salarié"}, {}},
         {"J'ai un entretien d'embauche demain.", {"entretien d'embauche"}, {}},
         {"Notre stagiaire est top.", {"stagiaire"}, {}},
         {"L'ordre du jour est prêt.", {"ordre du jour"}, {}},
         {"Voici le compte rendu.", {"compte rendu"}, {}},
         {"L'échéance est lundi.", {"échéance"}, {}},
         {"Le délai est court.", {"délai"}, {}},
         {"Un éventuel retard.", {"éventuel, éventuellement"}, {}},
         {"Le système actuel est lent.", {"actuel, actuellement"}, {}},
         {"Une formation en ligne.", {"formation"}, {}},
         {"La librairie du coin ferme.", {"librairie"}, {}},
         {"Un sujet sensible.", {"sensible"}, {}},
         {"Je vais assister à la conférence.", {"assister à"}, {}},
         {"D'ailleurs, tu viens ?", {"d'ailleurs"}, {}},
         {"Bises !", {"bises"}, {}},
         {"Je vous en prie.", {"je vous en prie"}, {}},
         {"Trop de boulot.", {"boulot"}, {}},
         {"Les mecs arrivent.", {"mec"}, {}},
         {"Quelle galère.", {"galère"}, {}},
         {"Il est cash.", {"être cash"}, {}},
         {"Du coup, on a décalé la mise en production.", {"mise en production", "du coup"}, {}},
         {"Le déploiement est fini.", {"déploiement"}, {}},
         {"Le cahier des charges est validé.", {"cahier des charges"}, {}},
         {"Ma soutenance est en juin.", {"soutenance"}, {}},
         {"Il gagne le SMIC.", {"SMIC"}, {}},
     }},
    {"en-fr",
     {
         // "anyway" changing the subject, and inside a sentence
         {"Anyway, see you tomorrow.", {"anyway (to change the subject)"}, {"anyway (inside a sentence)"}},
         {"I'll go anyway.", {"anyway (inside a sentence)"}, {"anyway (to change the subject)"}},
         {"It's late. Anyway, thanks!", {"anyway (to change the subject)"}, {"anyway (inside a sentence)"}},
         // "resume" the document, not the verb
         {"Please send me your resume.", {"resume (the document)"}, {}},
         {"My CV is attached.", {"resume (the document)"}, {}},
         {"We will resume the meeting at 3.", {"meeting"}, {"resume (the document)"}},
         {"Let's resume tomorrow.", {}, {"resume (the document)"}},
         // "demand" the verb, not the noun
         {"They demand a refund.", {"demand (the verb)"}, {}},
         {"She demanded an answer.", {"demand (the verb)"}, {}},
         {"It's a demanding job.", {"demand (the verb)"}, {}},
         {"Demand is high this quarter.", {}, {"demand (the verb)"}},
         {"There is strong demand for the product.", {}, {"demand (the verb)"}},
         {"Customer demand keeps growing.", {}, {"demand (the verb)"}},
         // senses the hint does not fit
         {"Here is a quote for the website.", {"quote (price)"}, {}},
         {"That's a famous quote from Einstein.", {}, {"quote (price)"}},
         {"The agenda is ready.", {"agenda (of a meeting)"}, {}},
         {"He has a hidden agenda.", {}, {"agenda (of a meeting)"}},
         {"I'll attend the meeting.", {"attend", "meeting"}, {}},
         {"I'll attend to it tomorrow.", {}, {"attend"}},
         {"I realized we were late.", {"realize"}, {}},
         {"She finally realized her dream.", {}, {"realize"}},
         {"We shipped the new release.", {"release"}, {}},
         {"Read the press release.", {"press release"}, {"release"}},
         {"Cheers, Tom", {"cheers (sign-off)"}, {}},
         {"Thanks, cheers!", {"cheers (sign-off)"}, {}},
         {"The crowd cheers.", {}, {"cheers (sign-off)"}},
         {"We need better control of costs.", {"control"}, {}},
         {"Quality control found a bug.", {}, {"control"}},
         {"Where is the remote control?", {}, {"control"}},
         // one source per remaining entry
         {"Send me an email.", {"email"}, {}},
         {"The deadline is Monday.", {"deadline"}, {}},
         {"Just following up on this.", {"follow up"}, {}},
         {"The invoice is attached.", {"invoice"}, {}},
         {"Revenue grew.", {"revenue"}, {}},
         {"We have ten employees.", {"employee"}, {}},
         {"I have a job interview.", {"job interview"}, {}},
         {"She found an internship.", {"internship"}, {}},
         {"Our intern is great.", {"intern"}, {}},
         {"Actually, no.", {"actually"}, {}},
         {"Eventually we won.", {"eventually"}, {}},
         {"The library opens at 9.", {"library"}, {}},
         {"That's sensible.", {"sensible"}, {}},
         {"A sensitive topic.", {"sensitive"}, {}},
         {"I'm currently away.", {"currently"}, {}},
         {"Exciting news!", {"exciting"}, {}},
         {"Thanks for your support.", {"support"}, {}},
         {"We deploy on Fridays.", {"deploy"}, {}},
         {"Any feedback?", {"feedback"}, {}},
         {"Let's schedule a call.", {"schedule"}, {}},
         {"Best regards, Tom", {"best regards"}, {}},
         {"By the way, it's done.", {"by the way"}, {}},
         {"Hi guys!", {"guys"}, {}},
         {"Our startup is growing.", {"startup"}, {}},
         {"The company is small.", {"company"}, {}},
         {"Is health insurance included?", {"health insurance"}, {}},
         {"The minimum wage went up.", {"minimum wage"}, {}},
         {"I met her in high school.", {"high school"}, {}},
         {"He's in college.", {"college (US)"}, {}},
         {"I'll apply for the job.", {"apply for"}, {}},
         {"Possibly tomorrow.", {"possibly"}, {}},
         {"Can you assist me?", {"assist"}, {}},
     }},
};

// Three checks per direction: every key a case names exists in the file, the keys fire or stay
// silent as listed, and every compiled entry fires for at least one case.
TEST(ExampleRules, GlossaryHintsFireOnlyWhereRight) {
  for (const auto& [direction, cases] : kGlossary) {
    const Example& e = example(direction);
    std::set<std::string> keys;
    // Known keys are taken from the source entries' text, while firing keys come from compiled
    // hints. The existence checks keep a misspelt key in a silent list from passing only because
    // it cannot fire.
    for (const auto& entry : e.rules.glossary) keys.insert(keyOf(entry.text));
    // Starts all false and is filled by firingKeys across every case of the direction, for the
    // coverage loop at the end.
    std::vector<bool> fired(e.glossary.size(), false);
    for (const GlossaryCase& c : cases) {
      const std::set<std::string> firing = firingKeys(e, c.source, &fired);
      for (const std::string& key : c.fires) {
        EXPECT_TRUE(keys.count(key)) << direction << ": no entry " << key;
        EXPECT_TRUE(firing.count(key)) << direction << ": " << key << " should fire for: " << c.source;
      }
      for (const std::string& key : c.silent) {
        EXPECT_TRUE(keys.count(key)) << direction << ": no entry " << key;
        EXPECT_FALSE(firing.count(key)) << direction << ": " << key << " should not fire for: " << c.source;
      }
    }
    // A false slot means no case here exercises that glossary entry, so a pattern that never
    // matches anything would go unnoticed without this loop.
    for (size_t i = 0; i < fired.size(); ++i) {
      EXPECT_TRUE(fired[i]) << direction << ": no case for " << e.rules.glossary[i].pattern;
    }
  }
}

// Each few-shot example must read like a real request: shots with a context line must render
// exactly as userTurn would render that request, and every taught answer must already be finished
// and slop-free. Every direction also needs at least one context shot.
TEST(ExampleRules, ShotsLookLikeTheTurnsTheyTeach) {
  for (const char* direction : {"fr-en", "en-fr"}) {
    const Example& e = example(direction);
    // Context lines open with the header in brackets; a header of "Context" would give "[Context:
    // ".
    const std::string contextOpening = "[" + e.rules.contextHeader + ": ";
    int contextShots = 0;
    for (const auto& [style, shots] : e.rules.shots) {
      const Transcript transcript = baseTranscript(e.prompt(), style);
      // The test reads shot i's prompt at entry 1 + 2 * i, so it expects one leading entry and
      // then a prompt-answer pair per shot. ASSERT ends the test here because a shorter transcript
      // would make that indexing run out of range.
      ASSERT_EQ(transcript.entries.size(), 1 + 2 * shots.size()) << direction << " " << style;
      for (size_t i = 0; i < shots.size(); ++i) {
        const auto& [source, target] = shots[i];
        const std::string prompt = transcript.entries[1 + 2 * i].text();
        // Shots whose source begins with "[" are taken to carry a context line. All others are
        // only checked on their target below.
        if (source.starts_with("[")) {
          // A context line: exactly what a request with that context gives.
          ASSERT_TRUE(source.starts_with(contextOpening)) << direction << ": " << source;
          // The context ends at the first "]\n". For "[Context: email to a client]\nMerci" this
          // gives context "email to a client" and text "Merci". Adding 2 skips the bracket and the
          // newline.
          const size_t close = source.find("]\n");
          ASSERT_NE(close, std::string::npos) << source;
          const std::string context = source.substr(contextOpening.size(), close - contextOpening.size());
          const std::string text = source.substr(close + 2);
          // Rebuilding the turn with only text and context set, and every other argument empty,
          // makes the shot byte-identical to what a live request with that context produces.
          EXPECT_EQ(prompt, userTurn(e.prompt(), text, context, {}, {}, {}, {}, {})) << direction << " " << style;
          ++contextShots;
        }
        // What the model is taught to answer is what the service would return.
        EXPECT_EQ(finished(e, target), target) << direction << " " << style;
        EXPECT_EQ(slopHits(target, e.slop), std::vector<std::string>{}) << direction << ": " << target;
      }
    }
    // Counted over all styles of the direction, so a single context shot anywhere is enough.
    EXPECT_GE(contextShots, 1) << direction;
  }
}

}  // namespace
}  // namespace korvi::llm
