#pragma once
// A session's history as the language model sees it: one instructions entry,
// then prompt and response entries in turn. Plain values; two transcripts are
// equal when every entry (identifiers included) is equal.
#include <optional>
#include <string>
#include <vector>

namespace korvi::llm {

// How a prompt asks to be answered. Everything unset means the backend's
// defaults (the prompts of a base transcript carry no options).
struct GenerationOptions {
  bool greedy = false;                         // always pick the most likely token
  std::optional<double> temperature;           // unset: the backend's default
  std::optional<int> maximumResponseTokens;    // unset: no limit of our own

  static GenerationOptions greedyWithLimit(int maximumResponseTokens);
  bool operator==(const GenerationOptions&) const = default;
};

struct TextSegment {
  std::string id;  // text form of a fresh UUID
  std::string content;
  bool operator==(const TextSegment&) const = default;
};

enum class TranscriptRole { instructions, prompt, response };

struct TranscriptEntry {
  TranscriptRole role = TranscriptRole::prompt;
  std::string id;  // text form of a fresh UUID
  std::vector<TextSegment> segments;
  GenerationOptions options;  // prompts only; instructions and responses leave it unset
  bool operator==(const TranscriptEntry&) const = default;

  // The entry's text: its segments' contents, in order.
  std::string text() const;
};

struct Transcript {
  std::vector<TranscriptEntry> entries;
  bool operator==(const Transcript&) const = default;
};

// A random (version 4) UUID in its canonical upper-case text form.
std::string newUuid();

// Entries holding one text segment each, with fresh identifiers.
TranscriptEntry instructionsEntry(std::string text);
TranscriptEntry promptEntry(std::string text, GenerationOptions options = {});
TranscriptEntry responseEntry(std::string text);

const char* roleName(TranscriptRole role);

}  // namespace korvi::llm
