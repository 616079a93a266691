#include "engine/crypto.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/cipher.h"
#include "engine/errors.h"

namespace engine {
namespace {

constexpr char kMagic[8] = {'C', 'V', 'X', 'C', 'R', 'Y', 'P', '1'};
// The rounds new files record (UseKeyDerivationRounds).
std::atomic<uint32_t> createRounds{kKeyDerivationRounds};
// 64 bytes of XTS keys, 32 for short units, 16 of key check.
constexpr size_t kDerived = 64 + 32 + 16;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::atomic<uint64_t> derivations{0};

int Derive(const std::string& key, const uint8_t* salt, uint32_t iterations, uint8_t* out) {
  derivations.fetch_add(1, std::memory_order_relaxed);
  if (!cipher::Pbkdf2HmacSha256(key, salt, 16, iterations, out, kDerived)) return kErrCrypto;
  return kOk;
}

// The keys of files opened or created lately, so that a file opened again (a
// table after its pack, an index after its build, every table of a run that
// opens it several times) is not derived again: a derivation is 20,000 rounds
// of HMAC-SHA-256 (kKeyDerivationRounds). Items are found by the file's salt
// and iteration count and a hash of the configured key, never the key
// itself, and are wiped when dropped or forgotten.
class DerivedKeys {
 public:
  bool Find(const std::string& key, const uint8_t* salt, uint32_t iterations, uint8_t* out) {
    uint8_t hash[32];
    if (!HashKey(key, hash)) return false;
    std::lock_guard<std::mutex> l(mu_);
    for (const Item& item : items_) {
      if (item.iterations == iterations && std::memcmp(item.salt, salt, 16) == 0 &&
          cipher::EqualInConstantTime(item.keyHash, hash, 32)) {
        std::memcpy(out, item.derived, kDerived);
        return true;
      }
    }
    return false;
  }

  void Put(const std::string& key, const uint8_t* salt, uint32_t iterations, const uint8_t* derived) {
    Item item;
    if (!HashKey(key, item.keyHash)) return;
    std::memcpy(item.salt, salt, 16);
    item.iterations = iterations;
    std::memcpy(item.derived, derived, kDerived);
    std::lock_guard<std::mutex> l(mu_);
    if (items_.size() >= kCapacity) {
      cipher::Wipe(&items_.front(), sizeof(Item));
      items_.erase(items_.begin());
    }
    items_.push_back(item);
    cipher::Wipe(&item, sizeof item);
  }

  void Forget() {
    std::lock_guard<std::mutex> l(mu_);
    if (!items_.empty()) cipher::Wipe(items_.data(), items_.size() * sizeof(Item));
    items_.clear();
  }

  ~DerivedKeys() { Forget(); }

 private:
  static constexpr size_t kCapacity = 256;
  struct Item {
    uint8_t keyHash[32];
    uint8_t salt[16];
    uint32_t iterations;
    uint8_t derived[kDerived];
  };

  static bool HashKey(const std::string& key, uint8_t out[32]) { return cipher::Sha256(key.data(), key.size(), out); }

  std::mutex mu_;
  std::vector<Item> items_;  // oldest first
};

DerivedKeys& Known() {
  static DerivedKeys keys;
  return keys;
}

}  // namespace

uint64_t KeyDerivations() { return derivations.load(std::memory_order_relaxed); }

void ForgetDerivedKeys() { Known().Forget(); }

void UseKeyDerivationRounds(uint32_t rounds) {
  createRounds.store(rounds ? rounds : kKeyDerivationRounds, std::memory_order_relaxed);
}

bool ValidKeySetting(const std::string& key) {
  if (key.size() != 16) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

struct FileCipher::Impl {
  std::unique_ptr<cipher::Xts> xts;
  uint8_t shortKey[32];
  ~Impl() { cipher::Wipe(shortKey, sizeof shortKey); }
};

FileCipher::~FileCipher() = default;

int FileCipher::Init(const uint8_t* keys) {
  impl_ = std::make_unique<Impl>();
  impl_->xts = cipher::Xts::Create(keys, 64);
  if (!impl_->xts) return kErrCrypto;
  std::memcpy(impl_->shortKey, keys + 64, 32);
  return kOk;
}

int FileCipher::Create(const std::string& key, uint8_t block[kCryptoBlockSize], std::unique_ptr<FileCipher>* out) {
  if (!ValidKeySetting(key)) return kErrKeySetting;
  std::memset(block, 0, kCryptoBlockSize);
  std::memcpy(block, kMagic, 8);
  const uint32_t rounds = createRounds.load(std::memory_order_relaxed);
  PutU32(block + 8, rounds);
  if (!cipher::RandomBytes(block + 16, 16)) return kErrCrypto;
  uint8_t derived[kDerived];
  int rc = Derive(key, block + 16, rounds, derived);
  if (rc != kOk) return rc;
  Known().Put(key, block + 16, rounds, derived);
  std::memcpy(block + 32, derived + 96, 16);
  std::unique_ptr<FileCipher> c(new FileCipher());
  rc = c->Init(derived);
  cipher::Wipe(derived, sizeof derived);
  if (rc != kOk) return rc;
  *out = std::move(c);
  return kOk;
}

bool FileCipher::LooksLikeBlock(const uint8_t block[kCryptoBlockSize]) {
  return std::memcmp(block, kMagic, 8) == 0;
}

int FileCipher::Open(const std::string& key, const uint8_t block[kCryptoBlockSize], std::unique_ptr<FileCipher>* out) {
  if (!LooksLikeBlock(block)) return kErrHeader;
  uint32_t iterations = GetU32(block + 8);
  if (iterations == 0 || iterations > 10000000) return kErrHeader;
  if (key.empty()) return kErrNoKey;
  if (!ValidKeySetting(key)) return kErrKeySetting;
  uint8_t derived[kDerived];
  const bool known = Known().Find(key, block + 16, iterations, derived);
  if (!known) {
    int rc = Derive(key, block + 16, iterations, derived);
    if (rc != kOk) return rc;
  }
  // A known key is checked like a new one: the block, not the cache, says
  // whether the key opens the file.
  if (!cipher::EqualInConstantTime(derived + 96, block + 32, 16)) {
    cipher::Wipe(derived, sizeof derived);
    return kErrWrongKey;
  }
  if (!known) Known().Put(key, block + 16, iterations, derived);
  std::unique_ptr<FileCipher> c(new FileCipher());
  int rc = c->Init(derived);
  cipher::Wipe(derived, sizeof derived);
  if (rc != kOk) return rc;
  *out = std::move(c);
  return kOk;
}

int FileCipher::Ephemeral(std::unique_ptr<FileCipher>* out) {
  uint8_t keys[kDerived];
  if (!cipher::RandomBytes(keys, sizeof keys)) return kErrCrypto;
  std::unique_ptr<FileCipher> c(new FileCipher());
  int rc = c->Init(keys);
  cipher::Wipe(keys, sizeof keys);
  if (rc != kOk) return rc;
  *out = std::move(c);
  return kOk;
}

int FileCipher::Run(bool encrypt, CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const {
  if (n == 0) return kOk;
  uint8_t iv[16] = {0};
  for (int i = 0; i < 8; ++i) iv[i] = uint8_t(unit >> (8 * i));
  iv[15] = uint8_t(domain);
  if (n >= 16) {
    bool ok = encrypt ? impl_->xts->Encrypt(iv, data, n) : impl_->xts->Decrypt(iv, data, n);
    return ok ? kOk : kErrCrypto;
  }
  // CTR is its own inverse.
  return cipher::Aes256Ctr(impl_->shortKey, iv, data, n) ? kOk : kErrCrypto;
}

int FileCipher::Encrypt(CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const {
  return Run(true, domain, unit, data, n);
}
int FileCipher::Decrypt(CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const {
  return Run(false, domain, unit, data, n);
}

}  // namespace engine
