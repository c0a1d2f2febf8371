// Cost of building a user turn with the example rules, and of loading a large
// rules file and compiling its glossary.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "llm-translate/rules/prompt.h"

namespace korvi::llm {
namespace {

// Loads the fr-en direction once, on first call, from the file named by KORVI_EXAMPLE_RULES; a
// load error is printed to stderr and aborts the run, so no benchmark runs without its rules.
const DirectionRules& exampleRules() {
  static const DirectionRules rules = [] {
    auto loaded = loadTranslationRules(Direction::frEn, {KORVI_EXAMPLE_RULES});
    if (!std::holds_alternative<DirectionRules>(loaded)) {
      std::fprintf(stderr, "%s\n", std::get<RulesError>(loaded).description().c_str());
      std::abort();
    }
    return std::get<DirectionRules>(loaded);
  }();
  return rules;
}

// Compiled once and shared by both user-turn benchmarks, so their timings leave compilation out.
const CompiledGlossary& exampleGlossary() {
  static const CompiledGlossary glossary = compileGlossary(exampleRules().glossary);
  return glossary;
}

// 80 characters of dictated French that several glossary entries match.
const std::string kLine = "Du coup je te relance pour le devis, on en parle de main à la réunion avec Marc.";

const std::vector<TextPair> kExamples = {
    {"Je te relance pour la facture.", "Just following up on the invoice."},
    {"On décale la réunion à jeudi.", "We're moving the meeting to Thursday."},
    {"Merci pour ton retour rapide !", "Thanks for the quick feedback!"},
};
// Four of these words (devis, réunion, Marc, relance) occur in kLine, so every turn has user
// glossary matches.
const std::vector<TextPair> kUserGlossary = {
    {"devis", "estimate"},      {"réunion", "sync"},      {"Marc", "Marc"},        {"relance", "nudge"},
    {"mise en prod", "launch"}, {"boîte", "company"},     {"client", "customer"},  {"stand-up", "daily"},
};
const std::vector<TextPair> kSocialWords = {
    {"du coup", "so"}, {"à plus", "cya"},  {"merci", "thx"},   {"je sais pas", "idk"},
    {"de rien", "np"}, {"en vrai", "tbh"}, {"bref", "anyway"}, {"mdr", "lol"},
};

// Repeats kLine, each copy followed by a space, until the text reaches the wanted size in bytes,
// then cuts at the last space at or before that size: the result never exceeds it and ends on a
// whole word, so asking for 250 gives a little under 250 bytes.
std::string lineOfLength(size_t characters) {
  std::string text;
  while (text.size() < characters) text += kLine + " ";
  // The line is ASCII apart from "à": cut on a space near the wanted length.
  auto cut = text.rfind(' ', characters);
  return text.substr(0, cut);
}

// One turn for the 80-character line with three examples, eight user glossary pairs and eight
// social words, the other arguments left empty.
void BM_UserTurn80(benchmark::State& state) {
  PromptRules prompt{exampleRules(), exampleGlossary(), Direction::frEn};
  for (auto _ : state) {
    benchmark::DoNotOptimize(userTurn(prompt, kLine, "", {}, kExamples, kUserGlossary, {}, kSocialWords));
  }
}
BENCHMARK(BM_UserTurn80)->Unit(benchmark::kMicrosecond);

// The same turn for texts of 250 to 8,000 bytes; SetComplexityN with Complexity(oN) has the
// library fit the times to a line in the text's length.
void BM_UserTurnLength(benchmark::State& state) {
  PromptRules prompt{exampleRules(), exampleGlossary(), Direction::frEn};
  std::string text = lineOfLength(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(userTurn(prompt, text, "", {}, kExamples, kUserGlossary, {}, kSocialWords));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UserTurnLength)
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// A rules file with 200 glossary entries and 100 slop patterns.
std::filesystem::path writeLargeRulesFile() {
  // Builds one fr-en direction: three instruction styles, two shots for x, six header keys each
  // set to its own name, then 200 glossary and 100 slop entries taken in turn from the example
  // rules. Each pattern gains an alternative carrying its index, as mot45s? or phrase45, so no two
  // entries are equal even when the example has fewer.
  return [] {
    nlohmann::json direction;
    direction["instructions"] = {{"x", "Translate."}, {"natural", "Translate naturally."}, {"social", "Post."}};
    direction["shots"]["x"] = nlohmann::json::array(
        {nlohmann::json::array({"bonjour", "hello"}), nlohmann::json::array({"merci", "thanks"})});
    for (const char* key : {"frame", "target", "glossaryHeader", "examplesHeader", "avoidHeader", "contextHeader"}) {
      direction[key] = key;
    }
    const auto& example = exampleRules();
    for (int i = 0; i < 200; ++i) {
      const auto& entry = example.glossary[static_cast<size_t>(i) % example.glossary.size()];
      direction["glossary"].push_back({{"pattern", entry.pattern + "|\\bmot" + std::to_string(i) + "s?\\b"},
                                       {"text", entry.text + " " + std::to_string(i)}});
    }
    for (int i = 0; i < 100; ++i) {
      const auto& slop = example.slop[static_cast<size_t>(i) % example.slop.size()];
      direction["slop"].push_back({{"pattern", slop.pattern + "|\\bphrase" + std::to_string(i) + "\\b"},
                                   {"replacement", slop.replacement}});
    }
    nlohmann::json file;
    file["directions"]["fr-en"] = direction;
    // The process id keeps runs apart; the temporary stream writes and closes the indented JSON
    // before the path is returned.
    auto written = std::filesystem::temp_directory_path() / ("korvi-bench-rules-" + std::to_string(::getpid()) + ".json");
    std::ofstream(written) << file.dump(2);
    return written;
  }();
}

// Each iteration reads, parses and compiles all 200 entries, so the time covers loading and
// compiling together; the file is removed after the loop.
void BM_LoadLargeRulesAndCompileGlossary(benchmark::State& state) {
  auto path = writeLargeRulesFile();
  for (auto _ : state) {
    auto loaded = loadTranslationRules(Direction::frEn, {path});
    if (const auto* error = std::get_if<RulesError>(&loaded)) {
      state.SkipWithError(error->description().c_str());
      break;
    }
    const auto& rules = std::get<DirectionRules>(loaded);
    auto glossary = compileGlossary(rules.glossary);
    if (glossary.size() != 200) state.SkipWithError("glossary did not compile");
    benchmark::DoNotOptimize(glossary);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadLargeRulesAndCompileGlossary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvi::llm
