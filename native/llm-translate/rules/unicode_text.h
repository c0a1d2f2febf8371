#pragma once
// UTF-8 <-> ICU conversions and grapheme-cluster counting shared by the
// glossary and prompt code.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/unicode.h"

namespace korvi::llm {

using korvi::toUnicode;  // invalid sequences become U+FFFD
using korvi::toUtf8;

// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view utf8);
// The first limit user-perceived characters of the text.
std::string graphemePrefix(std::string_view utf8, size_t limit);

// Our own fixed patterns, compiled once per process by their callers.
using korvi::compileFixedPattern;

// Replaces every match of pattern in text by the template ("$1" for groups).
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement);

}  // namespace korvi::llm
