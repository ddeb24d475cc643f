// Decimal text to binary floats: one rounding from the digits, ties to even, and the edges of the
// range.

#include "platform/text/decimal_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::text {
namespace {

constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DecimalFloat, F32IsRoundedOnceFromTheDigits) {
  struct Case {
    const char* text;
    float value;
    bool overflow;
  };
  const Case cases[] = {
      {"0.7", 0.7f, false},
      {"-1", -1.0f, false},
      {"+2.5", 2.5f, false},
      {"1e39", kInf, true},
      {"-1e39", -kInf, true},
      // 1 + 2^-24 is halfway between 1 and the next float: ties to even gives 1; anything above
      // it, even by less than a double can show, gives the next float.
      {"1.000000059604644775390625", 1.0f, false},
      {"1.00000005960464477539062500001", 1.0000001f, false},
      {"1.0000000596046448", 1.0000001f, false},
      {"1.0000000596046447", 1.0f, false},
      // Halfway between the largest float and 2^128 overflows; one below it does not.
      {"340282356779733661637539395458142568447", kMax, false},
      {"3.40282356779733661637539395458142568447e38", kMax, false},
      {"3.4028235677973366e38", kMax, false},
      {"340282356779733661637539395458142568448", kInf, true},
      {"-340282356779733661637539395458142568448", -kInf, true},
      // Below half the smallest subnormal a zero of the sign; above it the subnormal.
      {"7e-46", 0.0f, false},
      {"7.1e-46", std::numeric_limits<float>::denorm_min(), false},
      {"1e-400", 0.0f, false},
      {"0.000", 0.0f, false},
      {"5.", 5.0f, false},
      {".5", 0.5f, false},
  };
  for (const Case& c : cases) {
    const auto got = f32_from_decimal(c.text);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.value), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    EXPECT_EQ(got.overflow, c.overflow) << c.text;
  }
  EXPECT_TRUE(std::signbit(f32_from_decimal("-1e-400").value));
  EXPECT_TRUE(std::signbit(f32_from_decimal("-0").value));
  EXPECT_TRUE(std::isnan(f32_from_decimal("1x").value));
}

TEST(DecimalFloat, F64OverflowsOnlyBeyondItsRange) {
  EXPECT_EQ(f64_from_decimal("1e39").value, 1e39);
  EXPECT_FALSE(f64_from_decimal("1e308").overflow);
  EXPECT_TRUE(f64_from_decimal("1e309").overflow);
  EXPECT_TRUE(f64_from_decimal("-1e400").overflow);
  const auto tiny = f64_from_decimal("-1e-400");
  EXPECT_FALSE(tiny.overflow);
  EXPECT_EQ(tiny.value, 0.0);
  EXPECT_TRUE(std::signbit(tiny.value));
}

TEST(DecimalFloat, F32FromF64RoundsAndOverflowsToInfinity) {
  EXPECT_EQ(f32_from_f64(0.1), 0.1f);
  EXPECT_EQ(f32_from_f64(-1.0), -1.0f);
  EXPECT_EQ(f32_from_f64(3.4028234663852886e38), kMax);
  EXPECT_EQ(f32_from_f64(3.4028235677973362e38), kMax);  // just below the halfway double
  EXPECT_EQ(f32_from_f64(3.4028235677973366e38), kInf);  // the halfway double itself
  EXPECT_EQ(f32_from_f64(1e39), kInf);
  EXPECT_EQ(f32_from_f64(-1e300), -kInf);
  EXPECT_TRUE(std::isnan(f32_from_f64(std::nan(""))));
}

TEST(DecimalFloat, PlainDecimalIsShortestWithoutExponent) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, std::string>> floats = {
      {0.3f, "0.3"},     {0.75f, "0.75"}, {0.0f, "0"},       {-0.0f, "-0"},
      {1.0f, "1"},       {1.5f, "1.5"},   {-1.0f, "-1"},     {0.8f, "0.8"},
      {1e-7f, "0.0000001"}, {1e30f, "1000000000000000000000000000000"}, {123.25f, "123.25"},
      {kInf, "inf"},     {-kInf, "-inf"}, {kNaN, "NaN"},
      {kMax, "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0." + std::string(44, '0') + "1"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(plain_decimal(value), text);
  // The same digits of a double are those of the double, not of the float nearest to it.
  const std::vector<std::pair<double, std::string>> doubles = {
      {0.1, "0.1"},       {-0.0, "-0"},     {100.0, "100"},    {1e21, "1000000000000000000000"},
      {1e23, "1" + std::string(23, '0')},  {0.3f, "0.30000001192092896"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(plain_decimal(value), text);
}

}  // namespace
}  // namespace quorvane::text
