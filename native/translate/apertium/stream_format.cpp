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
}  // namespace

std::string toApertiumStream(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      // A run of line breaks becomes one format block the pipeline copies through.
      out.push_back('[');
      while (i < text.size() && text[i] == '\n') out.push_back(text[i++]);
      out.push_back(']');
      --i;
    } else if (c == '\0') {
      // Never reaches a pipeline (it is the end-of-request mark); callers split on it.
    } else {
      if (isStreamSpecial(c)) out.push_back('\\');
      out.push_back(c);
    }
  }
  // A closing format block: without a blank after it, the last word of a
  // request stays buffered in the pipeline (multiword look-ahead) and is lost.
  out += "[]";
  return out;
}

std::string fromApertiumStream(std::string_view stream) {
  std::string out;
  out.reserve(stream.size());
  for (size_t i = 0; i < stream.size(); ++i) {
    char c = stream[i];
    if (c == '\\' && i + 1 < stream.size()) {
      out.push_back(stream[++i]);
    } else if (c == '[' || c == ']') {
      // Format block delimiters: their content (line breaks) is kept.
    } else if (c != '\0') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace korvi::translate
