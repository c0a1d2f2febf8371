// Counting and cutting user-perceived characters: every boundary must be the
// one ICU's break iterator gives, whatever shortcut the walk takes.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <iterator>
#include <memory>
#include <random>

#include "common/graphemes.h"
#include "common/unicode.h"

namespace korvi {
namespace {

// Converts UTF-16 test text to UTF-8 for failure messages only.
std::string printable(const std::u16string& text) {
  return toUtf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

// What ICU alone gives.
std::vector<int32_t> icuBoundaries(const std::u16string& text) {
  // Gives offset 0 followed by every break ICU reports, so non-empty text ends with its length and
  // empty text gives just {0}.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString u(text.data(), static_cast<int32_t>(text.size()));
  it->setText(u);
  std::vector<int32_t> out{0};
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(b);
  return out;
}

TEST(Graphemes, ClusterWalkMatchesIcu) {
  // Cases cover CR LF, combining marks, keycaps, flag pairs, ZWJ sequences, Hangul jamo, Indic
  // conjuncts, a prepended character, a lone surrogate, Thai, and skin-tone modifiers.
  const std::u16string cases[] = {
      u"", u"a", u"ab\r\ncd\r", u"\r\n\r\n\n\r", u"e\u0301a\u0308\u0308b", u"1\uFE0F\u20E3#\uFE0F\u20E3x",
      u"a\U0001F1EB\U0001F1F7\U0001F1E9b", u"x\U0001F469\u200D\U0001F4BB!", u"\u1100\u1161\u11A8k",
      u"a\u0915\u094D\u0937b", u"a\u200Db", u"\xE9t\xE9 d\xE9j\xE0", u"a\u0600b", std::u16string(1, u'\xD800') + u"a",
      u"\t\u0300 \u0301~\u20DD", u"\u00C7a ira o\u00F9 \u00E9t\u00E9\u0301 \u0153uvre", u"\uAC00\u11A8\uAC01\u1161",
      u"\u0E01\u0E33\u0E34", u"\u2764\uFE0F\u200D\U0001F525\u00E9", u"\U0001F44D\U0001F3FD\u00E0"};
  for (const std::u16string& text : cases) {
    std::vector<int32_t> expected = icuBoundaries(text);
    EXPECT_EQ(graphemeBoundaries(text), expected) << printable(text);
    // The count is the number of boundaries less the leading 0.
    EXPECT_EQ(graphemeCount(text), static_cast<int64_t>(expected.size()) - 1) << printable(text);
    for (size_t n = 0; n < expected.size(); ++n) {
      // A prefix of n clusters ends at boundary n, in UTF-16 units.
      EXPECT_EQ(graphemePrefixLength(text, static_cast<int64_t>(n)), static_cast<size_t>(expected[n]));
    }
    // A count past the text gives the whole length rather than failing.
    EXPECT_EQ(graphemePrefixLength(text, 1000), text.size());
  }
}

// Texts where ICU reads long stretches, hands back after a run of plain
// characters, and takes over again; every boundary, count and indexed prefix
// must be ICU's own. Pieces are drawn with a fixed seed.
TEST(Graphemes, OnePassMatchesIcuOnMixedTexts) {
  const std::u16string pieces[] = {
      u"a", u"bcdefghijklmnop ", u"\r\n", u"\r", u"\n", u"e\u0301", u"\u0301", u"\u200D",
      u"\U0001F468\u200D\U0001F469\u200D\U0001F467", u"\U0001F1EB", u"\U0001F1F7\U0001F1E9",
      u"\U0001F44D\U0001F3FD", u"\u2764\uFE0F", u"\u0928\u092E\u0938\u094D\u0924\u0947", u"\u0915\u094D",
      u"\u1100\u1161\u11A8", u"\uAC00", u"\u0600", u"\u0E33", std::u16string(1, u'\xD800'),
      std::u16string(1, u'\xDC00'), u"\u4ECA\u5929", u"\u00E9t\u00E9 ", u"\U0001F600", u"12345678901234567890"};
  // The fixed seed makes every run build the same 300 texts; each round takes 1 to 40 pieces,
  // cycling with the round number.
  std::mt19937 random(12);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) text += pieces[pick(random)];
    const std::vector<int32_t> expected = icuBoundaries(text);
    ASSERT_EQ(graphemeBoundaries(text), expected) << printable(text);
    // The index is built once, and each prefix lookup below goes through it rather than walking
    // again.
    const GraphemeIndex index = indexGraphemes(text);
    ASSERT_EQ(index.count, static_cast<int64_t>(expected.size()) - 1);
    for (size_t n = 0; n < expected.size(); ++n) {
      ASSERT_EQ(graphemePrefixLength(text, index, static_cast<int64_t>(n)), static_cast<size_t>(expected[n]))
          << printable(text) << " n=" << n;
    }
  }
}

// Prefixes far into long texts come from the index's checkpoints, in plain
// text and in text ICU reads from end to end.
TEST(Graphemes, IndexedPrefixesOfLongTexts) {
  const std::u16string units[] = {u"lorem ipsum ", u"\u0928\u092E\u0938\u094D\u0924\u0947, ",
                                  u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA ", u"Tie\u0302\u0301ng "};
  for (const std::u16string& unit : units) {
    std::u16string text;
    while (text.size() < 20000) text += unit;
    const std::vector<int32_t> expected = icuBoundaries(text);
    const GraphemeIndex index = indexGraphemes(text);
    ASSERT_EQ(index.count, static_cast<int64_t>(expected.size()) - 1) << printable(unit);
    // One checkpoint per kStride clusters, plus the one at the start: count / kStride + 1.
    EXPECT_EQ(index.checkpoints.size(), static_cast<size_t>(index.count / GraphemeIndex::kStride) + 1);
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{255}, int64_t{256}, int64_t{257}, index.count / 2,
                      index.count - 1, index.count, index.count + 5}) {
      // Probes cover the start, middle, end and a count past the end; any count at or past the end
      // expects the whole text.
      const size_t want = n >= index.count ? text.size() : static_cast<size_t>(expected[static_cast<size_t>(n)]);
      EXPECT_EQ(graphemePrefixLength(text, index, n), want) << printable(unit) << " n=" << n;
      // The unindexed form must give the same lengths as the indexed one.
      EXPECT_EQ(graphemePrefixLength(text, n), want) << printable(unit) << " n=" << n;
    }
    EXPECT_EQ(graphemeCount(text), index.count);
  }
}

// The UTF-8 forms the services use: counts and prefixes in whole characters.
TEST(Graphemes, Utf8CountsAndPrefixes) {
  // Each row has a UTF-8 text, its cluster count, a cluster limit and the prefix that limit keeps.
  // For "a\r\nb", CR LF is one cluster, so the count is 3 and two clusters keep "a\r\n".
  struct Case {
    std::string text;
    size_t count;
    size_t limit;
    std::string prefix;
  } cases[] = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"a\r\nb", 3, 2, "a\r\n"},
      {"e\u0301t\u00E9", 3, 1, "e\u0301"},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA!", 3, 1, "\U0001F1EB\U0001F1F7"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 ok", 4, 2, "\U0001F468\u200D\U0001F469\u200D\U0001F467 "},
      {"court", 5, 400, "court"},
      {"a\xFF" "b", 3, 2, "a\uFFFD"},  // an invalid byte is one replacement character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graphemeCount(std::string_view(c.text)), c.count) << c.text;
    EXPECT_EQ(graphemePrefix(c.text, c.limit), c.prefix) << c.text;
  }
}

}  // namespace
}  // namespace korvi
