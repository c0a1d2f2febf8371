/*
 * Trims UTF-16 text and tests the case of single user-perceived characters. Case mapping uses the
 * root locale, so the results do not depend on the process locale. A cluster of several scalars is
 * judged by comparing its case-mapped copies with itself.
 */
#include "llm-translate/cleanup/character_case.h"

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
    // U16_LENGTH steps over both units of a surrogate pair.
    start += U16_LENGTH(c);
  }
  while (end > start) {
    // char32At on a trail surrogate returns the whole pair's code point, so end moves back two
    // units.
    UChar32 c = text.char32At(end - 1);
    if (!isWhitespaceOrNewline(c)) break;
    end -= U16_LENGTH(c);
  }
  if (start == 0 && end == text.length()) return text;
  return icu::UnicodeString(text, start, end - start);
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
  // The cluster is one scalar when that scalar's UTF-16 length equals the cluster's length: a
  // precomposed "é" is, but "e" plus a combining accent is not.
  return !cluster.isEmpty() && U16_LENGTH(cluster.char32At(0)) == cluster.length();
}

}  // namespace

bool isUppercaseCharacter(const icu::UnicodeString& cluster) {
  if (cluster.isEmpty()) return false;
  if (isSingleScalar(cluster)) return u_isUUppercase(cluster.char32At(0));
  // Requiring lower-casing to change the cluster keeps caseless clusters, such as a digit with a
  // mark, from counting as upper-case.
  return uppercased(cluster) == cluster && lowercased(cluster) != cluster;
}

bool isLowercaseCharacter(const icu::UnicodeString& cluster) {
  if (cluster.isEmpty()) return false;
  if (isSingleScalar(cluster)) return u_isULowercase(cluster.char32At(0));
  return lowercased(cluster) == cluster && uppercased(cluster) != cluster;
}

}  // namespace korvi::llm::detail
