#pragma once
// ICU plumbing shared by the services' text code.
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvi {

// Invalid UTF-8 becomes U+FFFD; nothing downstream ever sees a bad sequence.
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// The calling thread's extended-grapheme-cluster iterator. Making one loads
// rule tables, so each thread clones a prototype made once per process.
icu::BreakIterator& characterBreakIterator();

// Compiles one of the program's own patterns (callers keep the result in a
// static). They are known to be valid: a failure is a programming error and
// stops the process with a message.
std::unique_ptr<icu::RegexPattern> compileFixedPattern(std::string_view pattern, uint32_t flags);

}  // namespace korvi
