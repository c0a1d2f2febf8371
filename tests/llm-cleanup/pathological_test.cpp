// Inputs no model should write but any model may: long runs of one character,
// deeply repeated punctuation, broken UTF-8. Every function must come back
// (each in linear time; the benchmarks measure it) with sound output.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "llm-translate/cleanup/clean.h"
#include "llm-translate/cleanup/rejection.h"
#include "llm-translate/cleanup/slop.h"
#include "llm-translate/cleanup/smoothing.h"

namespace korvi::llm {
namespace {

constexpr size_t kSize = 100 * 1024;

std::string repeated(const std::string& piece, size_t bytes = kSize) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
std::string around(std::string before, const std::string& middle, const char* after) {
  before += middle;
  before += after;
  return before;
}

bool isValidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

const CompiledSlop& sampleSlop() {
  static const CompiledSlop slop = compileSlop({
      {"\\b(delve|dive) (into|deeper)\\b", "look at"},
      {"^(honestly|frankly),\\s*", ""},
      {"\\s*,?\\s*(if you will|so to speak)\\b", ""},
      {"[,;]?\\s*—\\s*", ", "},
      {"(\\w+\\s*)+!", "$1."},  // backtracks hard on long runs without "!"
  });
  return slop;
}

std::vector<std::pair<const char*, std::string>> pathologicalInputs() {
  std::string bytes;
  for (size_t i = 0; i < kSize; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  return {
      {"spaces", repeated(" ")},
      {"spaces between words", around("a", repeated(" "), "b")},
      {"line feeds between words", around("a", repeated("\n"), "b")},
      {"alternating line feeds and spaces", around("a", repeated("\n "), "note")},
      {"tabs and no-break spaces", around("x", repeated("\t\u00A0"), "y")},
      {"hyphens", repeated("-")},
      {"spaced hyphens", repeated(" - ")},
      {"em dashes", repeated("—")},
      {"spaced dashes with digits", repeated("1 – ")},
      {"hashtags", repeated("#a")},
      {"spaced hashtags", repeated(" #a")},
      {"straight quotes", repeated("\"")},
      {"quotes inside words", around("x", repeated("\""), "x")},
      {"quotes after spaces", around("x", repeated(" \"\""), "x")},
      {"apostrophes", repeated("'")},
      {"curly quotes", repeated("“”")},
      {"backticks", around("x", repeated("`"), "x")},
      {"exclamation marks", repeated("!")},
      {"mixed punctuation", repeated("?!.,;: ")},
      {"commas", repeated(", ")},
      {"preamble look-alike", repeated(". ") + "translation"},
      {"clefts", repeated("it was by doing ")},
      {"stop to", repeated("stop to stop to ")},
      {"since", repeated("he is here since ")},
      {"je suis", repeated("Je suis excité ")},
      {"letters", repeated("a")},
      {"emoji", repeated("🎉\u200D")},
      {"combining marks", around("a", repeated("\u0301"), "")},
      {"invalid utf-8", bytes},
  };
}

TEST(Pathological, EveryFunctionReturnsSoundOutput) {
  for (const auto& [name, text] : pathologicalInputs()) {
    SCOPED_TRACE(name);
    for (Direction direction : {Direction::frEn, Direction::enFr}) {
      const std::string cleaned = clean(text, "source", direction);
      EXPECT_TRUE(isValidUtf8(cleaned));
      EXPECT_LE(cleaned.size(), 2 * text.size());  // a dash becomes ", "; nothing grows more
      const std::string smoothed = direction == Direction::frEn ? smoothFrenchStructures(cleaned)
                                                               : smoothEnglishStructures(cleaned);
      EXPECT_TRUE(isValidUtf8(smoothed));
      EXPECT_LE(smoothed.size(), 2 * cleaned.size() + 16);
      const auto answer = rejection(smoothed, text, direction);
      if (answer) {
        EXPECT_NE(answer->code, "runaway");  // never longer than twice its source
      }
    }
    const std::string scrubbed = scrubSlop(text, sampleSlop());
    EXPECT_LE(scrubbed.size(), 4 * text.size() + 4096);
    EXPECT_LE(slopHits(text, sampleSlop()).size(), sampleSlop().size());
    // Raw text straight into the smoothing passes: untouched or valid.
    for (const std::string& smoothed : {smoothFrenchStructures(text), smoothEnglishStructures(text)}) {
      EXPECT_TRUE(smoothed == text || isValidUtf8(smoothed));
    }
  }
}

TEST(Pathological, KnownResults) {
  EXPECT_EQ(clean(repeated(" "), "x", Direction::frEn), "");
  EXPECT_EQ(clean(around("a", repeated(" "), "b"), "x", Direction::frEn), "a b");
  EXPECT_EQ(clean(around("a", repeated("\n"), "b"), "x", Direction::frEn), "a b");
  EXPECT_EQ(clean(around("a", repeated("\n "), "note"), "x", Direction::frEn), "a");
  EXPECT_EQ(clean(repeated("\""), "x", Direction::frEn), "");
  EXPECT_EQ(clean(repeated("#a"), "x", Direction::frEn), repeated("#a"));
  EXPECT_EQ(clean(repeated(" #a"), "x", Direction::frEn), "#a");
  EXPECT_EQ(clean(repeated("-"), "x", Direction::frEn), repeated("-"));
  EXPECT_EQ(clean(repeated("🎉\u200D"), "x", Direction::frEn), "");
  // A pattern that backtracks without end on the long run still leaves the text.
  const std::string words = repeated("word ");
  EXPECT_EQ(scrubSlop(words, sampleSlop()), words);
}

}  // namespace
}  // namespace korvi::llm
