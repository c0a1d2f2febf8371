#include "llm-translate/cleanup/smoothing.h"

#include <unicode/locid.h>

#include <array>
#include <string>

#include "llm-translate/cleanup/character_case.h"

namespace korvi::llm {
namespace {

using detail::compileFixedPattern;
using detail::replaceAll;
using icu::RegexPattern;
using icu::UnicodeString;

// Common words in -ing that are not gerunds, as one alternation.
constexpr const char* kNotGerunds =
    "(?:during|following|regarding|concerning|considering|including|excluding|according|pending|"
    "notwithstanding|nothing|something|anything|everything|thing|morning|evening|king|ring|spring|"
    "string|wing|ceiling|sibling|wedding|darling|pudding|lightning|offspring|amazing|interesting|"
    "surprising|exciting|boring|annoying|shocking|disappointing|frustrating|confusing|embarrassing|"
    "fascinating|striking|worrying|reassuring|encouraging|promising|refreshing|depressing|alarming|"
    "astonishing|touching|moving|amusing|terrifying|overwhelming|satisfying)";

struct FrenchStructurePatterns {
  std::unique_ptr<RegexPattern> notGonnaLie;
  std::unique_ptr<RegexPattern> cleft;
  std::unique_ptr<RegexPattern> afterAtSentenceStart;
  std::unique_ptr<RegexPattern> afterNotSaying;
  std::unique_ptr<RegexPattern> stopTo;
  std::unique_ptr<RegexPattern> beSince;
  std::unique_ptr<RegexPattern> amSince;
  std::unique_ptr<RegexPattern> haveBeen;
  std::unique_ptr<RegexPattern> everyone;
  std::unique_ptr<RegexPattern> youDoYouAtStart;
  std::unique_ptr<RegexPattern> youDoYouAfterConnective;
};

const FrenchStructurePatterns& frenchStructurePatterns() {
  static const FrenchStructurePatterns patterns = [] {
    const uint32_t flags = UREGEX_CASE_INSENSITIVE;
    FrenchStructurePatterns p;
    p.notGonnaLie = compileFixedPattern(
        R"re((^|[.!?]\s+)(?:(?:well|look|okay|ok|so|alright),\s*)?(?:i'm not (?:going to|gonna) lie(?: to you)?|i won't lie(?: to you)?|i'm not lying(?: to you)?|i will not lie(?: to you)?)\b)re",
        flags);
    // The word in -ing must be a gerund: prepositions, nouns and adjectives
    // that end in -ing ("It was during the meeting that we decided", "It was
    // nothing that you did wrong", "It was surprising that she came") are
    // left alone.
    p.cleft = compileFixedPattern(
        std::string(R"re(\bit was (?:by |through )?((?!)re") + kNotGerunds +
            R"re(\b)[a-z]+ing\b[^.!?]{0,90}?) that (I|we|you|he|she|they)\b)re",
        flags);
    p.afterAtSentenceStart = compileFixedPattern(R"re((^|[.!?]\s+)after )re", flags);
    p.afterNotSaying = compileFixedPattern(
        R"re((^|[.!?]\s+)after(?: that)?, (I'm not saying|I don't say|not saying|I'm not claiming))re", flags);
    p.stopTo = compileFixedPattern(R"re(\b(stop|stops|stopped|stopping) to ([a-z]+)\b)re", flags);
    p.beSince = compileFixedPattern(
        R"re(\b(\w+) (is|are) (\w+) since ((?:\w+ )?(?:years?|months?|weeks?|days?|hours?))\b)re", flags);
    p.amSince = compileFixedPattern(
        R"re(\b(I|we|you|they) (am|are) (\w+ing) since ((?:\w+ )?(?:years?|months?|weeks?|days?|hours?))\b)re",
        flags);
    p.haveBeen = compileFixedPattern(R"re(\b(they|we|you) have been\b)re", flags);
    p.everyone = compileFixedPattern(R"re(\beveryone (?:does|can do) (?:their own thing|what they want)\b)re", flags);
    p.youDoYouAtStart = compileFixedPattern(R"re((^|[.!?]\s+)you do you)re", flags);
    p.youDoYouAfterConnective = compileFixedPattern(R"re((^|[.!?]\s+)(anyway|so|but), You do you)re", flags);
    return p;
  }();
  return patterns;
}

struct EnglishStructurePatterns {
  std::unique_ptr<RegexPattern> excited;
  std::unique_ptr<RegexPattern> actually;
  std::unique_ptr<RegexPattern> eventually;
};

const EnglishStructurePatterns& englishStructurePatterns() {
  static const EnglishStructurePatterns patterns = [] {
    EnglishStructurePatterns p;
    p.excited = compileFixedPattern(
        R"re(\b([Jj])e suis ((?:tellement |trop |super |vraiment )?)excitée?s?(?= |[,.!?]|$)( de| pour| par| à propos de)?)re",
        0);
    p.actually = compileFixedPattern(R"re((^|[.!?]\s+)Actuellement, )re", 0);
    p.eventually = compileFixedPattern(
        R"re((^|[.!?]\s+)[ÉE]ventuellement,? (on a|j'ai|ils ont|elle a|il a|nous avons)\b)re", 0);
    return p;
  }();
  return patterns;
}

bool isVowel(UChar c) { return c == u'a' || c == u'e' || c == u'i' || c == u'o' || c == u'u'; }
bool isLetter(UChar c) { return c >= u'a' && c <= u'z'; }

// Verbs of more than one syllable stressed on the last one, which double
// their final consonant like one-syllable verbs do (begin -> beginning).
constexpr std::array<const char16_t*, 31> kStressedFinalSyllable{{
    u"begin",  u"forget",   u"admit",  u"refer",  u"prefer", u"occur",  u"commit", u"omit",
    u"permit", u"regret",   u"submit", u"control", u"patrol", u"equip", u"compel", u"expel",
    u"propel", u"rebel",    u"deter",  u"infer",  u"confer", u"defer",  u"transfer", u"incur",
    u"recur",  u"concur",   u"acquit", u"forbid", u"upset",  u"outwit", u"embed",
}};

// English doubles the final consonant of a one-syllable verb ending in
// vowel-consonant (run -> running, swim -> swimming, up -> upping), but not
// after w, x or y (fixing, playing) nor when there is more than one vowel
// letter (eating, visiting). In "qu" the "u" is part of the consonant (quit ->
// quitting, quiz -> quizzing). Longer verbs double only when their last
// syllable is stressed, which the list above names.
bool doublesFinalConsonant(const UnicodeString& lower) {
  for (const char16_t* verb : kStressedFinalSyllable) {
    if (lower == UnicodeString(verb)) return true;
  }
  UnicodeString letters(lower);
  letters.findAndReplace(UnicodeString(u"qu"), UnicodeString(u"q"));
  const int32_t n = letters.length();
  if (n < 2) return false;
  int32_t vowels = 0;
  for (int32_t i = 0; i < n; ++i) vowels += isVowel(letters.charAt(i)) ? 1 : 0;
  const UChar last = letters.charAt(n - 1);
  const UChar beforeLast = letters.charAt(n - 2);
  const bool consonantBefore = n == 2 || (isLetter(letters.charAt(n - 3)) && !isVowel(letters.charAt(n - 3)));
  return vowels == 1 && isVowel(beforeLast) && consonantBefore && isLetter(last) && !isVowel(last) &&
         last != u'w' && last != u'x' && last != u'y';
}

UnicodeString gerundOf(const UnicodeString& word) {
  UnicodeString lower(word);
  lower.toLower(icu::Locale::getRoot());
  if (lower.endsWith(UnicodeString(u"ie"))) {
    return UnicodeString(word, 0, word.length() - 2).append(u"ying");
  }
  if (lower.endsWith(UnicodeString(u"e")) && !lower.endsWith(UnicodeString(u"ee")) && lower.length() >= 3) {
    return UnicodeString(word, 0, word.length() - 1).append(u"ing");
  }
  if (doublesFinalConsonant(lower)) {
    return UnicodeString(word).append(word.charAt(word.length() - 1)).append(u"ing");
  }
  return UnicodeString(word).append(u"ing");
}

// "stop to" + verb becomes "stop" + gerund. All matches are found first and
// replaced from the last to the first, so earlier offsets stay valid and no
// replacement is scanned again.
UnicodeString rewriteStopTo(const RegexPattern& pattern, const UnicodeString& text) {
  struct Found {
    int32_t start, end, verbStart, verbEnd, wordStart, wordEnd;
  };
  std::vector<Found> found;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return text;
  while (matcher->find(status) && U_SUCCESS(status)) {
    Found f{matcher->start(status),    matcher->end(status),    matcher->start(1, status),
            matcher->end(1, status),   matcher->start(2, status), matcher->end(2, status)};
    if (U_FAILURE(status)) return text;
    found.push_back(f);
  }
  if (found.empty()) return text;
  UnicodeString result(text);
  for (auto f = found.rbegin(); f != found.rend(); ++f) {
    if (f->verbStart < 0 || f->wordStart < 0) continue;
    // The verb keeps the form it was written in ("stopping to drink" ->
    // "stopping drinking").
    UnicodeString replacement(text, f->verbStart, f->verbEnd - f->verbStart);
    replacement.append(u' ').append(gerundOf(UnicodeString(text, f->wordStart, f->wordEnd - f->wordStart)));
    result.replace(f->start, f->end - f->start, replacement);
  }
  return result;
}

// "He is married since two years" -> "He has been married for two years";
// "are" gives "have been".
UnicodeString rewriteBeSince(const RegexPattern& pattern, const UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return text;
  const UnicodeString hasBeen(u"$1 has been $3 for $4");
  const UnicodeString haveBeen(u"$1 have been $3 for $4");
  UnicodeString result;
  do {
    const bool singular = matcher->group(2, status).caseCompare(UnicodeString(u"is"), U_FOLD_CASE_DEFAULT) == 0;
    matcher->appendReplacement(result, singular ? hasBeen : haveBeen, status);
    if (U_FAILURE(status)) return text;
  } while (matcher->find(status));
  if (U_FAILURE(status)) return text;
  matcher->appendTail(result);
  return result;
}

}  // namespace

std::string gerund(std::string_view verb) { return detail::toUtf8(gerundOf(detail::toUnicode(verb))); }

std::string smoothFrenchStructures(std::string_view input) {
  const FrenchStructurePatterns& p = frenchStructurePatterns();
  const UnicodeString original = detail::toUnicode(input);
  UnicodeString text = original;
  text = replaceAll(*p.notGonnaLie, text, UnicodeString(u"$1Not gonna lie"));
  text = replaceAll(*p.cleft, text, UnicodeString(u"after $1, $2"));
  text = replaceAll(*p.afterAtSentenceStart, text, UnicodeString(u"$1After "));
  text = replaceAll(*p.afterNotSaying, text, UnicodeString(u"$1That said, $2"));
  text = rewriteStopTo(*p.stopTo, text);
  text = rewriteBeSince(*p.beSince, text);
  text = replaceAll(*p.amSince, text, UnicodeString(u"$1 have been $3 for $4"));
  text = replaceAll(*p.haveBeen, text, UnicodeString(u"$1've been"));
  text = replaceAll(*p.everyone, text, UnicodeString(u"you do you"));
  text = replaceAll(*p.youDoYouAtStart, text, UnicodeString(u"$1You do you"));
  text = replaceAll(*p.youDoYouAfterConnective, text, UnicodeString(u"$1$2, you do you"));
  // Unchanged text comes back byte for byte.
  if (text == original) return std::string(input);
  return detail::toUtf8(text);
}

std::string smoothEnglishStructures(std::string_view input) {
  const EnglishStructurePatterns& p = englishStructurePatterns();
  const UnicodeString original = detail::toUnicode(input);
  UnicodeString text = original;
  text = replaceAll(*p.excited, text, UnicodeString(u"$1'ai $2hâte$3"));
  text.findAndReplace(UnicodeString(u"hâte par"), UnicodeString(u"hâte pour"));
  text.findAndReplace(UnicodeString(u"hâte à propos de"), UnicodeString(u"hâte pour"));
  text = replaceAll(*p.actually, text, UnicodeString(u"$1En fait, "));
  text = replaceAll(*p.eventually, text, UnicodeString(u"$1Au final, $2"));
  if (text == original) return std::string(input);
  return detail::toUtf8(text);
}

}  // namespace korvi::llm
