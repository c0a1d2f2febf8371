/*
 * Counts and cuts UTF-8 text by extended grapheme cluster, and runs regex replace-alls, all
 * through ICU's UTF-16 strings; graphemeCount skips ICU when every byte is ASCII.
 */
#include "llm-translate/rules/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace korvi::llm {

namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ASCII text has one character per byte, except that CR LF is one cluster.
size_t asciiGraphemeCount(std::string_view text) {
  // Example: "a\r\nb" has four bytes and three clusters.
  size_t count = text.size();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') --count;
  }
  return count;
}

}  // namespace

size_t graphemeCount(std::string_view utf8) {
  if (isAscii(utf8)) return asciiGraphemeCount(utf8);
  icu::UnicodeString text = toUnicode(utf8);
  auto& iterator = characterBreakIterator();
  iterator.setText(text);
  size_t count = 0;
  // Each boundary after the first closes one cluster, so empty text counts zero.
  iterator.first();
  while (iterator.next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string graphemePrefix(std::string_view utf8, size_t limit) {
  icu::UnicodeString text = toUnicode(utf8);
  auto& iterator = characterBreakIterator();
  iterator.setText(text);
  iterator.first();
  int32_t end = 0;
  // Stops after limit clusters; shorter text comes back whole, and a limit of zero gives the empty
  // string.
  for (size_t taken = 0; taken < limit; ++taken) {
    int32_t next = iterator.next();
    if (next == icu::BreakIterator::DONE) return toUtf8(text);
    end = next;
  }
  return toUtf8(text.tempSubString(0, end));
}

icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  // On any ICU failure the original text is returned unchanged.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString result = matcher->replaceAll(replacement, status);
  return U_FAILURE(status) ? text : result;
}

}  // namespace korvi::llm
