// The primitives over OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "engine/cipher.h"

namespace engine::cipher {

bool RandomBytes(uint8_t* out, size_t n) { return RAND_bytes(out, int(n)) == 1; }

// EVP_Digest reports the digest size in len; only a full 32 bytes counts as success, so out is
// never taken as a hash when it was partly filled.
bool Sha256(const void* data, size_t n, uint8_t out[32]) {
  unsigned int len = 0;
  return EVP_Digest(data, n, out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

bool Pbkdf2HmacSha256(const std::string& password, const uint8_t* salt, size_t saltSize, uint32_t iterations,
                      uint8_t* out, size_t outSize) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, int(saltSize), int(iterations),
                           EVP_sha256(), int(outSize), out) == 1;
}

// OPENSSL_cleanse is not optimized away, as a plain memset just before a free may be.
void Wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

// The time taken depends on n and not on where the bytes differ. The result tells equality only,
// not order.
bool EqualInConstantTime(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

namespace {

// Each direction has its own context, keyed once in Init, so a call only has to set the tweak.
// Calls change the context, so one object must not run the same direction on two threads at once.
class OpenSslXts : public Xts {
 public:
  ~OpenSslXts() override {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
  }
  bool Init(const uint8_t* key, size_t keySize) {
    // XTS takes two AES keys joined together: 64 bytes mean AES-256 and 32 bytes AES-128. Other
    // sizes leave c null, and Init fails.
    const EVP_CIPHER* c = keySize == 64 ? EVP_aes_256_xts() : keySize == 32 ? EVP_aes_128_xts() : nullptr;
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    return c && enc_ && dec_ && EVP_EncryptInit_ex(enc_, c, nullptr, key, nullptr) == 1 &&
           EVP_DecryptInit_ex(dec_, c, nullptr, key, nullptr) == 1;
  }
  bool Encrypt(const uint8_t tweak[16], uint8_t* data, size_t n) override { return Run(enc_, 1, tweak, data, n); }
  bool Decrypt(const uint8_t tweak[16], uint8_t* data, size_t n) override { return Run(dec_, 0, tweak, data, n); }

 private:
  static bool Run(EVP_CIPHER_CTX* ctx, int encrypt, const uint8_t tweak[16], uint8_t* data, size_t n) {
    int len = 0;
    // The null cipher and key keep what Init set. XTS needs at least one 16-byte block, but a
    // longer length need not be a multiple of 16; the output is as long as the input, so it can
    // replace it in place.
    return n >= 16 && EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, tweak, encrypt) == 1 &&
           EVP_CipherUpdate(ctx, data, &len, data, int(n)) == 1 && size_t(len) == n;
  }
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace

std::unique_ptr<Xts> Xts::Create(const uint8_t* key, size_t keySize) {
  auto x = std::make_unique<OpenSslXts>();
  if (!x->Init(key, keySize)) return nullptr;
  return x;
}

bool Aes256Ctr(const uint8_t key[32], const uint8_t counter[16], uint8_t* data, size_t n) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // Counter mode XORs a keystream over the data, so the same call both encrypts and decrypts.
  // Nothing is padded, so one update yields all n bytes.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, counter) == 1 &&
            EVP_EncryptUpdate(ctx, data, &len, data, int(n)) == 1 && size_t(len) == n;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace engine::cipher
