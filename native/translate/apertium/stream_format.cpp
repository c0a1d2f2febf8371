#include "translate/apertium/stream_format.h"

namespace korvi::translate {

namespace {

bool isStreamSpecial(char c) {
  switch (c) {
    case '[': case ']': case '{': case '}': case '^': case '$':
    case '/': case '\\': case '@': case '<': case '>':
      return true;
    default:
      return false;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '~'; }

// Length of the paragraph break ("\n\n" or "\r\n\r\n", repeated) at the start of text, or 0.
size_t paragraphBreak(std::string_view text) {
  size_t length = 0;
  for (;;) {
    std::string_view rest = text.substr(length);
    if (rest.starts_with("\n\n")) {
      length += 2;
    } else if (rest.starts_with("\r\n\r\n")) {
      length += 4;
    } else {
      return length;
    }
  }
}

}  // namespace

std::string toApertiumStream(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  std::string blank;
  bool sentenceEnd = false;
  auto flush = [&] {
    if (sentenceEnd) out += ".[]";
    sentenceEnd = false;
    if (blank.size() > 1 || (blank.size() == 1 && blank[0] != ' ')) {
      // The engine's deformatter moves blocks over 8 KB to a temporary file;
      // they stay in the stream here, which the engine copies through alike.
      out.push_back('[');
      out += blank;
      out.push_back(']');
    } else {
      out += blank;
    }
    blank.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    if (size_t length = paragraphBreak(text.substr(i)); length > 0) {
      sentenceEnd = true;
      blank.append(text.substr(i, length));
      i += length;
      continue;
    }
    char c = text[i++];
    if (c == '\0') continue;  // the end-of-request mark never reaches the engine; callers split on it
    if (isBlank(c)) {
      blank.push_back(c);
      continue;
    }
    flush();
    if (isStreamSpecial(c)) out.push_back('\\');
    out.push_back(c);
  }
  sentenceEnd = true;
  flush();
  return out;
}

std::string fromApertiumStream(std::string_view stream) {
  std::string out;
  out.reserve(stream.size());
  size_t i = 0;
  while (i < stream.size()) {
    if (stream.substr(i).starts_with(".[]")) {
      i += 3;  // the sentence end put in by toApertiumStream
      continue;
    }
    char c = stream[i];
    if (c == '\\' && i + 1 < stream.size() && isStreamSpecial(stream[i + 1])) {
      out.push_back(stream[i + 1]);
      i += 2;
    } else if (c == '[' || c == ']') {
      // Block delimiters; their content is kept. (The engine's reformatter
      // would also read "[@file]" blocks from disk; this never writes any,
      // and never reads a file the engine's output names.)
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace korvi::translate
