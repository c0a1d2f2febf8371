#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/regex.h>

#include <cstdio>
#include <cstdlib>

namespace korvi {

icu::UnicodeString toUnicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::BreakIterator& characterBreakIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) {
      std::fprintf(stderr, "korvi: no grapheme break iterator (%s)\n", u_errorName(status));
      std::abort();
    }
    return made;
  }();
  thread_local const std::unique_ptr<icu::BreakIterator> iterator(prototype->clone());
  return *iterator;
}

std::unique_ptr<icu::RegexPattern> compileFixedPattern(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(pattern), flags, where, status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "korvi: built-in pattern does not compile (%s at offset %d): %.*s\n", u_errorName(status),
                 where.offset, static_cast<int>(pattern.size()), pattern.data());
    std::abort();
  }
  return compiled;
}

namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ASCII text has one character per byte, except that CR LF is one cluster.
size_t asciiGraphemeCount(std::string_view text) {
  size_t count = text.size();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') --count;
  }
  return count;
}

}  // namespace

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

size_t graphemeCount(std::string_view utf8) {
  if (isAscii(utf8)) return asciiGraphemeCount(utf8);
  icu::UnicodeString text = toUnicode(utf8);
  auto& iterator = characterBreakIterator();
  iterator.setText(text);
  size_t count = 0;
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
  for (size_t taken = 0; taken < limit; ++taken) {
    int32_t next = iterator.next();
    if (next == icu::BreakIterator::DONE) return toUtf8(text);
    end = next;
  }
  return toUtf8(text.tempSubString(0, end));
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

}  // namespace korvi
