// Index key bytes: how character, numeric, date and logical values become
// keys that sort as unsigned bytes, and the text form of a key (character
// keys as stored, numbers as their shortest decimal text, dates CCYYMMDD).
//
// Thread safety: pure functions; any thread. Ownership: results are the
// caller's values; nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::cdx {

enum class KeyType : char {
  kCharacter = 'C',
  kNumeric = 'N',
  kDate = 'D',
  kLogical = 'L',
};

inline constexpr size_t kMaxKeyLength = 240;
inline constexpr size_t kNumericKeyLength = 8;  // numbers and dates
inline constexpr size_t kLogicalKeyLength = 1;

// The byte that trailing compression drops: a blank for character keys,
// 0x00 for the others.
uint8_t FillByte(KeyType type);

// Text padded with blanks, or cut, to the key length.
std::string CharacterKey(std::string_view text, size_t keyLength);

// 8 bytes, big-endian IEEE double, sign bit flipped for >= 0, every bit
// inverted for negatives. -0 is stored as 0 so the two compare equal.
void EncodeNumber(double value, uint8_t out[8]);
std::string NumberKey(double value);
double DecodeNumber(const uint8_t in[8]);

// Julian day numbers (2451545 is 2000-01-01); 0 is the empty date.
int32_t JulianDay(int year, int month, int day);
// False for 0 and for days before the year 1.
bool CivilFromJulian(int32_t julian, int* year, int* month, int* day);
// CCYYMMDD as a .dbf stores it; blanks give 0. False for text that is not
// a real date.
bool JulianFromDateText(std::string_view ccyymmdd, int32_t* julian);
std::string DateKey(int32_t julian);

std::string LogicalKey(bool value);  // "T" or "F"

// The text of a key: character keys as stored; numbers as decimal text with
// the given count of decimals (a field's decimal count: "-895.70"), or the
// shortest text that reads back the same ("-895.7", "5") when decimals < 0;
// dates as CCYYMMDD (8 blanks when empty); logicals "T"/"F". A numeric or
// date key of the wrong length gives "?".
std::string KeyText(KeyType type, const uint8_t* key, size_t length, int decimals = -1);
inline std::string KeyText(KeyType type, std::string_view key, int decimals = -1) {
  return KeyText(type, reinterpret_cast<const uint8_t*>(key.data()), key.size(), decimals);
}

}  // namespace engine::cdx
