// How the text at the caret looks: font and colours of one character, read
// from its attributed string.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/text.h"
#include "caret/caret.h"

namespace korvi::ax {

namespace {

// A colour whose alpha is below this is reported as absent rather than as a hex value, so a mostly
// transparent colour gives no "color" or "background" key.
constexpr double kMinimumAlpha = 0.5;

// Copies size, family and name from a font dictionary into style, each key only when its value has
// the expected type; a null or non-dictionary font leaves style unchanged.
void addFont(const Value* font, Json& style) {
  const Dictionary* d = font ? font->as<Dictionary>() : nullptr;
  if (!d) return;
  if (const Value* size = d->find("AXFontSize")) {
    // A size that is not finite would be written as null.
    if (const Number* n = size->as<Number>(); n && std::isfinite(n->value)) style["fontSize"] = n->value;
  }
  if (const Value* family = d->find("AXFontFamily")) {
    if (const auto* s = family->as<std::u16string>()) style["fontFamily"] = toUtf8(*s);
  }
  if (const Value* name = d->find("AXFontName")) {
    if (const auto* s = name->as<std::u16string>()) style["fontName"] = toUtf8(*s);
  }
}

// Maps a component to 0..255: negatives clamp to 0, and 1 or above or NaN give 255; anything else
// is rounded, e.g. 0.5 gives round(127.5) = 128.
int channel(double component) {
  if (!(component < 1)) return 255;  // 1 and above, and NaN
  return static_cast<int>(std::round(std::max(component, 0.0) * 255));
}

}  // namespace

// Empty when the value is not a colour, the sRGB conversion fails or gives fewer than three
// components, or a fourth component (read as alpha) is below kMinimumAlpha; otherwise lower-case
// "#rrggbb".
std::optional<std::string> kcpColorHex(const Value& value) {
  const Color* color = value.as<Color>();
  if (!color) return std::nullopt;
  auto srgb = platform().colorInSRGB(*color);
  if (!srgb || srgb->size() < 3) return std::nullopt;
  if (srgb->size() > 3 && (*srgb)[3] < kMinimumAlpha) return std::nullopt;
  // Room for '#', three two-digit channels (each at most 255) and the NUL.
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", channel((*srgb)[0]), channel((*srgb)[1]), channel((*srgb)[2]));
  return std::string(hex);
}

Json kcpStyle(AxSession& ax, const Element& element, int64_t location, int64_t total) {
  Json style = Json::object();
  int64_t candidates[2];
  int count = 0;
  // The character before the caret is tried first, then the one at it. At location 0 only the one
  // at it is tried, and when location equals a known total (caret at the end) only the one before.
  // A negative total means the length is unknown.
  if (location != 0) candidates[count++] = location - 1;
  if (total < 0 || location < total) candidates[count++] = location;
  for (int k = 0; k < count; ++k) {
    AttributeResult answer = ax.copyParameterizedAttribute(element, "AXAttributedStringForRange",
                                                                   Value(Range{candidates[k], 1}));
    const AttributedString* text = answer.ok() ? answer.value.as<AttributedString>() : nullptr;
    if (!text || text->text.empty()) continue;
    const Dictionary* attributes = text->attributesAt(0);
    if (attributes) {
      addFont(attributes->find("AXFont"), style);
      if (const Value* color = attributes->find("AXForegroundColor")) {
        if (auto hex = kcpColorHex(*color)) style["color"] = *hex;
      }
      if (const Value* background = attributes->find("AXBackgroundColor")) {
        if (auto hex = kcpColorHex(*background)) style["background"] = *hex;
      }
    }
    // The first candidate that yields any key wins, so the second is read only when the first gave
    // nothing.
    if (!style.empty()) return style;
  }
  return style;
}

}  // namespace korvi::ax
