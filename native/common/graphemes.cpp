#include "common/graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace korvi {

namespace {

// Characters whose Grapheme_Cluster_Break value is Other, Control, CR or LF
// never join a neighbour of the same kind (CR LF aside): every rule that
// keeps characters together involves an Extend, ZWJ, SpacingMark, Prepend,
// Hangul or Regional_Indicator character. Between two such characters the
// boundary is certain and no break iterator is needed.
class StandAloneTable {
 public:
  StandAloneTable() : bits_((UCHAR_MAX_VALUE + 1) / 64, 0) {
    UErrorCode status = U_ZERO_ERROR;
    const UCPMap* map = u_getIntPropertyMap(UCHAR_GRAPHEME_CLUSTER_BREAK, &status);
    if (U_FAILURE(status)) return;  // no property data: nothing is certain, ICU decides everything
    UChar32 start = 0;
    uint32_t kind = 0;
    for (UChar32 end; (end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &kind)) >= 0;
         start = end + 1) {
      if (kind != U_GCB_OTHER && kind != U_GCB_CONTROL && kind != U_GCB_CR && kind != U_GCB_LF) continue;
      for (UChar32 c = start; c <= end; ++c) bits_[static_cast<size_t>(c) >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  bool contains(UChar32 c) const { return (bits_[static_cast<size_t>(c) >> 6] >> (c & 63)) & 1; }

 private:
  std::vector<uint64_t> bits_;
};

const StandAloneTable& standAlone() {
  static const StandAloneTable table;  // read from ICU once per process
  return table;
}

struct CodePoint {
  UChar32 value;
  size_t length;  // 1 or 2 code units; an unpaired surrogate is one code point
};

inline CodePoint codePointAt(const char16_t* s, size_t i, size_t size) {
  const char16_t unit = s[i];
  if (U16_IS_LEAD(unit) && i + 1 < size && U16_IS_TRAIL(s[i + 1])) {
    return {U16_GET_SUPPLEMENTARY(unit, s[i + 1]), 2};
  }
  return {unit, 1};
}

// Whether there is a boundary between a and b whatever surrounds them.
inline bool certainBoundary(const StandAloneTable& table, UChar32 a, UChar32 b) {
  if (a < 0x80 && b < 0x80) return !(a == u'\r' && b == u'\n');
  return table.contains(a) && table.contains(b);
}

// ICU takes over where a boundary is not certain and hands back at one of
// its boundaries after which this many code units hold only certain
// boundaries: restarting ICU costs about as much as letting it read that far.
constexpr size_t kCertainRunUnits = 8;

// Tells, for ICU's boundaries in increasing order, whether the code units
// just after one hold only certain boundaries. Each transition between two
// code points is classified at most once, however close the boundaries.
class CertainRunScanner {
 public:
  CertainRunScanner(const StandAloneTable& table, const char16_t* s, size_t size, size_t from)
      : table_(table), s_(s), size_(size), scan_(from), cp_(codePointAt(s, from, size)) {}

  // `at` is a code point start, not before the previous one asked about.
  bool certainAfter(size_t at) {
    if (scan_ < at) {
      scan_ = at;
      cp_ = codePointAt(s_, at, size_);
    }
    const size_t horizon = std::min(at + kCertainRunUnits, size_);
    for (size_t next = scan_ + cp_.length; lastUncertain_ <= at && next <= horizon && next < size_;
         next = scan_ + cp_.length) {
      const CodePoint after = codePointAt(s_, next, size_);
      if (!certainBoundary(table_, cp_.value, after.value)) lastUncertain_ = next;
      scan_ = next;
      cp_ = after;
    }
    return lastUncertain_ <= at;
  }

 private:
  const StandAloneTable& table_;
  const char16_t* s_;
  size_t size_;
  size_t scan_;  // transitions up to here are classified
  CodePoint cp_;  // the code point at scan_
  size_t lastUncertain_ = 0;  // the last transition found not certain
};

// The calling thread's iterator, or null when ICU has no break rules (then
// every code point counts as a character). Making one loads rule tables, so
// each thread clones a prototype made once; each thread keeps its own because
// an iterator holds the text it walks.
icu::BreakIterator* characterIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  thread_local const std::unique_ptr<icu::BreakIterator> iterator(prototype ? prototype->clone() : nullptr);
  return iterator.get();
}

// Leaves no pointer to the caller's text in the iterator.
struct IteratorRelease {
  icu::BreakIterator* iterator = nullptr;
  ~IteratorRelease() {
    if (iterator) iterator->setText(icu::UnicodeString());
  }
};

// Calls onBoundary(offset) for every extended grapheme cluster boundary
// after the start, in order, until it returns false. One pass: runs of
// characters that stand alone are cut here, everything else by ICU's
// iterator, which reads from a known boundary until a run of certain
// boundaries lies ahead. The start of the text must be a boundary (any
// boundary of a longer text is one).
template <class F>
void walkBoundaries(std::u16string_view text, F&& onBoundary) {
  const size_t size = text.size();
  if (size == 0) return;
  const char16_t* s = text.data();
  const StandAloneTable& table = standAlone();
  IteratorRelease release;
  size_t i = 0;  // a boundary
  CodePoint c = codePointAt(s, 0, size);
  for (;;) {
    // ASCII, the common case: every code unit is a character, CR LF aside.
    while (c.value < 0x80) {
      const size_t j = i + 1;
      if (j == size) {
        onBoundary(size);
        return;
      }
      const char16_t next = s[j];
      if (next >= 0x80 || (c.value == u'\r' && next == u'\n')) break;
      if (!onBoundary(j)) return;
      i = j;
      c = CodePoint{next, 1};
    }
    const size_t j = i + c.length;
    if (j == size) {
      onBoundary(size);
      return;
    }
    const CodePoint d = codePointAt(s, j, size);
    if (certainBoundary(table, c.value, d.value)) {
      if (!onBoundary(j)) return;
      i = j;
      c = d;
      continue;
    }
    icu::BreakIterator* iterator = characterIterator();
    if (!iterator) {  // no break rules: every code point counts as a character
      if (!onBoundary(j)) return;
      i = j;
      c = d;
      continue;
    }
    // Offsets in a break iterator are 32-bit: a longer rest is read in parts,
    // each ending at a certain boundary or at worst a code point.
    size_t length = std::min<size_t>(size - i, INT32_MAX);
    if (i + length < size && U16_IS_TRAIL(s[i + length])) --length;
    UText ut = UTEXT_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&ut, s + i, static_cast<int64_t>(length), &status);
    iterator->setText(&ut, status);
    release.iterator = iterator;
    const size_t origin = i;
    CertainRunScanner ahead(table, s, size, origin);
    size_t resume = 0;
    for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
      const size_t at = origin + static_cast<size_t>(b);
      if (!onBoundary(at)) return;
      if (at == size) return;
      if (at == origin + length || ahead.certainAfter(at)) {
        resume = at;
        break;
      }
    }
    if (resume == 0) {  // the iterator gave nothing: the code point alone
      if (!onBoundary(j)) return;
      resume = j;
    }
    i = resume;
    c = codePointAt(s, i, size);
  }
}

}  // namespace

std::vector<int32_t> graphemeBoundaries(std::u16string_view text) {
  std::vector<int32_t> boundaries{0};
  walkBoundaries(text, [&](size_t b) {
    boundaries.push_back(static_cast<int32_t>(b));
    return true;
  });
  return boundaries;
}

int64_t graphemeCount(std::u16string_view text) {
  int64_t count = 0;
  walkBoundaries(text, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

size_t graphemePrefixLength(std::u16string_view text, int64_t n) {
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

GraphemeIndex indexGraphemes(std::u16string_view text) {
  GraphemeIndex index;
  index.checkpoints.push_back(0);
  walkBoundaries(text, [&](size_t b) {
    if (++index.count % GraphemeIndex::kStride == 0) index.checkpoints.push_back(b);
    return true;
  });
  return index;
}

size_t graphemePrefixLength(std::u16string_view text, const GraphemeIndex& index, int64_t n) {
  if (n <= 0) return 0;
  if (n >= index.count) return text.size();
  const auto checkpoint = static_cast<size_t>(n / GraphemeIndex::kStride);
  const size_t from = index.checkpoints[checkpoint];
  return from + graphemePrefixLength(text.substr(from), n % GraphemeIndex::kStride);
}

}  // namespace korvi
