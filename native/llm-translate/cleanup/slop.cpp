#include "llm-translate/cleanup/slop.h"

#include <algorithm>

#include "llm-translate/cleanup/slop_internal.h"
#include "llm-translate/cleanup/character_case.h"

namespace korvi::llm {
namespace detail {

using icu::UnicodeString;

int32_t slopTimeLimit(int32_t textLength) {
  // One unit is 10,000 engine steps, a fraction of a millisecond. An ordinary
  // phrase pattern needs about one unit for 100 KB of text, so this leaves a
  // wide margin while a pattern that backtracks without end is stopped after
  // a few milliseconds on a reply-sized text.
  return kSlopBaseTimeLimit + textLength / 4096;
}

std::vector<UnicodeString> slopHits(const UnicodeString& text, const CompiledSlop& slop) {
  std::vector<UnicodeString> hits;
  const int32_t timeLimit = slopTimeLimit(text.length());
  for (const CompiledSlopRule& rule : slop) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rule.expression->matcher(text, status));
    if (U_FAILURE(status)) continue;
    matcher->setTimeLimit(timeLimit, status);
    if (!matcher->find(status) || U_FAILURE(status)) continue;
    int32_t start = matcher->start(status);
    int32_t end = matcher->end(status);
    if (U_FAILURE(status)) continue;
    auto isStripped = [](UChar c) { return c == u' ' || c == u','; };
    while (start < end && isStripped(text.charAt(start))) ++start;
    while (end > start && isStripped(text.charAt(end - 1))) --end;
    if (start == end) continue;
    UnicodeString phrase(text, start, end - start);
    if (std::find(hits.begin(), hits.end(), phrase) == hits.end()) hits.push_back(std::move(phrase));
  }
  return hits;
}

UnicodeString scrubSlop(const UnicodeString& input, const CompiledSlop& slop) {
  ReplaceLimits limits;
  limits.timeLimit = slopTimeLimit(input.length());
  // Replacements may lengthen phrases, not multiply the text.
  limits.maxLength = static_cast<int32_t>(
      std::min<int64_t>(INT32_MAX, int64_t{kSlopGrowthFactor} * input.length() + kSlopGrowthAllowance));
  UnicodeString text = input;
  for (const CompiledSlopRule& rule : slop) {
    UnicodeString replaced;
    if (replaceAllInto(*rule.expression, text, rule.replacement, replaced, limits)) text = std::move(replaced);
  }
  if (text == input) return input;

  text.findAndReplace(UnicodeString(u"  "), UnicodeString(u" "));
  text.findAndReplace(UnicodeString(u" ,"), UnicodeString(u","));
  text.findAndReplace(UnicodeString(u",,"), UnicodeString(u","));
  text = trimmed(text);

  if (!text.isEmpty() && !input.isEmpty()) {
    if (isUppercaseCharacter(UnicodeString(input, 0, firstGraphemeLength(input)))) {
      const int32_t firstLength = firstGraphemeLength(text);
      UnicodeString first(text, 0, firstLength);
      if (isLowercaseCharacter(first)) text.replace(0, firstLength, uppercased(first));
    }
  }
  return text;
}

}  // namespace detail

CompiledSlop compileSlop(const std::vector<SlopRule>& rules) {
  CompiledSlop compiled;
  compiled.reserve(rules.size());
  for (const SlopRule& rule : rules) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::shared_ptr<const icu::RegexPattern> expression(icu::RegexPattern::compile(
        detail::toUnicode(rule.pattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !expression) continue;
    compiled.push_back({std::move(expression), detail::toUnicode(rule.replacement)});
  }
  return compiled;
}

std::vector<std::string> slopHits(std::string_view text, const CompiledSlop& slop) {
  std::vector<std::string> hits;
  if (slop.empty()) return hits;
  for (const icu::UnicodeString& hit : detail::slopHits(detail::toUnicode(text), slop)) {
    hits.push_back(detail::toUtf8(hit));
  }
  return hits;
}

std::string scrubSlop(std::string_view text, const CompiledSlop& slop) {
  if (slop.empty()) return std::string(text);
  const icu::UnicodeString input = detail::toUnicode(text);
  const icu::UnicodeString result = detail::scrubSlop(input, slop);
  // Unchanged text comes back byte for byte, invalid UTF-8 included.
  if (result == input) return std::string(text);
  return detail::toUtf8(result);
}

}  // namespace korvi::llm
