#include "llm-translate/cleanup/clean.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "llm-translate/cleanup/clean_internal.h"
#include "llm-translate/cleanup/clean_patterns.h"
#include "llm-translate/cleanup/character_case.h"

namespace korvi::llm {
namespace detail {
namespace {

using icu::RegexPattern;
using icu::UnicodeString;

struct CleanPatterns {
  std::unique_ptr<RegexPattern> fence;
  std::unique_ptr<RegexPattern> doubleQuoteRuns;
  std::unique_ptr<RegexPattern> frenchPreamble;
  std::unique_ptr<RegexPattern> englishPreamble;
  std::unique_ptr<RegexPattern> trailingNote;
  std::unique_ptr<RegexPattern> frenchLabel;
  std::unique_ptr<RegexPattern> englishLabel;
  std::unique_ptr<RegexPattern> dashBetweenDigits;
  std::unique_ptr<RegexPattern> dash;
  std::unique_ptr<RegexPattern> spacedHyphen;
  std::unique_ptr<RegexPattern> commaAfterPunctuation;
  std::unique_ptr<RegexPattern> commaBeforeSentenceEnd;
  std::unique_ptr<RegexPattern> commaAtEdge;
  std::unique_ptr<RegexPattern> hashtag;
  std::unique_ptr<RegexPattern> lineBreaks;
  std::unique_ptr<RegexPattern> spaceRuns;
  std::unique_ptr<RegexPattern> spaceBeforeMark;
};

const CleanPatterns& cleanPatterns() {
  static const CleanPatterns patterns = [] {
    const uint32_t flags = UREGEX_CASE_INSENSITIVE;
    CleanPatterns p;
    p.fence = compileFixedPattern(kFencePattern, flags);
    p.doubleQuoteRuns = compileFixedPattern(kDoubleQuoteRunsPattern, flags);
    p.frenchPreamble = compileFixedPattern(kFrenchPreamblePattern, flags);
    p.englishPreamble = compileFixedPattern(kEnglishPreamblePattern, flags);
    p.trailingNote = compileFixedPattern(kTrailingNotePattern, flags);
    p.frenchLabel = compileFixedPattern(kFrenchLabelPattern, flags);
    p.englishLabel = compileFixedPattern(kEnglishLabelPattern, flags);
    p.dashBetweenDigits = compileFixedPattern(kDashBetweenDigitsPattern, flags);
    p.dash = compileFixedPattern(kDashPattern, flags);
    p.spacedHyphen = compileFixedPattern(kSpacedHyphenPattern, flags);
    p.commaAfterPunctuation = compileFixedPattern(kCommaAfterPunctuationPattern, flags);
    p.commaBeforeSentenceEnd = compileFixedPattern(kCommaBeforeSentenceEndPattern, flags);
    p.commaAtEdge = compileFixedPattern(kCommaAtEdgePattern, flags);
    p.hashtag = compileFixedPattern(kHashtagPattern, flags);
    p.lineBreaks = compileFixedPattern(kLineBreaksPattern, flags);
    p.spaceRuns = compileFixedPattern(kSpaceRunsPattern, flags);
    p.spaceBeforeMark = compileFixedPattern(kSpaceBeforeMarkPattern, flags);
    return p;
  }();
  return patterns;
}

struct QuotePair {
  UChar opening;
  UChar closing;
};

// Tried in this order; each at most once per call.
constexpr std::array<QuotePair, 6> kQuotePairs{{
    {u'"', u'"'},
    {u'\u201C', u'\u201D'},
    {u'\u00AB', u'\u00BB'},
    {u'\'', u'\''},
    {u'\u2018', u'\u2019'},
    {u'`', u'`'},
}};

bool clusterIs(const UnicodeString& text, int32_t start, int32_t end, UChar c) {
  return end - start == 1 && text.charAt(start) == c;
}

bool isEmojiScalar(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return true;
  if (c >= 0x2190 && u_hasBinaryProperty(c, UCHAR_EMOJI)) return true;
  return c == 0xFE0F || c == 0x200D;
}

bool has(const UnicodeString& text, const char16_t* piece) {
  return text.indexOf(UnicodeString(piece)) >= 0;
}

bool isKeycapBase(UChar32 c) { return (c >= u'0' && c <= u'9') || c == u'#' || c == u'*'; }

// Whether a grapheme cluster is an emoji as the user sees it: it holds a
// pictographic emoji scalar (flags and tag sequences, skin tones and joined
// sequences included); or it is a keycap ("1", "#" or "*", an optional
// variation selector and U+20E3); or a text-default Emoji character such as
// "©" asks for emoji presentation with U+FE0F. A digit or "#" followed by
// U+FE0F alone is not a keycap and stays a digit.
bool isEmojiCluster(const UnicodeString& text, int32_t start, int32_t end) {
  const UChar32 first = text.char32At(start);
  bool variation = false;
  bool keycap = false;
  for (int32_t i = start; i < end;) {
    const UChar32 c = text.char32At(i);
    if (c != 0xFE0F && c != 0x200D && isEmojiScalar(c)) return true;
    variation = variation || c == 0xFE0F;
    keycap = keycap || c == 0x20E3;
    i += U16_LENGTH(c);
  }
  if (isKeycapBase(first)) return keycap;
  return variation && u_hasBinaryProperty(first, UCHAR_EMOJI);
}

// Each emoji goes as a whole cluster, so no tag characters, keycap marks or
// variation selectors are left behind. In other clusters only the emoji
// scalars themselves go (a stray joiner or variation selector).
UnicodeString withoutEmoji(const UnicodeString& text) {
  UnicodeString kept;
  const std::vector<int32_t> bounds = graphemeBoundaries(text);
  for (size_t b = 0; b + 1 < bounds.size(); ++b) {
    const int32_t start = bounds[b];
    const int32_t end = bounds[b + 1];
    if (isEmojiCluster(text, start, end)) continue;
    for (int32_t i = start; i < end;) {
      const UChar32 c = text.char32At(i);
      const int32_t length = U16_LENGTH(c);
      if (!isEmojiScalar(c)) kept.append(text, i, length);
      i += length;
    }
  }
  return kept;
}

// A label is short; a longer run before the first colon is a sentence.
constexpr int32_t kLabelLength = 80;

// Whether the writer's own text opens with a label: a colon on the first
// line, within kLabelLength code units, after at least one letter, and
// followed by white space or the end ("Version 2 : plus rapide", "Objet :
// devis"). Times and links ("10:30", "https://") are not labels.
bool opensWithLabel(const UnicodeString& trimmedSource) {
  bool letter = false;
  const int32_t limit = std::min(trimmedSource.length(), kLabelLength + 1);
  for (int32_t i = 0; i < limit;) {
    const UChar32 c = trimmedSource.char32At(i);
    if (c == u'\n') return false;
    if (c == u':') {
      const int32_t next = i + 1;
      return letter && (next == trimmedSource.length() || u_isUWhiteSpace(trimmedSource.char32At(next)));
    }
    letter = letter || u_isalpha(c);
    i += U16_LENGTH(c);
  }
  return false;
}

}  // namespace

bool containsEmoji(const UnicodeString& text) {
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    if (isEmojiScalar(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

UnicodeString stripWrappingQuotes(const UnicodeString& text, const UnicodeString& trimmedSource) {
  UnicodeString current = text;
  for (size_t row = 0; row < kQuotePairs.size(); ++row) {
    const QuotePair pair = kQuotePairs[row];
    // Cheap test on code units before looking at whole characters.
    if (current.length() < 2 || current.charAt(0) != pair.opening ||
        current.charAt(current.length() - 1) != pair.closing) {
      continue;
    }
    const std::vector<int32_t> bounds = graphemeBoundaries(current);
    const size_t count = bounds.size() - 1;
    if (count < 2 || !clusterIs(current, bounds[0], bounds[1], pair.opening) ||
        !clusterIs(current, bounds[count - 1], bounds[count], pair.closing)) {
      continue;
    }
    if (!trimmedSource.isEmpty()) {
      const int32_t end = firstGraphemeLength(trimmedSource);
      if (clusterIs(trimmedSource, 0, end, pair.opening) || clusterIs(trimmedSource, 0, end, u'"') ||
          clusterIs(trimmedSource, 0, end, u'\u00AB')) {
        continue;
      }
    }
    bool quotedInside = false;
    for (size_t i = 1; i + 1 < count && !quotedInside; ++i) {
      if (pair.opening == u'\'') {
        // "'yes' and 'no'": two quoted pieces; "don't" is no reason to keep them.
        quotedInside = i + 2 < count && clusterIs(current, bounds[i], bounds[i + 1], u'\'') &&
                       clusterIs(current, bounds[i + 1], bounds[i + 2], u' ');
      } else {
        quotedInside = clusterIs(current, bounds[i], bounds[i + 1], pair.opening) ||
                       clusterIs(current, bounds[i], bounds[i + 1], pair.closing);
      }
    }
    if (quotedInside) continue;
    current = trimmed(UnicodeString(current, bounds[1], bounds[count - 1] - bounds[1]));
  }
  return current;
}

UnicodeString capitalizingSentences(const UnicodeString& text) {
  // Nothing can change without "? " or "! ".
  if (text.indexOf(u"? ", 2, 0) < 0 && text.indexOf(u"! ", 2, 0) < 0) return text;
  if (!isUppercaseCharacter(UnicodeString(text, 0, firstGraphemeLength(text)))) return text;
  const std::vector<int32_t> bounds = graphemeBoundaries(text);
  UnicodeString result;
  bool previousEndsSentence = false;  // the previous mark is "?" or "!"; it starts as a space
  bool pending = false;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const int32_t start = bounds[i];
    const int32_t length = bounds[i + 1] - start;
    if (clusterIs(text, start, start + length, u' ')) {
      if (previousEndsSentence) pending = true;
      result.append(u' ');
      continue;
    }
    UnicodeString character(text, start, length);
    if (pending && isLowercaseCharacter(character)) {
      result.append(uppercased(character));
    } else {
      result.append(character);
    }
    pending = false;
    previousEndsSentence = clusterIs(text, start, start + length, u'?') ||
                           clusterIs(text, start, start + length, u'!');
  }
  return result;
}

UnicodeString cleanText(const UnicodeString& reply, const UnicodeString& source,
                        Direction direction) {
  const CleanPatterns& p = cleanPatterns();
  const bool frenchTarget = direction == Direction::enFr;
  const UnicodeString none;
  const UnicodeString commaSpace(u", ");
  const UnicodeString group1(u"$1");

  const UnicodeString trimmedSource = trimmed(source);
  UnicodeString text = trimmed(reply);
  // Each regex step runs only when the text holds a character it needs: a
  // cheap scan that skips most steps for most replies.
  if (has(text, u"```")) text = replaceAll(*p.fence, text, none);
  if (has(text, u"\"\"")) text = replaceAll(*p.doubleQuoteRuns, text, none);
  text = trimmed(text);
  // When the writer's text opens with a label ("Version 2 : plus rapide"),
  // the reply's first-line label is its translation, not a preamble.
  if (!opensWithLabel(trimmedSource)) {
    text = replaceAll(frenchTarget ? *p.frenchPreamble : *p.englishPreamble, text, none);
  }
  if (has(text, u"\n")) text = replaceAll(*p.trailingNote, text, group1);
  text = replaceAll(frenchTarget ? *p.frenchLabel : *p.englishLabel, text, none);
  text = trimmed(text);
  text = stripWrappingQuotes(text, trimmedSource);

  text.findAndReplace(UnicodeString(u'\u2019'), UnicodeString(u'\''));
  text.findAndReplace(UnicodeString(u'\u2018'), UnicodeString(u'\''));
  text.findAndReplace(UnicodeString(u'\u201C'), UnicodeString(u'"'));
  text.findAndReplace(UnicodeString(u'\u201D'), UnicodeString(u'"'));
  text.findAndReplace(UnicodeString(u'\u2026'), UnicodeString(u"..."));
  text.findAndReplace(UnicodeString(u'\u00A0'), UnicodeString(u' '));
  text.findAndReplace(UnicodeString(u'\u202F'), UnicodeString(u' '));

  if (has(text, u"\u2013") || has(text, u"\u2014")) {
    text = replaceAll(*p.dashBetweenDigits, text, UnicodeString(u"$1-$2"));
    text = replaceAll(*p.dash, text, commaSpace);
  }
  if (has(text, u"-")) text = replaceAll(*p.spacedHyphen, text, commaSpace);
  if (has(text, u",")) {
    text = replaceAll(*p.commaAfterPunctuation, text, group1);
    text = replaceAll(*p.commaBeforeSentenceEnd, text, group1);
    text = replaceAll(*p.commaAtEdge, text, none);
  }

  // Emoji, hashtags and line breaks go only when the source has none of them.
  if (!containsEmoji(source) && containsEmoji(text)) text = withoutEmoji(text);
  if (source.indexOf(u'#') < 0 && has(text, u"#")) text = replaceAll(*p.hashtag, text, none);
  if (source.indexOf(u'\n') < 0 && has(text, u"\n")) text = replaceAll(*p.lineBreaks, text, UnicodeString(u' '));

  if (has(text, u"  ") || has(text, u"\t")) text = replaceAll(*p.spaceRuns, text, UnicodeString(u' '));
  if (direction == Direction::frEn && (has(text, u" ?") || has(text, u" !"))) {
    text = replaceAll(*p.spaceBeforeMark, text, group1);
  }
  text = trimmed(text);
  return capitalizingSentences(text);
}

}  // namespace detail

std::string clean(std::string_view text, std::string_view source, Direction direction) {
  return detail::toUtf8(detail::cleanText(detail::toUnicode(text), detail::toUnicode(source), direction));
}

std::string stripWrappingQuotes(std::string_view text, std::string_view source) {
  return detail::toUtf8(detail::stripWrappingQuotes(detail::toUnicode(text),
                                                    detail::trimmed(detail::toUnicode(source))));
}

bool containsEmoji(std::string_view text) { return detail::containsEmoji(detail::toUnicode(text)); }

std::string capitalizingSentences(std::string_view text) {
  return detail::toUtf8(detail::capitalizingSentences(detail::toUnicode(text)));
}

}  // namespace korvi::llm
