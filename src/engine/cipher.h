// The cryptographic primitives file encryption stands on, one
// implementation per system library: OpenSSL (openssl/) and Windows CNG
// (win32/). Both give the same bytes for the same keys. Every call returns
// false when the system library fails.
//
// Thread safety: the free functions may be called from any thread; an Xts
// object is used by one thread at a time (it keeps the system library's
// cipher state). Ownership: Create gives the caller the Xts; keys and data
// stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine::cipher {

bool RandomBytes(uint8_t* out, size_t n);
bool Sha256(const void* data, size_t n, uint8_t out[32]);
bool Pbkdf2HmacSha256(const std::string& password, const uint8_t* salt, size_t saltSize, uint32_t iterations,
                      uint8_t* out, size_t outSize);
// Zeroes memory in a way the compiler keeps.
void Wipe(void* p, size_t n);
// Compares without an early exit, so the time says nothing of where bytes differ.
bool EqualInConstantTime(const void* a, const void* b, size_t n);

// XTS-AES (IEEE 1619) over one data unit of at least 16 bytes, with
// ciphertext stealing for a last partial block. The key is both halves:
// 32 bytes for AES-128, 64 for AES-256.
class Xts {
 public:
  virtual ~Xts() = default;
  static std::unique_ptr<Xts> Create(const uint8_t* key, size_t keySize);
  virtual bool Encrypt(const uint8_t tweak[16], uint8_t* data, size_t n) = 0;
  virtual bool Decrypt(const uint8_t tweak[16], uint8_t* data, size_t n) = 0;
};

// AES-256 in counter mode, the 16-byte counter block counting up as one
// big-endian number. Its own inverse.
bool Aes256Ctr(const uint8_t key[32], const uint8_t counter[16], uint8_t* data, size_t n);

}  // namespace engine::cipher
