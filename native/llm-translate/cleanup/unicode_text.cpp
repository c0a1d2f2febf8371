#include "llm-translate/cleanup/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace korvi::llm::detail {

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end) {
    UChar32 c = text.char32At(start);
    if (!isWhitespaceOrNewline(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    UChar32 c = text.char32At(end - 1);
    if (!isWhitespaceOrNewline(c)) break;
    end -= U16_LENGTH(c);
  }
  if (start == 0 && end == text.length()) return text;
  return icu::UnicodeString(text, start, end - start);
}


bool replaceAllInto(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                    const icu::UnicodeString& replacement, icu::UnicodeString& out,
                    const ReplaceLimits& limits) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) return false;
  if (limits.timeLimit > 0) matcher->setTimeLimit(limits.timeLimit, status);
  if (!matcher->find(status) || U_FAILURE(status)) return false;
  icu::UnicodeString result;
  do {
    matcher->appendReplacement(result, replacement, status);
    if (U_FAILURE(status) || result.length() > limits.maxLength) return false;
  } while (matcher->find(status));
  if (U_FAILURE(status)) return false;
  matcher->appendTail(result);
  if (result.length() > limits.maxLength) return false;
  out = std::move(result);
  return true;
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement) {
  icu::UnicodeString out;
  return replaceAllInto(pattern, text, replacement, out) ? out : text;
}

std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& text) {
  std::vector<int32_t> boundaries;
  boundaries.reserve(static_cast<size_t>(text.length()) + 1);
  icu::BreakIterator& iterator = characterBreakIterator();
  iterator.setText(text);
  for (int32_t at = iterator.first(); at != icu::BreakIterator::DONE; at = iterator.next()) {
    boundaries.push_back(at);
  }
  iterator.setText(icu::UnicodeString());  // drop the reference to the caller's text
  if (boundaries.empty()) boundaries.push_back(0);
  return boundaries;
}

int64_t graphemeCount(const icu::UnicodeString& text) {
  if (text.isEmpty()) return 0;
  icu::BreakIterator& iterator = characterBreakIterator();
  iterator.setText(text);
  int64_t count = 0;
  iterator.first();
  while (iterator.next() != icu::BreakIterator::DONE) ++count;
  iterator.setText(icu::UnicodeString());
  return count;
}

icu::UnicodeString uppercased(const icu::UnicodeString& cluster) {
  icu::UnicodeString copy(cluster);
  copy.toUpper(icu::Locale::getRoot());
  return copy;
}

namespace {

icu::UnicodeString lowercased(const icu::UnicodeString& cluster) {
  icu::UnicodeString copy(cluster);
  copy.toLower(icu::Locale::getRoot());
  return copy;
}

bool isSingleScalar(const icu::UnicodeString& cluster) {
  return !cluster.isEmpty() && U16_LENGTH(cluster.char32At(0)) == cluster.length();
}

}  // namespace

bool isUppercaseCharacter(const icu::UnicodeString& cluster) {
  if (cluster.isEmpty()) return false;
  if (isSingleScalar(cluster)) return u_isUUppercase(cluster.char32At(0));
  return uppercased(cluster) == cluster && lowercased(cluster) != cluster;
}

bool isLowercaseCharacter(const icu::UnicodeString& cluster) {
  if (cluster.isEmpty()) return false;
  if (isSingleScalar(cluster)) return u_isULowercase(cluster.char32At(0));
  return lowercased(cluster) == cluster && uppercased(cluster) != cluster;
}

}  // namespace korvi::llm::detail
