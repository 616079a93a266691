// splitmix64: small, fast, and the same on every platform, so a seed gives
// the same sample bytes everywhere.
#pragma once

#include <cstdint>

namespace sample {

class Random {
 public:
  explicit Random(uint64_t state) : state_(state) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }

 private:
  uint64_t state_;
};

}  // namespace sample
