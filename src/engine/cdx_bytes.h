// Byte work on fixed-length keys shared by the index's page layouts: the
// prefix two keys share, the fill bytes a key ends in, short copies.
//
// Thread safety: pure functions over the caller's bytes; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine::cdx {

// How many leading bytes a and b share, at most n; eight at a time, since
// sorted keys often share long prefixes.
inline size_t SharedPrefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x ^ y) / 8;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How many of the last n bytes of key are the fill byte.
inline size_t TrailingFill(const uint8_t* key, size_t n, uint8_t fill) {
  const uint64_t fills = 0x0101010101010101ull * fill;
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    uint64_t x;
    std::memcpy(&x, key + n - t - 8, 8);
    if (x != fills) break;
  }
  while (t < n && key[n - 1 - t] == fill) ++t;
  return t;
}

// memcpy for the few bytes of one key, inline: a library call per key costs
// more than the copy. Writes only to[0, n).
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(to + i, from + i, 8);
  if (i < n) std::memcpy(to + n - 8, from + n - 8, 8);  // overlaps the word before
}

}  // namespace engine::cdx
