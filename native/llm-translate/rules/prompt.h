#pragma once
// The texts given to the model: the user turn of every model call, the base
// transcript of a style, and the repairs of dictated French.
#include <string>
#include <string_view>
#include <vector>

#include "llm-translate/rules/direction_rules.h"
#include "llm-translate/rules/glossary.h"
#include "llm-translate/model/transcript.h"

namespace korvi::llm {

// What prompts are built from: one direction's rules and compiled glossary.
struct PromptRules {
  const DirectionRules& rules;
  const CompiledGlossary& glossary;
  Direction direction;  // fr-en repairs dictated French
};

// Repairs of common French dictation mistakes ("de main" for "demain", a
// sentence cut before "Depuis", ...).
std::string repairTranscript(std::string_view text);

// The user turn for one source text: optional bracketed sections (context,
// examples, user glossary, insisted wording, social words, built-in glossary,
// words to avoid), then the frame label, a line feed and the source. Always
// ends with the (trimmed, and in "fr-en" repaired) source.
std::string userTurn(const PromptRules& prompt, std::string_view text, std::string_view context,
                     const std::vector<std::string>& avoid, const std::vector<TextPair>& examples,
                     const std::vector<TextPair>& userGlossary, const std::vector<TextPair>& insist,
                     const std::vector<TextPair>& socialWords);

// The sections of a line's user turn that stay the same between its model
// calls, prepared once per line: the head (context, examples, the user's
// wording that applies), the middle (social words, built-in glossary) and the
// tail (frame label, line feed, source).
struct LineTurn {
  std::string head;
  std::string middle;
  std::string tail;
  std::vector<TextPair> userWording;  // the user's glossary entries found in the source the model sees
  bool repaired = false;              // whether the "fr-en" repairs changed that source
};
LineTurn prepareTurn(const PromptRules& prompt, std::string_view text, std::string_view context,
                     const std::vector<TextPair>& examples, const std::vector<TextPair>& userGlossary,
                     const std::vector<TextPair>& socialWords);
// The user turn of a prepared line, with the insisted wording after the head
// and the words to avoid after the middle.
std::string userTurn(const DirectionRules& rules, const LineTurn& prepared, const std::vector<std::string>& avoid,
                     const std::vector<TextPair>& insist);

// The starting transcript of a style's sessions: its instructions (falling
// back to "x"), then a prompt and a response per few-shot pair.
Transcript baseTranscript(const PromptRules& prompt, std::string_view style);

}  // namespace korvi::llm
