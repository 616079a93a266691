// The primitives over Windows CNG (bcrypt). XTS is composed here over CNG's
// AES-ECB, as IEEE 1619 defines it, because CNG's own XTS is missing on
// older Windows and on wine.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "engine/cipher.h"

namespace engine::cipher {
namespace {

bool Ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider opened once for the process.
class Provider {
 public:
  Provider(const wchar_t* algorithm, ULONG flags, const wchar_t* chaining) {
    if (!Ok(::BCryptOpenAlgorithmProvider(&h_, algorithm, nullptr, flags))) {
      h_ = nullptr;
      return;
    }
    if (chaining &&
        !Ok(::BCryptSetProperty(h_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining)),
                                ULONG((wcslen(chaining) + 1) * sizeof(wchar_t)), 0))) {
      ::BCryptCloseAlgorithmProvider(h_, 0);
      h_ = nullptr;
    }
  }
  ~Provider() {
    if (h_) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

BCRYPT_ALG_HANDLE AesEcb() {
  static Provider p(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_ECB);
  return p.get();
}

BCRYPT_ALG_HANDLE HmacSha256() {
  static Provider p(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, nullptr);
  return p.get();
}

BCRYPT_ALG_HANDLE PlainSha256() {
  static Provider p(BCRYPT_SHA256_ALGORITHM, 0, nullptr);
  return p.get();
}

// One AES key in ECB mode. CNG copies the key material into the key object.
class AesKey {
 public:
  AesKey() = default;
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
  ~AesKey() {
    if (key_) ::BCryptDestroyKey(key_);
  }
  bool Init(const uint8_t* key, size_t size) {
    BCRYPT_ALG_HANDLE alg = AesEcb();
    return alg && Ok(::BCryptGenerateSymmetricKey(alg, &key_, nullptr, 0, const_cast<PUCHAR>(key), ULONG(size), 0));
  }
  // n is a multiple of 16; in place.
  bool Encrypt(uint8_t* data, size_t n) const {
    ULONG done = 0;
    return Ok(::BCryptEncrypt(key_, data, ULONG(n), nullptr, nullptr, 0, data, ULONG(n), &done, 0)) && done == n;
  }
  bool Decrypt(uint8_t* data, size_t n) const {
    ULONG done = 0;
    return Ok(::BCryptDecrypt(key_, data, ULONG(n), nullptr, nullptr, 0, data, ULONG(n), &done, 0)) && done == n;
  }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

void XorBlock(uint8_t* out, const uint8_t* a) {
  for (int i = 0; i < 16; ++i) out[i] ^= a[i];
}

// The tweak times the primitive element of GF(2^128), little-endian as
// IEEE 1619 numbers its bits.
void NextTweak(uint8_t t[16]) {
  uint8_t carry = 0;
  for (int i = 0; i < 16; ++i) {
    uint8_t next = uint8_t(t[i] >> 7);
    t[i] = uint8_t(t[i] << 1 | carry);
    carry = next;
  }
  if (carry) t[0] ^= 0x87;
}

class CngXts : public Xts {
 public:
  bool Init(const uint8_t* key, size_t keySize) {
    if (keySize != 32 && keySize != 64) return false;
    return data_.Init(key, keySize / 2) && tweak_.Init(key + keySize / 2, keySize / 2);
  }

  bool Encrypt(const uint8_t tweak[16], uint8_t* data, size_t n) override { return Run(true, tweak, data, n); }
  bool Decrypt(const uint8_t tweak[16], uint8_t* data, size_t n) override { return Run(false, tweak, data, n); }

 private:
  // Whole blocks are masked with their tweaks, run through ECB in one call
  // and masked again. A partial last block steals the end of the block
  // before it; in decryption those two blocks use their tweaks swapped.
  bool Run(bool encrypt, const uint8_t tweakIn[16], uint8_t* data, size_t n) {
    if (n < 16) return false;
    size_t blocks = n / 16, tail = n % 16;
    std::vector<uint8_t> tweaks((blocks + 1) * 16);
    std::memcpy(tweaks.data(), tweakIn, 16);
    if (!tweak_.Encrypt(tweaks.data(), 16)) return false;
    for (size_t b = 1; b <= blocks; ++b) {
      std::memcpy(&tweaks[b * 16], &tweaks[(b - 1) * 16], 16);
      NextTweak(&tweaks[b * 16]);
    }
    // Without a tail every block is plain; with one, the last whole block
    // is handled with the tail.
    size_t plain = tail ? blocks - 1 : blocks;
    if (!Blocks(encrypt, data, tweaks.data(), plain)) return false;
    if (!tail) return true;
    uint8_t* last = data + plain * 16;  // the last whole block, then the tail
    const uint8_t* tFirst = &tweaks[plain * 16];
    const uint8_t* tSecond = &tweaks[(plain + 1) * 16];
    uint8_t cc[16];
    std::memcpy(cc, last, 16);
    if (!Blocks(encrypt, cc, encrypt ? tFirst : tSecond, 1)) return false;
    uint8_t pp[16];
    std::memcpy(pp, last + 16, tail);
    std::memcpy(pp + tail, cc + tail, 16 - tail);
    std::memcpy(last + 16, cc, tail);
    if (!Blocks(encrypt, pp, encrypt ? tSecond : tFirst, 1)) return false;
    std::memcpy(last, pp, 16);
    return true;
  }

  bool Blocks(bool encrypt, uint8_t* data, const uint8_t* tweaks, size_t count) {
    if (count == 0) return true;
    for (size_t b = 0; b < count; ++b) XorBlock(data + b * 16, tweaks + b * 16);
    if (!(encrypt ? data_.Encrypt(data, count * 16) : data_.Decrypt(data, count * 16))) return false;
    for (size_t b = 0; b < count; ++b) XorBlock(data + b * 16, tweaks + b * 16);
    return true;
  }

  AesKey data_;
  AesKey tweak_;
};

}  // namespace

bool RandomBytes(uint8_t* out, size_t n) {
  return Ok(::BCryptGenRandom(nullptr, out, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Sha256(const void* data, size_t n, uint8_t out[32]) {
  BCRYPT_ALG_HANDLE alg = PlainSha256();
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!alg || !Ok(::BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = Ok(::BCryptHashData(h, static_cast<PUCHAR>(const_cast<void*>(data)), ULONG(n), 0)) &&
            Ok(::BCryptFinishHash(h, out, 32, 0));
  ::BCryptDestroyHash(h);
  return ok;
}

bool Pbkdf2HmacSha256(const std::string& password, const uint8_t* salt, size_t saltSize, uint32_t iterations,
                      uint8_t* out, size_t outSize) {
  BCRYPT_ALG_HANDLE alg = HmacSha256();
  return alg && Ok(::BCryptDeriveKeyPBKDF2(alg, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
                                           ULONG(password.size()), const_cast<PUCHAR>(salt), ULONG(saltSize),
                                           iterations, out, ULONG(outSize), 0));
}

void Wipe(void* p, size_t n) { ::SecureZeroMemory(p, n); }

bool EqualInConstantTime(const void* a, const void* b, size_t n) {
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= uint8_t(x[i] ^ y[i]);
  return diff == 0;
}

std::unique_ptr<Xts> Xts::Create(const uint8_t* key, size_t keySize) {
  auto x = std::make_unique<CngXts>();
  if (!x->Init(key, keySize)) return nullptr;
  return x;
}

bool Aes256Ctr(const uint8_t key[32], const uint8_t counter[16], uint8_t* data, size_t n) {
  AesKey aes;
  if (!aes.Init(key, 32)) return false;
  uint8_t block[16];
  std::memcpy(block, counter, 16);
  for (size_t done = 0; done < n; done += 16) {
    uint8_t stream[16];
    std::memcpy(stream, block, 16);
    if (!aes.Encrypt(stream, 16)) return false;
    size_t m = n - done < 16 ? n - done : 16;
    for (size_t i = 0; i < m; ++i) data[done + i] ^= stream[i];
    for (int i = 15; i >= 0 && ++block[i] == 0; --i) {
    }
    Wipe(stream, sizeof stream);
  }
  return true;
}

}  // namespace engine::cipher
