#pragma once
// UTF-8 <-> ICU conversions and grapheme-cluster counting shared by the
// glossary and prompt code.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvi::llm {

icu::UnicodeString toUnicode(std::string_view utf8);  // invalid sequences become U+FFFD
std::string toUtf8(const icu::UnicodeString& text);

// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view utf8);
// The first limit user-perceived characters of the text.
std::string graphemePrefix(std::string_view utf8, size_t limit);

// Compiles one of our own fixed patterns (callers keep it in a static, so it
// is compiled once per process). A fixed pattern that fails to compile is a
// programming error and aborts.
std::unique_ptr<icu::RegexPattern> compileFixedPattern(const char* pattern, uint32_t flags);

// Replaces every match of pattern in text by the template ("$1" for groups).
icu::UnicodeString replaceAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement);

}  // namespace korvi::llm
