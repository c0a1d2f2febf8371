#pragma once
// Caret geometry, caret style and the caret preview: the pieces behind the
// kr_copy_caret_* exports, shared by them and by the white-box tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export_frame/export_frame.h"
#include "platform/platform.h"

namespace korvi::ax {

// value × 100 rounded to the nearest integer, halves away from zero, ÷ 100;
// numbers too large to have decimals (and numbers that are not finite) are
// kept as they are, so rounding never makes a finite number infinite.
double roundTwoDecimals(double value);
// All four numbers are finite: anything else counts as no rectangle.
bool isFinite(const Rect& rect);
// A rectangle as {"x", "y", "width", "height"} rounded to two decimals; none,
// or a rectangle with a number that is not finite, gives null.
Json kcpJSONRect(const std::optional<Rect>& rect);

// The attribute as text (string or attributed string), "" otherwise.
std::u16string kcpString(AxSession& ax, const Element& element, std::string_view attribute);
// A rectangle value whose four numbers are finite.
std::optional<Rect> kcpRect(const AttributeResult& answer);
// "AXPosition" and "AXSize" with a positive width and height, all finite.
std::optional<Rect> kcpFrame(AxSession& ax, const Element& element);
// "AXBoundsForRange" of (location, length), refused when it is 0 high or
// exactly at (0, 0).
std::optional<Rect> kcpBounds(AxSession& ax, const Element& element, int64_t location, int64_t length);

// A number's integer value; none when it is not finite or beyond 64 bits.
std::optional<int64_t> integerValue(const Number& number);
// a + b, held at the 64-bit limits: positions come from other applications.
int64_t saturatingAdd(int64_t a, int64_t b);

// The text is empty or only White_Space characters (white space and newlines).
bool isBlankAfterTrim(std::u16string_view text);
// Drops a trail surrogate at the start and a lead surrogate at the end, the
// halves of pairs a cut in code units may leave.
std::u16string_view withoutSplitPairs(std::u16string_view text);

// The colour as "#rrggbb" in sRGB; none for other values, colours that do not
// convert, and colours whose alpha is below 0.5.
std::optional<std::string> kcpColorHex(const Value& value);
// Font and colours of the character before the caret, else of the one after.
Json kcpStyle(AxSession& ax, const Element& element, int64_t location, int64_t total);

// Finds the caret of the element's selection and adds "caret", "caretSource",
// "selection", "lineStartX", "textAfter" and "charBefore" to the document;
// false (nothing added) when no question gave a usable rectangle.
bool searchCaret(AxSession& ax, const Element& element, int64_t location, int64_t length, int64_t total, Json& document);

// The preview of the focused element of the frontmost application (pid < 1)
// or of process pid.
bool kcpRun(char* buffer, int32_t capacity, int32_t pid);
// Forgets which processes had their accessibility switched on (a new desktop).
void forgetEnabledPids();

}  // namespace korvi::ax
