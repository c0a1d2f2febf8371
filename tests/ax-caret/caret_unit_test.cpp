// Rounding, colour strings and code-unit cuts of the caret code, on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "caret/caret.h"

using namespace korvi::ax;

namespace {

TEST(RoundTwoDecimals, HalvesAwayFromZero) {
  struct Case {
    double in, out;
  } cases[] = {{10.006, 10.01}, {-3.333, -3.33}, {0.125, 0.13}, {-0.125, -0.13},
               {12.5, 12.5},    {0.004, 0.0},    {-0.005, -0.01}, {1e9 + 0.255, 1e9 + 0.26}};
  // Each expected value shows halves rounding away from zero, so 0.125 gives 0.13 and -0.125 gives
  // -0.13, and the 1e9 case checks that rounding still works at large magnitudes.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(roundTwoDecimals(c.in), c.out) << c.in;
}

TEST(RoundTwoDecimals, NumbersWithoutDecimalsStayAsTheyAre) {
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // 4503599627370496.0 is 2^52, where a double has no fraction bits left, so it and everything
  // larger, including infinities, must come back unchanged.
  for (double v : {max, -max, 1e300, -8.988465674311579e307, 4503599627370496.0, inf, -inf}) {
    EXPECT_EQ(roundTwoDecimals(v), v) << v;
  }
  EXPECT_TRUE(std::isnan(roundTwoDecimals(std::numeric_limits<double>::quiet_NaN())));
  // An infinite width makes the whole rectangle null, while a finite maximal x (next line) is
  // still written out.
  EXPECT_TRUE(kcpJSONRect(Rect{0, 0, inf, 1}).is_null());
  EXPECT_EQ(kcpJSONRect(Rect{max, 0, 1, 1})["x"].get<double>(), max);
}

TEST(JSONRect, NullOrRoundedObject) {
  EXPECT_TRUE(kcpJSONRect(std::nullopt).is_null());
  // 1.005 is stored just below 1.005 as a double, so it rounds to 1.0, while 16.666 rounds up to
  // 16.67.
  EXPECT_EQ(kcpJSONRect(Rect{1.005, 2, 0, 16.666}), (Json{{"x", 1.0}, {"y", 2.0}, {"width", 0.0}, {"height", 16.67}}));
}

TEST(ColorHex, SRGBChannelsAndAlpha) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* space;
    std::vector<double> components;
    std::optional<std::string> hex;
  } cases[] = {
      {"sRGB", {1, 0, 0, 1}, "#ff0000"},
      {"sRGB", {0.5, 0.5, 0.5}, "#808080"},  // 127.5 rounds up
      {"sRGB", {1.2, -0.3, nan, 1}, "#ff00ff"},
      {"sRGB", {0.2, 0.4, 0.6, 0.3}, std::nullopt},
      {"sRGB", {0.2, 0.4, 0.6, 0.5}, "#336699"},
      {"gray", {0.5}, "#808080"},
      {"gray", {1, 0.49}, std::nullopt},
      {"displayP3", {1, 1, 1, 1}, "#ffffff"},
      {"displayP3", {1, 0, 0, 1}, "#ff0000"},  // outside sRGB: clamped
      {"displayP3", {0.6, 0.6, 0.6, 1}, "#999999"},  // greys stay grey
      {"cmyk", {0, 0, 0, 1}, std::nullopt},
      {"sRGB", {1, 0}, std::nullopt},
  };
  // From the table, out-of-range channels clamp and a NaN channel gives ff; alpha 0.3 gives no hex
  // but 0.5 does; an unknown space or a wrong component count also gives none.
  for (const Case& c : cases) {
    EXPECT_EQ(kcpColorHex(Value(Color{c.space, c.components})), c.hex) << c.space << " " << c.components.size();
  }
  // A string value is not a colour even when it looks like a hex code.
  EXPECT_EQ(kcpColorHex(Value(std::u16string(u"#ff0000"))), std::nullopt);
  EXPECT_EQ(kcpColorHex(Value()), std::nullopt);
}

TEST(Numbers, IntegersAndSums) {
  EXPECT_EQ(integerValue(Number{42, true}), 42);
  // Non-integers truncate toward zero; 9223372036854775808.0 is 2^63, one above INT64_MAX, so it
  // fails even when flagged as an integer.
  EXPECT_EQ(integerValue(Number{-3.7, false}), -3);
  EXPECT_EQ(integerValue(Number{1e300, false}), std::nullopt);
  EXPECT_EQ(integerValue(Number{9223372036854775808.0, true}), std::nullopt);
  EXPECT_EQ(integerValue(Number{std::numeric_limits<double>::quiet_NaN(), false}), std::nullopt);
  EXPECT_EQ(saturatingAdd(2, 3), 5);
  EXPECT_EQ(saturatingAdd(INT64_MAX - 1, 5), INT64_MAX);
  EXPECT_EQ(saturatingAdd(INT64_MIN + 1, -5), INT64_MIN);
}

TEST(SplitPairs, OnlyHalvesAtTheEdgesGo) {
  // Only a lone low surrogate at the start and a lone high surrogate at the end are removed;
  // complete pairs stay.
  EXPECT_EQ(withoutSplitPairs(u"\xDE00x\xD83D"), u"x");
  EXPECT_EQ(withoutSplitPairs(u"😀x😀"), u"😀x😀");
  EXPECT_EQ(withoutSplitPairs(u"\xDE00"), u"");
  EXPECT_EQ(withoutSplitPairs(u""), u"");
}

TEST(BlankAfterTrim, WhiteSpaceAndNewlines) {
  EXPECT_TRUE(isBlankAfterTrim(u""));
  // No-break space, line separator, ideographic space and NEL all count as blank.
  EXPECT_TRUE(isBlankAfterTrim(u" \t\r\n\u00A0\u2028\u3000\u0085"));
  EXPECT_FALSE(isBlankAfterTrim(u"  .  "));
  EXPECT_FALSE(isBlankAfterTrim(u"😀"));
}

}  // namespace
