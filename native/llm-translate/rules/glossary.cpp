#include "llm-translate/rules/glossary.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "common/unicode.h"

namespace korvi::llm {

namespace {

constexpr size_t kMaximumHints = 12;
constexpr size_t kMaximumUserPairs = 8;
// Bounds the work of one glossary pattern on one text (ICU's unit, roughly a
// few milliseconds), so a pathological pattern cannot stall a request.
constexpr int32_t kPatternTimeLimit = 50;

const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !instance) {
    std::fprintf(stderr, "korvi: ICU normalisation data unavailable: %s\n", u_errorName(status));
    std::abort();
  }
  return *instance;
}

const icu::Locale& french() {
  static const icu::Locale locale("fr", "FR");
  return locale;
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

icu::UnicodeString foldedUnicode(std::string_view text) {
  if (isAscii(text)) {
    // ASCII has no marks and folds to its lower case: skip the normaliser.
    icu::UnicodeString folded;
    char16_t* buffer = folded.getBuffer(static_cast<int32_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      buffer[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    folded.releaseBuffer(static_cast<int32_t>(text.size()));
    return folded;
  }
  static const icu::Normalizer2& decompose = normalizer(false);
  static const icu::Normalizer2& compose = normalizer(true);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString decomposed = decompose.normalize(toUnicode(text), status);
  if (U_FAILURE(status)) decomposed = toUnicode(text);

  // Combining marks go (the diacritics), case folds; other characters stay.
  // A code point folds to at most two code units.
  const char16_t* in = decomposed.getBuffer();
  int32_t inLength = decomposed.length();
  icu::UnicodeString folded;
  char16_t* out = folded.getBuffer(inLength * 2 + 1);
  int32_t outLength = 0;
  for (int32_t i = 0; i < inLength;) {
    UChar32 c;
    U16_NEXT(in, i, inLength, c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    if (c == 0x2019) c = '\'';
    U16_APPEND_UNSAFE(out, outLength, u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  folded.releaseBuffer(outLength);
  folded.toLower(french());
  status = U_ZERO_ERROR;
  icu::UnicodeString composed = compose.normalize(folded, status);
  return U_FAILURE(status) ? folded : composed;
}

const icu::UnicodeSet& frozenSet(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto* made = new icu::UnicodeSet(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "korvi: ICU property data unavailable: %s\n", u_errorName(status));
    std::abort();
  }
  made->freeze();
  return *made;
}

// Folded, then every white-space run (what "\s+" matches) made one space, then
// trimmed. The trimmed characters are all white space, so after collapsing
// only one space can remain at either end.
icu::UnicodeString normalUnicode(std::string_view text) {
  const icu::UnicodeSet& space = whiteSpace();
  icu::UnicodeString folded = foldedUnicode(text);
  const char16_t* in = folded.getBuffer();
  int32_t inLength = folded.length();
  icu::UnicodeString normal;
  char16_t* out = normal.getBuffer(inLength + 1);  // collapsing never lengthens
  int32_t outLength = 0;
  bool pendingSpace = false;
  for (int32_t i = 0; i < inLength;) {
    int32_t start = i;
    UChar32 c;
    U16_NEXT(in, i, inLength, c);
    if (space.contains(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && outLength > 0) out[outLength++] = u' ';
    pendingSpace = false;
    while (start < i) out[outLength++] = in[start++];
  }
  normal.releaseBuffer(outLength);
  return normal;
}

icu::UnicodeString renderingUnicode(std::string_view text) {
  icu::UnicodeString normal = normalUnicode(text);
  icu::UnicodeString rendering;
  rendering.getBuffer(normal.length());
  rendering.releaseBuffer(0);
  for (int32_t i = 0; i < normal.length(); ++i) {
    char16_t c = normal.charAt(i);
    if (c == u'.' || c == u',' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u'"') continue;
    rendering.append(c);
  }
  return rendering;
}

// A matcher holds the state of one search, so each thread keeps one per
// compiled glossary pattern it has used and points it at each new text,
// instead of making and freeing one per pattern per call. The cache holds the
// pattern too, so a cached address always names the pattern it was made for.
icu::RegexMatcher* glossaryMatcher(const std::shared_ptr<const icu::RegexPattern>& expression) {
  struct Cached {
    std::shared_ptr<const icu::RegexPattern> expression;
    std::unique_ptr<icu::RegexMatcher> matcher;
  };
  thread_local std::unordered_map<const icu::RegexPattern*, Cached> cache;
  auto found = cache.find(expression.get());
  if (found != cache.end()) return found->second.matcher.get();
  if (cache.size() >= 4096) cache.clear();  // glossaries compiled again and again (tests)
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(status));
  if (U_FAILURE(status) || !matcher) return nullptr;
  matcher->setTimeLimit(kPatternTimeLimit, status);
  auto* made = matcher.get();
  cache.emplace(expression.get(), Cached{expression, std::move(matcher)});
  return made;
}

// True when the expression matches somewhere in the text; a time-out or any
// other matching failure counts as no match.
bool findsMatch(const std::shared_ptr<const icu::RegexPattern>& expression, const icu::UnicodeString& text) {
  icu::RegexMatcher* matcher = glossaryMatcher(expression);
  if (!matcher) return false;
  matcher->reset(text);
  UErrorCode status = U_ZERO_ERROR;
  bool found = matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

// Letters and digits, the characters that may not touch a user pair's left
// side. Building this set is costly (hundreds of microseconds), so it is made
// once instead of inside a pattern compiled for every pair of every request.
const icu::UnicodeSet& lettersAndDigits() {
  static const icu::UnicodeSet& set = frozenSet(u"[\\p{L}\\p{N}]");
  return set;
}

// Whether left occurs in text with no letter or digit right before or after
// it. Both are in glossary-normal form, where every white-space run is one
// space, so a space of left matching "one or more white-space characters" is
// the same as matching that one space; every occurrence is tried, as a
// regular-expression search with look-behind and look-ahead would.
bool occursAsWholeExpression(const icu::UnicodeString& text, const icu::UnicodeString& left) {
  const auto& boundary = lettersAndDigits();
  for (int32_t at = text.indexOf(left); at >= 0; at = text.indexOf(left, at + 1)) {
    int32_t end = at + left.length();
    bool touchesBefore = at > 0 && boundary.contains(text.char32At(at - 1));
    bool touchesAfter = end < text.length() && boundary.contains(text.char32At(end));
    if (!touchesBefore && !touchesAfter) return true;
  }
  return false;
}

}  // namespace

const icu::UnicodeSet& whiteSpace() {
  static const icu::UnicodeSet& set = frozenSet(u"[\\p{White_Space}]");
  return set;
}

std::string foldForGlossary(std::string_view text) { return toUtf8(foldedUnicode(text)); }
std::string glossaryNormalForm(std::string_view text) { return toUtf8(normalUnicode(text)); }
std::string renderingForm(std::string_view text) { return toUtf8(renderingUnicode(text)); }

CompiledGlossary compileGlossary(const std::vector<GlossaryEntry>& glossary) {
  CompiledGlossary compiled;
  compiled.reserve(glossary.size());
  for (const auto& entry : glossary) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::shared_ptr<const icu::RegexPattern> expression(
        icu::RegexPattern::compile(toUnicode(entry.pattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !expression) continue;
    compiled.push_back(CompiledGlossaryEntry{std::move(expression), entry.text});
  }
  return compiled;
}

std::string glossaryHints(std::string_view text, const CompiledGlossary& glossary, std::string_view header) {
  if (glossary.empty()) return {};
  icu::UnicodeString folded = foldedUnicode(text);
  std::vector<const std::string*> hints;
  for (const auto& entry : glossary) {
    if (!findsMatch(entry.expression, folded)) continue;
    bool seen = std::any_of(hints.begin(), hints.end(), [&](const std::string* hint) { return *hint == entry.hint; });
    if (!seen) hints.push_back(&entry.hint);
    if (hints.size() == kMaximumHints) break;
  }
  if (hints.empty()) return {};
  std::string section = "[";
  section += header;
  section += ": ";
  for (size_t i = 0; i < hints.size(); ++i) {
    if (i > 0) section += " | ";
    section += *hints[i];
  }
  section += "]\n";
  return section;
}

std::vector<TextPair> userGlossaryFor(std::string_view text, const std::vector<TextPair>& pairs) {
  if (pairs.empty()) return {};
  icu::UnicodeString normal = normalUnicode(text);
  struct Selected {
    const TextPair* pair;
    size_t length;
  };
  std::vector<Selected> selected;
  for (const auto& pair : pairs) {
    icu::UnicodeString left = normalUnicode(pair.first);
    if (left.isEmpty()) continue;
    if (occursAsWholeExpression(normal, left)) selected.push_back(Selected{&pair, graphemeCount(pair.first)});
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Selected& a, const Selected& b) { return a.length > b.length; });
  if (selected.size() > kMaximumUserPairs) selected.resize(kMaximumUserPairs);
  std::vector<TextPair> result;
  result.reserve(selected.size());
  for (const auto& chosen : selected) result.push_back(*chosen.pair);
  return result;
}

std::vector<TextPair> missingUserRenderings(std::string_view output, const std::vector<TextPair>& pairs) {
  if (pairs.empty()) return {};
  // Both sides are in composed normal form, so canonically equivalent
  // sequences compare equal as plain code units.
  icu::UnicodeString rendered = renderingUnicode(output);
  std::vector<TextPair> missing;
  for (const auto& pair : pairs) {
    icu::UnicodeString wanted = renderingUnicode(pair.second);
    if (wanted.isEmpty() || rendered.indexOf(wanted) < 0) missing.push_back(pair);
  }
  return missing;
}

}  // namespace korvi::llm
