// Geometry accessors of the caret preview and the caret position search:
// the caret is asked for by character bounds, by empty-range bounds and by
// text markers, in that order, with plausibility limits on every answer.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>

#include "text/text.h"
#include "caret/caret.h"

namespace korvi::ax {

namespace {

// Plausibility limits on caret answers: no line of text is this tall, and no
// single character this wide.
constexpr double kMaxCaretHeight = 400;
constexpr double kMaxCharacterWidth = 200;
constexpr double kMaxLineBreakHeight = 600;
constexpr double kMaxLineAboveHeight = 200;
constexpr int64_t kTextAfterProbe = 80;

struct Caret {
  double x = 0, y = 0, height = 0;
  const char* source = "";
};

double maxX(const Rect& r) { return r.x + r.width; }
double maxY(const Rect& r) { return r.y + r.height; }

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// Characters of the platform's newline set.
bool isNewline(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isBlankMarkerText(std::u16string_view text) { return std::all_of(text.begin(), text.end(), isNewline); }

// Reads a number attribute (or parameterised attribute) as its integer value.
std::optional<int64_t> numberOf(const AttributeResult& answer) {
  if (!answer.ok()) return std::nullopt;
  const Number* n = answer.value.as<Number>();
  return n ? integerValue(*n) : std::nullopt;
}

std::optional<std::u16string> textOf(const AttributeResult& answer) {
  if (!answer.ok()) return std::nullopt;
  if (const std::u16string* text = answer.value.text()) return *text;
  return std::nullopt;
}

// ---- Text markers ------------------------------------------------------------------

std::optional<TextMarker> markerFrom(const AttributeResult& answer) {
  if (!answer.ok()) return std::nullopt;
  const TextMarker* m = answer.value.as<TextMarker>();
  return m ? std::optional<TextMarker>(*m) : std::nullopt;
}

std::optional<TextMarker> neighbourMarker(AxSession& ax, const Element& element, const char* attribute, const TextMarker& from) {
  return markerFrom(ax.copyParameterizedAttribute(element, attribute, Value(from)));
}

bool markerRangeIsBlank(AxSession& ax, const Element& element, const TextMarkerRange& range) {
  AttributeResult answer = ax.copyParameterizedAttribute(element, "AXStringForTextMarkerRange", Value(range));
  const std::u16string* text = answer.ok() ? answer.value.as<std::u16string>() : nullptr;
  return text == nullptr || isBlankMarkerText(*text);
}

std::optional<Rect> markerRangeRect(AxSession& ax, const Element& element, const TextMarkerRange& range) {
  return kcpRect(ax.copyParameterizedAttribute(element, "AXBoundsForTextMarkerRange", Value(range)));
}

std::optional<Rect> acceptedMarkerRect(AxSession& ax, const Element& element, const TextMarkerRange& range) {
  auto r = markerRangeRect(ax, element, range);
  if (!r || !(r->height > 0 && r->height < kMaxCaretHeight) || !(r->width < kMaxCharacterWidth)) return std::nullopt;
  if (r->x == 0 && r->y == 0) return std::nullopt;
  return r;
}

std::optional<Caret> kcpMarkerCaret(AxSession& ax, const Element& element) {
  AttributeResult selected = ax.copyAttribute(element, "AXSelectedTextMarkerRange");
  const TextMarkerRange* selection = selected.ok() ? selected.value.as<TextMarkerRange>() : nullptr;
  if (!selection) return std::nullopt;
  const TextMarker start = selection->start;

  auto previous = neighbourMarker(ax, element, "AXPreviousTextMarkerForTextMarker", start);
  if (previous) {
    TextMarkerRange before{*previous, start};
    if (!markerRangeIsBlank(ax, element, before)) {
      if (auto r = acceptedMarkerRect(ax, element, before)) return Caret{maxX(*r), r->y, r->height, "marker"};
    }
  }
  if (auto next = neighbourMarker(ax, element, "AXNextTextMarkerForTextMarker", start)) {
    TextMarkerRange after{start, *next};
    if (!markerRangeIsBlank(ax, element, after)) {
      if (auto r = acceptedMarkerRect(ax, element, after)) return Caret{r->x, r->y, r->height, "marker"};
    }
  }
  // Just after a line break: its bounds span two lines; the caret goes to the
  // left edge of the lower one, as tall as the line above.
  previous = neighbourMarker(ax, element, "AXPreviousTextMarkerForTextMarker", start);
  if (!previous) return std::nullopt;
  auto lineBreak = markerRangeRect(ax, element, TextMarkerRange{*previous, start});
  if (!lineBreak) return std::nullopt;
  auto previous2 = neighbourMarker(ax, element, "AXPreviousTextMarkerForTextMarker", *previous);
  if (!previous2) return std::nullopt;
  auto above = markerRangeRect(ax, element, TextMarkerRange{*previous2, *previous});
  if (!above || !(above->height > 0 && above->height < kMaxLineAboveHeight)) return std::nullopt;
  const Rect& p = *lineBreak;
  if (p.height >= 1.5 * above->height && p.height < kMaxLineBreakHeight && p.x <= above->x + 0.5) {
    return Caret{p.x, maxY(p) - above->height, above->height, "marker-newline"};
  }
  return std::nullopt;
}

// ---- The four questions ------------------------------------------------------------

bool plausibleCharacter(const std::optional<Rect>& r) {
  return r && r->height < kMaxCaretHeight && r->width < kMaxCharacterWidth;
}

// Some applications answer an empty range one line above the character it
// follows: then the caret belongs one line lower.
bool emptyRangeIsOneLineUp(AxSession& ax, const Element& element, const std::u16string& value, int64_t location) {
  const int64_t size = static_cast<int64_t>(value.size());
  const int64_t lowest = std::max<int64_t>(1, location - 3);
  for (int64_t i = location - 1; i >= lowest; --i) {
    const int64_t f = i - 1;
    if (f >= 0 && f < size && isLineBreak(value[static_cast<size_t>(f)])) continue;
    auto a = kcpBounds(ax, element, i, 0);
    if (!a) return false;
    auto b = kcpBounds(ax, element, f, 1);
    return b && b->height > 0 && std::fabs(a->y - (b->y - b->height)) < 1.5;
  }
  return false;
}

std::optional<Caret> findCaret(AxSession& ax, const Element& element, int64_t location, int64_t total) {
  const std::u16string value = kcpString(ax, element, "AXValue");
  const int64_t size = static_cast<int64_t>(value.size());
  if (location > 0) {
    const bool lineBreakBefore = location <= size && isLineBreak(value[static_cast<size_t>(location - 1)]);
    if (!lineBreakBefore) {
      auto r = kcpBounds(ax, element, location - 1, 1);
      if (plausibleCharacter(r)) return Caret{maxX(*r), r->y, r->height, "before"};
    }
  }
  if (total < 0 || total > location) {
    const bool lineBreakAfter = location < size && isLineBreak(value[static_cast<size_t>(location)]);
    if (!lineBreakAfter) {
      auto r = kcpBounds(ax, element, location, 1);
      if (plausibleCharacter(r)) return Caret{r->x, r->y, r->height, "after"};
    }
  }
  if (auto r = kcpBounds(ax, element, location, 0); r && r->height < kMaxCaretHeight) {
    Caret caret{r->x, r->y, r->height, "range"};
    if (emptyRangeIsOneLineUp(ax, element, value, location)) {
      caret.y += caret.height;
      caret.source = "range-fixed";
    }
    return caret;
  }
  return kcpMarkerCaret(ax, element);
}

// ---- Facts around the caret ---------------------------------------------------------------

std::optional<double> lineStartX(AxSession& ax, const Element& element, int64_t location) {
  auto line = numberOf(ax.copyAttribute(element, "AXInsertionPointLineNumber"));
  if (!line) {
    line = numberOf(ax.copyParameterizedAttribute(element, "AXLineForIndex",
                                                 Value(Number{static_cast<double>(location), true})));
  }
  if (!line || *line < 0) return std::nullopt;
  AttributeResult answer =
      ax.copyParameterizedAttribute(element, "AXRangeForLine", Value(Number{static_cast<double>(*line), true}));
  const Range* range = answer.ok() ? answer.value.as<Range>() : nullptr;
  if (!range) return std::nullopt;
  if (range->length >= 1) {
    if (auto r = kcpBounds(ax, element, range->location, 1)) return roundTwoDecimals(r->x);
  }
  if (auto r = kcpBounds(ax, element, range->location, 0)) return roundTwoDecimals(r->x);
  return std::nullopt;
}

AttributeResult stringForRange(AxSession& ax, const Element& element, int64_t location, int64_t length) {
  return ax.copyParameterizedAttribute(element, "AXStringForRange", Value(Range{location, length}));
}

bool textAfter(AxSession& ax, const Element& element, int64_t end, int64_t total, const Json& document) {
  bool after = false;
  if (total < 0) {
    after = true;
  } else if (end < total) {
    std::u16string text = textOf(stringForRange(ax, element, end, std::min(total - end, kTextAfterProbe))).value_or(u"");
    after = text.empty() || !isBlankAfterTrim(text);
  }
  // A visible placeholder reads as text after the caret.
  if (document.value("empty", false) && document.value("placeholder", false)) after = true;
  return after;
}

// The character before the caret; none when it cannot be read. A single code
// unit that is the second half of a pair is read again with its first half,
// so an emoji before the caret is reported whole.
std::optional<std::string> charBefore(AxSession& ax, const Element& element, int64_t location) {
  AttributeResult answer = stringForRange(ax, element, location - 1, 1);
  if (!answer.ok() || answer.value.kind() == ValueKind::none) return std::nullopt;
  const std::u16string* text = answer.value.text();
  if (!text) return std::string();
  if (text->size() == 1 && U16_IS_TRAIL((*text)[0]) && location >= 2) {
    AttributeResult pair = stringForRange(ax, element, location - 2, 2);
    const std::u16string* whole = pair.ok() ? pair.value.text() : nullptr;
    if (whole && whole->size() == 2 && U16_IS_LEAD((*whole)[0]) && U16_IS_TRAIL((*whole)[1])) return toUtf8(*whole);
  }
  return toUtf8(*text);
}

}  // namespace

std::optional<int64_t> integerValue(const Number& number) {
  // 2^63 itself is out of range; every double below it converts exactly.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(number.value) || number.value >= kLimit || number.value < -kLimit) return std::nullopt;
  return static_cast<int64_t>(number.value);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

double roundTwoDecimals(double value) {
  // From 2^52 on a double has no decimals, and value * 100 could overflow:
  // such numbers (and numbers that are not finite) stay as they are.
  constexpr double kNoDecimals = 4503599627370496.0;
  if (!(std::fabs(value) < kNoDecimals)) return value;
  return std::round(value * 100) / 100;
}

bool isFinite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

Json kcpJSONRect(const std::optional<Rect>& rect) {
  if (!rect || !isFinite(*rect)) return nullptr;
  return Json{{"x", roundTwoDecimals(rect->x)},
              {"y", roundTwoDecimals(rect->y)},
              {"width", roundTwoDecimals(rect->width)},
              {"height", roundTwoDecimals(rect->height)}};
}

std::u16string kcpString(AxSession& ax, const Element& element, std::string_view attribute) {
  return readText(ax, element, attribute).value_or(u"");
}

std::optional<Rect> kcpRect(const AttributeResult& answer) {
  if (!answer.ok()) return std::nullopt;
  const Rect* r = answer.value.as<Rect>();
  if (!r || !isFinite(*r)) return std::nullopt;
  return *r;
}

std::optional<Rect> kcpFrame(AxSession& ax, const Element& element) {
  AttributeResult position = ax.copyAttribute(element, "AXPosition");
  const Point* origin = position.ok() ? position.value.as<Point>() : nullptr;
  if (!origin) return std::nullopt;
  AttributeResult size = ax.copyAttribute(element, "AXSize");
  const Size* extent = size.ok() ? size.value.as<Size>() : nullptr;
  if (!extent || !(extent->width > 0) || !(extent->height > 0)) return std::nullopt;
  const Rect frame{origin->x, origin->y, extent->width, extent->height};
  if (!isFinite(frame)) return std::nullopt;
  return frame;
}

std::optional<Rect> kcpBounds(AxSession& ax, const Element& element, int64_t location, int64_t length) {
  if (location < 0) return std::nullopt;
  auto r = kcpRect(ax.copyParameterizedAttribute(element, "AXBoundsForRange", Value(Range{location, length})));
  if (!r || !(r->height > 0) || (r->x == 0 && r->y == 0)) return std::nullopt;
  return r;
}

bool isBlankAfterTrim(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (!u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::u16string_view withoutSplitPairs(std::u16string_view text) {
  if (!text.empty() && U16_IS_TRAIL(text.front())) text.remove_prefix(1);
  if (!text.empty() && U16_IS_LEAD(text.back())) text.remove_suffix(1);
  return text;
}

bool searchCaret(AxSession& ax, const Element& element, int64_t location, int64_t length, int64_t total, Json& document) {
  auto caret = findCaret(ax, element, location, total);
  if (!caret) return false;
  document["caret"] = kcpJSONRect(Rect{caret->x, caret->y, 0, caret->height});
  document["caretSource"] = caret->source;
  if (length > 0) document["selection"] = kcpJSONRect(kcpBounds(ax, element, location, length));
  if (auto x = lineStartX(ax, element, location)) document["lineStartX"] = *x;
  document["textAfter"] = textAfter(ax, element, saturatingAdd(location, length), total, document);
  if (std::string_view(caret->source) == "marker-newline") {
    document["charBefore"] = "\n";
  } else if (location > 0) {
    if (auto before = charBefore(ax, element, location)) document["charBefore"] = *before;
  } else {
    document["charBefore"] = "";
  }
  return true;
}

}  // namespace korvi::ax
