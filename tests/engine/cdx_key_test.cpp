/*
 * Checks the conversions between values and index key bytes: numbers become eight bytes that sort
 * in numeric order and decode to the same double, keys of each type turn into display text, and
 * calendar dates map to Julian day numbers and back. The tests call the functions directly on
 * values in memory, so they share no state and can run in any order.
 */
#include "engine/cdx_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace engine::cdx {
namespace {

TEST(CdxKey, NumbersSortAsBytesInNumericOrder) {
  std::vector<double> v = {-std::numeric_limits<double>::infinity(), -1e300, -997.35, -1, -0.5, -1e-300, 0,
                           1e-300, 0.5, 1, 5, 997.35, 1e300, std::numeric_limits<double>::infinity()};
  // Neighbouring pairs are enough, because v is listed in ascending order and byte order is
  // transitive.
  for (size_t i = 0; i + 1 < v.size(); ++i)
    EXPECT_LT(NumberKey(v[i]), NumberKey(v[i + 1])) << v[i] << " vs " << v[i + 1];
  for (double x : v) {
    std::string k = NumberKey(x);
    EXPECT_EQ(DecodeNumber(reinterpret_cast<const uint8_t*>(k.data())), x);
  }
  // The two zeros compare equal but differ in their sign bit, so the key must drop that
  // difference.
  EXPECT_EQ(NumberKey(-0.0), NumberKey(0.0));
  // The known bytes: 1.0 is 3F F0 00.. with the sign bit flipped.
  EXPECT_EQ(NumberKey(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  // Negative numbers have all bits inverted, BF F0 00.. becoming 40 0F FF.., so that larger
  // magnitudes sort lower.
  EXPECT_EQ(NumberKey(-1.0), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
}

TEST(CdxKey, KeyTextOfEachType) {
  struct Case {
    KeyType type;
    std::string key;
    std::string text;
    // With -1 the text has just the digits the number needs; otherwise it is rounded or padded, as
    // 12.75 gives 13 with 0 decimals.
    int decimals = -1;
  } cases[] = {
      {KeyType::kNumeric, NumberKey(-997.35), "-997.35"},
      {KeyType::kNumeric, NumberKey(5), "5"},
      {KeyType::kNumeric, NumberKey(0), "0"},
      {KeyType::kNumeric, NumberKey(-0.0), "0"},
      {KeyType::kNumeric, NumberKey(123456789012.5), "123456789012.5"},
      {KeyType::kNumeric, NumberKey(0.1), "0.1"},
      {KeyType::kNumeric, NumberKey(-895.7), "-895.70", 2},
      {KeyType::kNumeric, NumberKey(12), "12.000", 3},
      {KeyType::kNumeric, NumberKey(12.75), "13", 0},
      {KeyType::kDate, DateKey(JulianDay(2018, 1, 15)), "20180115"},
      {KeyType::kDate, DateKey(0), "        "},
      {KeyType::kLogical, LogicalKey(true), "T"},
      {KeyType::kCharacter, CharacterKey("TX01", 8), "TX01    "},
      {KeyType::kCharacter, CharacterKey("TOOLONGTEXT", 4), "TOOL"},
      {KeyType::kNumeric, "short", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyText(c.type, c.key, c.decimals), c.text);
}

TEST(CdxKey, JulianDays) {
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451545);
  EXPECT_EQ(JulianDay(1970, 1, 1), 2440588);
  EXPECT_EQ(JulianDay(2000, 3, 1) - JulianDay(2000, 2, 28), 2);  // leap year
  EXPECT_EQ(JulianDay(1900, 3, 1) - JulianDay(1900, 2, 28), 1);  // not a leap year
  for (int32_t j = JulianDay(1, 1, 1); j < JulianDay(9999, 12, 31); j += 997) {
    int y, m, d;
    ASSERT_TRUE(CivilFromJulian(j, &y, &m, &d));
    EXPECT_EQ(JulianDay(y, m, d), j);
  }
  int32_t j = -1;
  EXPECT_TRUE(JulianFromDateText("20180115", &j));
  EXPECT_EQ(j, JulianDay(2018, 1, 15));
  EXPECT_TRUE(JulianFromDateText("        ", &j));
  // Blank text is a valid empty date, day 0, which KeyText shows as eight spaces again.
  EXPECT_EQ(j, 0);
  // In turn: 30 February, a digit too few, letters for the month, year zero, month 13.
  for (const char* bad : {"20180230", "2018011", "2018AB15", "00000101", "20181301"})
    EXPECT_FALSE(JulianFromDateText(bad, &j)) << bad;
}

}  // namespace
}  // namespace engine::cdx
