// File encryption: AES-256-XTS per unit (a table record or an index page)
// with the unit's number as tweak, under keys derived with PBKDF2 from the
// configured 16-character key and a random salt kept in the file. A key-check
// value beside the salt tells a wrong or missing key from a readable file.
//
// Thread safety: a FileCipher, and an EncryptedPageFile, are used by one
// thread at a time; Create, Open, Ephemeral and KeyDerivations may be called
// from any thread (the keys kept between opens have a lock of their own).
// Ownership: Create, Open and Ephemeral give the caller the cipher; an
// EncryptedPageFile owns the file it wraps and its cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

// What a unit of data is: part of the tweak, so a record never decrypts as a page.
enum class CipherDomain : uint8_t { kRecord = 1, kIndexPage = 2, kSortRun = 3 };

// The file's crypto block: magic, iteration count, salt and key check.
inline constexpr size_t kCryptoBlockSize = 64;

// True for a configured key the engine accepts: 16 printable ASCII characters.
bool ValidKeySetting(const std::string& key);

// The PBKDF2 rounds a new file's keys are derived with; the file's crypto
// block records them, and a file opens with the rounds it records.
inline constexpr uint32_t kKeyDerivationRounds = 20000;
// Files created from now on record `rounds` instead (0: kKeyDerivationRounds
// again). Only test programs call it, so that their encrypted installations
// cost milliseconds; nothing that ships does, and its files keep the shipped
// rounds.
void UseKeyDerivationRounds(uint32_t rounds);

// The keys derived for files opened or created are kept (wiped when dropped)
// so that opening a file again costs no derivation. Forgetting wipes them
// all; the C interface does so when its last context is undone.
void ForgetDerivedKeys();
// Key derivations made by this process so far.
uint64_t KeyDerivations();

class FileCipher {
 public:
  ~FileCipher();
  FileCipher(const FileCipher&) = delete;
  FileCipher& operator=(const FileCipher&) = delete;

  // A new salt and keys for a file being created; fills its crypto block.
  static int Create(const std::string& key, uint8_t block[kCryptoBlockSize], std::unique_ptr<FileCipher>* out);
  // Keys of an existing file from its crypto block: kErrNoKey without a key,
  // kErrWrongKey when the key check differs, kErrHeader for a damaged block.
  static int Open(const std::string& key, const uint8_t block[kCryptoBlockSize], std::unique_ptr<FileCipher>* out);
  // A cipher with random keys that live only in memory (spilled sort runs).
  static int Ephemeral(std::unique_ptr<FileCipher>* out);
  static bool LooksLikeBlock(const uint8_t block[kCryptoBlockSize]);

  // In place, length preserving. Units shorter than 16 bytes use AES-CTR
  // with the tweak as counter (XTS needs a whole block).
  int Encrypt(CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const;
  int Decrypt(CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const;

 private:
  FileCipher() = default;
  int Init(const uint8_t* keys);
  int Run(bool encrypt, CipherDomain domain, uint64_t unit, uint8_t* data, size_t n) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
