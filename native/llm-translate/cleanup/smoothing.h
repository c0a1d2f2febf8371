#pragma once
// Fixed rewrites of source-language structures that leak into a translation.
#include <string>
#include <string_view>

namespace korvi::llm {

// French structures in English output ("fr-en"): "I'm not going to lie" at a
// sentence start, clefts "it was by ...ing that we", "stop to" + verb, tense
// with "since", "everyone does their own thing".
std::string smoothFrenchStructures(std::string_view text);

// English structures in French output ("en-fr"): "je suis excité(e)",
// sentence openings "Actuellement," and "Éventuellement,".
std::string smoothEnglishStructures(std::string_view text);

// Exposed for tests: the gerund the stop-to rewrite gives a verb
// ("lie" -> "lying", "make" -> "making", "run" -> "running", "eat" -> "eating").
std::string gerund(std::string_view verb);

}  // namespace korvi::llm
