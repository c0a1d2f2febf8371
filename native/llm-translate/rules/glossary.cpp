#include "rules/glossary.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "rules/unicode_text.h"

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

icu::UnicodeString foldedUnicode(std::string_view text) {
  static const icu::Normalizer2& decompose = normalizer(false);
  static const icu::Normalizer2& compose = normalizer(true);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString decomposed = decompose.normalize(toUnicode(text), status);
  if (U_FAILURE(status)) decomposed = toUnicode(text);

  // Combining marks go (the diacritics), case folds; other characters stay.
  icu::UnicodeString folded;
  folded.getBuffer(decomposed.length());
  folded.releaseBuffer(0);
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    if (c == 0x2019) c = '\'';
    folded.append(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  folded.toLower(french());
  status = U_ZERO_ERROR;
  icu::UnicodeString composed = compose.normalize(folded, status);
  return U_FAILURE(status) ? folded : composed;
}

icu::UnicodeString normalUnicode(std::string_view text) {
  static const auto whiteSpaceRun = compileFixedPattern("\\s+", 0);
  icu::UnicodeString collapsed = replaceAll(*whiteSpaceRun, foldedUnicode(text), icu::UnicodeString(u" "));
  return toUnicode(trimWhitespaceAndNewlines(toUtf8(collapsed)));
}

icu::UnicodeString renderingUnicode(std::string_view text) {
  static const auto punctuation = compileFixedPattern("[.,!?;:\"]", 0);
  return replaceAll(*punctuation, normalUnicode(text), icu::UnicodeString());
}

// True when the expression matches somewhere in the text; a time-out or any
// other matching failure counts as no match.
bool findsMatch(const icu::RegexPattern& expression, const icu::UnicodeString& text, int32_t timeLimit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(expression.matcher(text, status));
  if (U_FAILURE(status)) return false;
  if (timeLimit > 0) matcher->setTimeLimit(timeLimit, status);
  bool found = matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

// Every ASCII character that means something in a pattern gets a backslash;
// ICU takes a backslash before any other ASCII non-letter literally too.
icu::UnicodeString escapedWithWhiteSpaceRuns(const icu::UnicodeString& literal) {
  icu::UnicodeString escaped;
  for (int32_t i = 0; i < literal.length(); ++i) {
    char16_t c = literal.charAt(i);
    if (c == u' ') {
      escaped.append(u"\\s+");
      continue;
    }
    bool asciiSymbol = c < 0x80 && !u_isalnum(c) && c > 0x20;
    if (asciiSymbol) escaped.append(u'\\');
    escaped.append(c);
  }
  return escaped;
}

}  // namespace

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

const CompiledGlossary& compiledGlossary() {
  static const CompiledGlossary compiled = compileGlossary(rules().glossary);
  return compiled;
}

std::string glossaryHints(std::string_view text, const CompiledGlossary& glossary, std::string_view header) {
  if (glossary.empty()) return {};
  icu::UnicodeString folded = foldedUnicode(text);
  std::vector<const std::string*> hints;
  for (const auto& entry : glossary) {
    if (!findsMatch(*entry.expression, folded, kPatternTimeLimit)) continue;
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

std::string glossaryHints(std::string_view text) {
  return glossaryHints(text, compiledGlossary(), rules().glossaryHeader);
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
    icu::UnicodeString pattern(u"(?<![\\p{L}\\p{N}])");
    pattern.append(escapedWithWhiteSpaceRuns(left));
    pattern.append(u"(?![\\p{L}\\p{N}])");
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> expression(icu::RegexPattern::compile(pattern, 0, where, status));
    if (U_FAILURE(status) || !expression) continue;
    if (findsMatch(*expression, normal, 0)) selected.push_back(Selected{&pair, graphemeCount(pair.first)});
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
