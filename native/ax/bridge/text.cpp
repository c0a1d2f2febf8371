#include "bridge/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <array>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "bridge/frame.h"

namespace korvi::ax {

std::u16string decodeInput(const char* text) {
  return toUtf16(std::string_view(text, std::strlen(text)));
}

std::u16string toUtf16(std::string_view utf8) {
  icu::UnicodeString decoded =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(decoded.getBuffer(), static_cast<size_t>(decoded.length()));
}

std::string toUtf8(std::u16string_view utf16) {
  icu::UnicodeString wrapped(false, utf16.data(), static_cast<int32_t>(utf16.size()));
  std::string out;
  wrapped.toUTF8String(out);
  return out;
}

namespace {

// Characters whose Grapheme_Cluster_Break value is Other, Control, CR or LF
// never join a neighbour of the same kind (CR LF aside): every rule that
// keeps characters together involves an Extend, ZWJ, SpacingMark, Prepend,
// Hangul or Regional_Indicator character. Between two such characters the
// boundary is certain and no break iterator is needed; everything between
// two certain boundaries is segmented by ICU.
bool standsAloneByProperty(UChar32 c) {
  const int32_t kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

bool standsAlone(UChar32 c) {
  // The Basic Multilingual Plane's answers, read from ICU once per process.
  static const std::vector<bool> bmp = [] {
    std::vector<bool> table(0x10000);
    for (UChar32 cp = 0; cp < 0x10000; ++cp) table[static_cast<size_t>(cp)] = standsAloneByProperty(cp);
    return table;
  }();
  if (c < 0x10000) return bmp[static_cast<size_t>(c)];
  return standsAloneByProperty(c);
}

// Whether the boundary between units at - 1 and at (0 < at < size) is certain.
bool certainBoundary(std::u16string_view text, size_t at) {
  const char16_t before = text[at - 1], after = text[at];
  if (before < 0x80 && after < 0x80) return !(before == u'\r' && after == u'\n');
  if (U16_IS_LEAD(before) && U16_IS_TRAIL(after)) return false;  // inside a pair
  UChar32 x, y;
  U16_GET(text.data(), 0, at - 1, text.size(), x);
  U16_GET(text.data(), 0, at, text.size(), y);
  return standsAlone(x) && standsAlone(y);
}

icu::BreakIterator* characterIterator() {
  // The rules are compiled once; each thread keeps its own iterator because
  // an iterator holds the text it walks.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

// Calls onBoundary(offset) for every boundary after the start, in order,
// until it returns false.
template <class F>
void walkBoundaries(std::u16string_view text, F&& onBoundary) {
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const char16_t unit = text[i];
    if (unit < 0x80 && (i + 1 == size || (text[i + 1] < 0x80 && !(unit == u'\r' && text[i + 1] == u'\n')))) {
      ++i;  // the common case, inline
      if (!onBoundary(i)) return;
      continue;
    }
    size_t next = i + 1;
    if (next < size && U16_IS_LEAD(unit) && U16_IS_TRAIL(text[next])) ++next;
    if (next == size || certainBoundary(text, next)) {
      i = next;
      if (!onBoundary(i)) return;
      continue;
    }
    size_t end = next + 1;
    while (end < size && !certainBoundary(text, end)) ++end;
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) {  // no break rules: every code unit counts as a character
      for (size_t k = i + 1; k <= end; ++k) {
        if (!onBoundary(k)) return;
      }
      i = end;
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUChars(nullptr, text.data() + i, static_cast<int64_t>(end - i), &status);
    iterator->setText(ut, status);
    bool more = true;
    for (int32_t b = iterator->next(); more && b != icu::BreakIterator::DONE; b = iterator->next()) {
      more = onBoundary(i + static_cast<size_t>(b));
    }
    // Leave no pointer to the caller's text behind.
    iterator->setText(icu::UnicodeString());
    utext_close(ut);
    if (!more) return;
    i = end;
  }
}

}  // namespace

std::vector<int32_t> characterBoundaries(std::u16string_view text) {
  std::vector<int32_t> boundaries{0};
  walkBoundaries(text, [&](size_t b) {
    boundaries.push_back(static_cast<int32_t>(b));
    return true;
  });
  return boundaries;
}

int64_t characterCount(std::u16string_view text) {
  int64_t count = 0;
  walkBoundaries(text, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

size_t characterPrefixLength(std::u16string_view text, int64_t n) {
  if (n <= 0) return 0;
  size_t length = text.size();
  int64_t seen = 0;
  walkBoundaries(text, [&](size_t b) {
    if (++seen < n) return true;
    length = b;
    return false;
  });
  return length;
}

size_t jsonStringLength(std::u16string_view text) {
  // How the serializer writes each ASCII character, learnt from it once.
  static const std::array<uint8_t, 128> asciiLength = [] {
    std::array<uint8_t, 128> lengths{};
    for (int c = 0; c < 128; ++c) {
      lengths[static_cast<size_t>(c)] =
          static_cast<uint8_t>(serialize(nlohmann::json(std::string(1, static_cast<char>(c)))).size() - 2);
    }
    return lengths;
  }();
  size_t length = 2;
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    char16_t unit = text[i];
    if (unit < 0x80) {
      length += asciiLength[unit];
      ++i;
      continue;
    }
    UChar32 c;
    U16_NEXT(text.data(), i, size, c);
    // Other characters go out as UTF-8; an unpaired surrogate as U+FFFD.
    length += U_IS_SURROGATE(c) ? 3 : static_cast<size_t>(U8_LENGTH(c));
  }
  return length;
}

size_t utf8CutAtCharacter(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  size_t cut = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that would be cut.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace korvi::ax
