#include "llm-translate/cleanup/clean.h"

#include <unicode/uchar.h>

#include <array>

#include "llm-translate/cleanup/clean_internal.h"
#include "llm-translate/cleanup/clean_patterns.h"
#include "llm-translate/cleanup/unicode_text.h"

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
    p.fence = compileFixed(kFencePattern, flags);
    p.doubleQuoteRuns = compileFixed(kDoubleQuoteRunsPattern, flags);
    p.frenchPreamble = compileFixed(kFrenchPreamblePattern, flags);
    p.englishPreamble = compileFixed(kEnglishPreamblePattern, flags);
    p.trailingNote = compileFixed(kTrailingNotePattern, flags);
    p.frenchLabel = compileFixed(kFrenchLabelPattern, flags);
    p.englishLabel = compileFixed(kEnglishLabelPattern, flags);
    p.dashBetweenDigits = compileFixed(kDashBetweenDigitsPattern, flags);
    p.dash = compileFixed(kDashPattern, flags);
    p.spacedHyphen = compileFixed(kSpacedHyphenPattern, flags);
    p.commaAfterPunctuation = compileFixed(kCommaAfterPunctuationPattern, flags);
    p.commaBeforeSentenceEnd = compileFixed(kCommaBeforeSentenceEndPattern, flags);
    p.commaAtEdge = compileFixed(kCommaAtEdgePattern, flags);
    p.hashtag = compileFixed(kHashtagPattern, flags);
    p.lineBreaks = compileFixed(kLineBreaksPattern, flags);
    p.spaceRuns = compileFixed(kSpaceRunsPattern, flags);
    p.spaceBeforeMark = compileFixed(kSpaceBeforeMarkPattern, flags);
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

UnicodeString withoutEmoji(const UnicodeString& text) {
  UnicodeString kept;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    int32_t length = U16_LENGTH(c);
    if (!isEmojiScalar(c)) kept.append(text, i, length);
    i += length;
  }
  return kept;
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
  std::vector<int32_t> sourceStart;  // boundaries of the source, computed when first needed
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
      if (sourceStart.empty()) sourceStart = graphemeBoundaries(trimmedSource);
      const int32_t end = sourceStart.size() > 1 ? sourceStart[1] : trimmedSource.length();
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
  if (text.isEmpty()) return text;
  const std::vector<int32_t> bounds = graphemeBoundaries(text);
  if (!isUppercaseCharacter(UnicodeString(text, bounds[0], bounds[1] - bounds[0]))) return text;
  // Nothing can change without "? " or "! ".
  if (text.indexOf(u"? ", 2, 0) < 0 && text.indexOf(u"! ", 2, 0) < 0) return text;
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
                        std::string_view direction) {
  const CleanPatterns& p = cleanPatterns();
  const bool frenchTarget = direction == "en-fr";
  const UnicodeString none;
  const UnicodeString commaSpace(u", ");
  const UnicodeString group1(u"$1");

  UnicodeString text = trimmed(reply);
  // Each regex step runs only when the text holds a character it needs: a
  // cheap scan that skips most steps for most replies.
  if (has(text, u"```")) text = replaceAll(*p.fence, text, none);
  if (has(text, u"\"\"")) text = replaceAll(*p.doubleQuoteRuns, text, none);
  text = trimmed(text);
  text = replaceAll(frenchTarget ? *p.frenchPreamble : *p.englishPreamble, text, none);
  if (has(text, u"\n")) text = replaceAll(*p.trailingNote, text, group1);
  text = replaceAll(frenchTarget ? *p.frenchLabel : *p.englishLabel, text, none);
  text = trimmed(text);
  text = stripWrappingQuotes(text, trimmed(source));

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
  if (direction == "fr-en" && (has(text, u" ?") || has(text, u" !"))) {
    text = replaceAll(*p.spaceBeforeMark, text, group1);
  }
  text = trimmed(text);
  return capitalizingSentences(text);
}

}  // namespace detail

std::string clean(std::string_view text, std::string_view source, std::string_view direction) {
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
