#include "engine/cdx_key.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace engine::cdx {

uint8_t FillByte(KeyType type) { return type == KeyType::kCharacter ? 0x20 : 0x00; }

std::string CharacterKey(std::string_view text, size_t keyLength) {
  std::string key(text.substr(0, keyLength));
  key.resize(keyLength, ' ');
  return key;
}

void EncodeNumber(double value, uint8_t out[8]) {
  if (value == 0) value = 0;  // folds -0 into +0
  uint64_t bits = std::bit_cast<uint64_t>(value);
  if (bits >> 63)
    bits = ~bits;
  else
    bits ^= uint64_t{1} << 63;
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

std::string NumberKey(double value) {
  uint8_t b[8];
  EncodeNumber(value, b);
  return std::string(reinterpret_cast<const char*>(b), 8);
}

double DecodeNumber(const uint8_t in[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | in[i];
  if (bits >> 63)
    bits ^= uint64_t{1} << 63;
  else
    bits = ~bits;
  return std::bit_cast<double>(bits);
}

// Gregorian calendar to Julian day number and back (proleptic, integer
// arithmetic only).
int32_t JulianDay(int year, int month, int day) {
  int64_t a = (14 - month) / 12;
  int64_t y = int64_t{year} + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return static_cast<int32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045);
}

bool CivilFromJulian(int32_t julian, int* year, int* month, int* day) {
  if (julian < JulianDay(1, 1, 1)) return false;
  int64_t a = int64_t{julian} + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return true;
}

bool JulianFromDateText(std::string_view text, int32_t* julian) {
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    *julian = 0;
    return true;
  }
  if (text.size() != 8) return false;
  int v[3] = {0, 0, 0};
  const size_t widths[3] = {4, 2, 2};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < widths[i]; ++k, ++pos) {
      char ch = text[pos];
      if (ch < '0' || ch > '9') return false;
      v[i] = v[i] * 10 + (ch - '0');
    }
  }
  int y = 0, m = 0, d = 0;
  int32_t j = JulianDay(v[0], v[1], v[2]);
  if (v[0] < 1 || !CivilFromJulian(j, &y, &m, &d) || y != v[0] || m != v[1] || d != v[2]) return false;
  *julian = j;
  return true;
}

std::string DateKey(int32_t julian) { return NumberKey(static_cast<double>(julian)); }

std::string LogicalKey(bool value) { return value ? "T" : "F"; }

std::string KeyText(KeyType type, const uint8_t* key, size_t length, int decimals) {
  switch (type) {
    case KeyType::kCharacter:
    case KeyType::kLogical:
      return std::string(reinterpret_cast<const char*>(key), length);
    case KeyType::kNumeric: {
      if (length != kNumericKeyLength) return "?";
      double v = DecodeNumber(key);
      if (v == 0) v = 0;
      char buf[400];
      std::to_chars_result r;
      if (!std::isfinite(v))
        r = std::to_chars(buf, buf + sizeof buf, v);
      else if (decimals >= 0)
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::min(decimals, 30));
      else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      return r.ec == std::errc() ? std::string(buf, r.ptr) : "?";
    }
    case KeyType::kDate: {
      if (length != kNumericKeyLength) return "?";
      double v = DecodeNumber(key);
      int y = 0, m = 0, d = 0;
      if (v == 0) return std::string(8, ' ');
      if (!(v >= 1 && v <= 1e9) || !CivilFromJulian(static_cast<int32_t>(v), &y, &m, &d) || y > 9999)
        return "?";
      char buf[40];  // room for any int, so no compiler doubts the fit
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      return buf;
    }
  }
  return "?";
}

}  // namespace engine::cdx
