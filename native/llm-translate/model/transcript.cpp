/*
 * Builds transcript values: joins an entry's text, makes random UUIDs, and creates instructions,
 * prompt and response entries. Each entry made here gets two fresh UUIDs, one for the entry and
 * one for its single segment, so entries built from the same text never compare equal.
 */
#include "llm-translate/model/transcript.h"

#include <cstdio>
#include <random>

namespace korvi::llm {

// Greedy with a token limit; temperature stays unset.
GenerationOptions GenerationOptions::greedyWithLimit(int maximumResponseTokens) {
  GenerationOptions options;
  options.greedy = true;
  options.maximumResponseTokens = maximumResponseTokens;
  return options;
}

// Segments are joined with no separator; no segments gives "".
std::string TranscriptEntry::text() const {
  std::string joined;
  for (const auto& segment : segments) joined += segment.content;
  return joined;
}

std::string newUuid() {
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  // 128 random bits, held as two 64-bit halves.
  uint64_t high = generator();
  uint64_t low = generator();
  // Sets the first hex digit of the third group to 4.
  high = (high & ~uint64_t{0xF000}) | uint64_t{0x4000};                    // version 4
  // Sets the top two bits of low to 10, so the fourth group starts with 8, 9, A or B.
  low = (low & ~(uint64_t{0xC} << 60)) | (uint64_t{0x8} << 60);            // RFC 4122 variant
  char text[37];
  // 32 hex digits and 4 dashes make 36 characters, plus the terminator fits text[37]; %X prints
  // upper case.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

namespace {
TranscriptEntry entry(TranscriptRole role, std::string text, GenerationOptions options) {
  TranscriptEntry made;
  made.role = role;
  made.id = newUuid();
  made.segments.push_back(TextSegment{newUuid(), std::move(text)});
  made.options = options;
  return made;
}
}  // namespace

TranscriptEntry instructionsEntry(std::string text) {
  return entry(TranscriptRole::instructions, std::move(text), {});
}
TranscriptEntry promptEntry(std::string text, GenerationOptions options) {
  return entry(TranscriptRole::prompt, std::move(text), options);
}
TranscriptEntry responseEntry(std::string text) {
  return entry(TranscriptRole::response, std::move(text), {});
}

const char* roleName(TranscriptRole role) {
  switch (role) {
    case TranscriptRole::instructions: return "instructions";
    case TranscriptRole::prompt: return "prompt";
    case TranscriptRole::response: return "response";
  }
  // Reached only for a value outside the three enumerators.
  return "prompt";
}

}  // namespace korvi::llm
