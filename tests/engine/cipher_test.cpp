// The cryptographic primitives against published vectors. The same test
// runs on every build, so OpenSSL's and CNG's results are the same bytes.
#include "engine/cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/crypto.h"
#include "engine/errors.h"

namespace {

using engine::cipher::Xts;

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
  return v;
}

// IEEE 1619-2007 Annex B: vectors 2 and 3 (whole blocks), 10 (AES-256, a
// 512-byte unit) and 15 to 18 (ciphertext stealing, 17 to 20 bytes).
TEST(Cipher, XtsMatchesTheIeee1619Vectors) {
  const std::string ieee10 =
      "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b5d31e276f8fe4a8d66b317f9ac683f44"
      "680a86ac35adfc3345befecb4bb188fd5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
      "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca2a3e7a7d7df7b10355165c8b9a6d0a7d"
      "e8b062c4500dc4cd120c0f7418dae3d0b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
      "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec583e9645e07b8d9670655ba5bbcfecc6"
      "dc3966380ad8fecb17b6ba02469a020a84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
      "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae9be69a2ffeceb1bec9de244fbe15992b"
      "11b77c040f12bd8f6a975a44a0f90c29a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
      "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f645e8b7e9bfdef33943054ff84011493"
      "c27b3429eaedb4ed5376441a77ed43851ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
      "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151";
  const std::string stealKey = "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0";
  std::vector<uint8_t> twice = Counting(256);
  twice.insert(twice.end(), twice.begin(), twice.end());
  struct Case {
    const char* name;
    std::string key, tweak;
    std::vector<uint8_t> plain;
    std::string cipher;
  } cases[] = {
      {"2", "1111111111111111111111111111111122222222222222222222222222222222", "3333333333",
       std::vector<uint8_t>(32, 0x44), "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
      {"3", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f022222222222222222222222222222222", "3333333333",
       std::vector<uint8_t>(32, 0x44), "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
      {"10",
       "2718281828459045235360287471352662497757247093699959574966967627"
       "3141592653589793238462643383279502884197169399375105820974944592",
       "ff", twice, ieee10},
      {"15", stealKey, "9a78563412", Counting(17), "6c1625db4671522d3d7599601de7ca09ed"},
      {"16", stealKey, "9a78563412", Counting(18), "d069444b7a7e0cab09e24447d24deb1fedbf"},
      {"17", stealKey, "9a78563412", Counting(19), "e5df1351c0544ba1350b3363cd8ef4beedbf9d"},
      {"18", stealKey, "9a78563412", Counting(20), "9d84c813f719aa2c7be3f66171c7c5c2edbf9dac"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> key = Hex(c.key), tweak = Hex(c.tweak);
    tweak.resize(16, 0);
    std::unique_ptr<Xts> xts = Xts::Create(key.data(), key.size());
    ASSERT_NE(xts, nullptr) << c.name;
    std::vector<uint8_t> data = c.plain;
    ASSERT_TRUE(xts->Encrypt(tweak.data(), data.data(), data.size())) << c.name;
    EXPECT_EQ(ToHex(data), c.cipher) << "vector " << c.name;
    ASSERT_TRUE(xts->Decrypt(tweak.data(), data.data(), data.size())) << c.name;
    EXPECT_EQ(data, c.plain) << "vector " << c.name;
  }
}

TEST(Cipher, XtsRefusesWhatItCannotTake) {
  std::vector<uint8_t> key = Counting(64);
  EXPECT_EQ(Xts::Create(key.data(), 48), nullptr);
  std::unique_ptr<Xts> xts = Xts::Create(key.data(), 64);
  ASSERT_NE(xts, nullptr);
  uint8_t tweak[16] = {1};
  uint8_t shortUnit[15] = {};
  EXPECT_FALSE(xts->Encrypt(tweak, shortUnit, sizeof shortUnit));
}

// NIST SP 800-38A F.5.5 (CTR-AES256), the first two blocks, and a piece
// shorter than a block, as the engine uses the mode.
TEST(Cipher, CtrMatchesTheNistVector) {
  std::vector<uint8_t> key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::vector<uint8_t> counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::vector<uint8_t> data = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  std::vector<uint8_t> plain = data;
  ASSERT_TRUE(engine::cipher::Aes256Ctr(key.data(), counter.data(), data.data(), data.size()));
  EXPECT_EQ(ToHex(data), "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5");
  ASSERT_TRUE(engine::cipher::Aes256Ctr(key.data(), counter.data(), data.data(), data.size()));
  EXPECT_EQ(data, plain);
  std::vector<uint8_t> piece(plain.begin(), plain.begin() + 5);
  ASSERT_TRUE(engine::cipher::Aes256Ctr(key.data(), counter.data(), piece.data(), piece.size()));
  EXPECT_EQ(ToHex(piece), "601ec31377");
}

// RFC 7914 section 11 (PBKDF2-HMAC-SHA-256) and FIPS 180-2 ("abc").
TEST(Cipher, DerivationAndHashMatchTheirVectors) {
  const uint8_t salt[] = {'s', 'a', 'l', 't'};
  std::vector<uint8_t> out(64);
  ASSERT_TRUE(engine::cipher::Pbkdf2HmacSha256("passwd", salt, sizeof salt, 1, out.data(), out.size()));
  EXPECT_EQ(ToHex(out),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  std::vector<uint8_t> hash(32);
  ASSERT_TRUE(engine::cipher::Sha256("abc", 3, hash.data()));
  EXPECT_EQ(ToHex(hash), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Cipher, RandomBytesDifferAndCompareInConstantTime) {
  std::vector<uint8_t> a(32), b(32);
  ASSERT_TRUE(engine::cipher::RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(engine::cipher::RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_TRUE(engine::cipher::EqualInConstantTime(a.data(), a.data(), a.size()));
  EXPECT_FALSE(engine::cipher::EqualInConstantTime(a.data(), b.data(), a.size()));
  engine::cipher::Wipe(a.data(), a.size());
  EXPECT_EQ(a, std::vector<uint8_t>(32, 0));
}

// A crypto block and two units written by the Linux build (OpenSSL): every
// build opens them with the key, and tells a wrong key by the same code.
TEST(Cipher, UnitsEncryptedByAnyBuildOpenInEvery) {
  std::vector<uint8_t> block = Hex(
      "4356584352595031204e00000000000014b1f0026f59cf6acc811af72231c313"
      "6f61fc29697d4fdd5b8518b9eeaf4bc900000000000000000000000000000000");
  ASSERT_EQ(block.size(), engine::kCryptoBlockSize);
  std::unique_ptr<engine::FileCipher> c;
  EXPECT_EQ(engine::FileCipher::Open("Key-0123456789aB", block.data(), &c), engine::kErrWrongKey);
  EXPECT_EQ(engine::FileCipher::Open("", block.data(), &c), engine::kErrNoKey);
  ASSERT_EQ(engine::FileCipher::Open("Key-0123456789ab", block.data(), &c), engine::kOk);

  std::vector<uint8_t> record = Hex("469bb8034974e248f21f43c2e3ac17ede895ce757180da5fdc48d66c42463ee5fb488777a0");
  ASSERT_EQ(c->Decrypt(engine::CipherDomain::kRecord, 5, record.data(), record.size()), engine::kOk);
  EXPECT_EQ(std::string(record.begin(), record.end()), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK");
  std::vector<uint8_t> shortUnit = Hex("549bc0fee726b36b00");
  ASSERT_EQ(c->Decrypt(engine::CipherDomain::kRecord, 7, shortUnit.data(), shortUnit.size()), engine::kOk);
  EXPECT_EQ(std::string(shortUnit.begin(), shortUnit.end()), "123456789");

  // And what this build writes, it reads back.
  std::vector<uint8_t> again(record);
  ASSERT_EQ(c->Encrypt(engine::CipherDomain::kRecord, 5, again.data(), again.size()), engine::kOk);
  EXPECT_EQ(ToHex(again), "469bb8034974e248f21f43c2e3ac17ede895ce757180da5fdc48d66c42463ee5fb488777a0");
}

// A new file's block records the rounds its keys were derived with, so a
// file a test wrote with few rounds and a shipped one both open, whatever
// rounds are set when they are opened.
TEST(Cipher, AFileRecordsItsDerivationRoundsAndOpensWithThem) {
  const std::string key = "Key-0123456789ab";
  auto rounds = [](const uint8_t* block) {
    return uint32_t(block[8]) | uint32_t(block[9]) << 8 | uint32_t(block[10]) << 16 | uint32_t(block[11]) << 24;
  };
  uint8_t shipped[engine::kCryptoBlockSize], few[engine::kCryptoBlockSize];
  std::unique_ptr<engine::FileCipher> c;
  ASSERT_EQ(engine::FileCipher::Create(key, shipped, &c), engine::kOk);
  EXPECT_EQ(rounds(shipped), engine::kKeyDerivationRounds);
  engine::UseKeyDerivationRounds(3);
  ASSERT_EQ(engine::FileCipher::Create(key, few, &c), engine::kOk);
  EXPECT_EQ(rounds(few), 3u);
  std::vector<uint8_t> unit = Counting(40), plain = unit;
  ASSERT_EQ(c->Encrypt(engine::CipherDomain::kRecord, 9, unit.data(), unit.size()), engine::kOk);
  engine::UseKeyDerivationRounds(0);
  uint8_t again[engine::kCryptoBlockSize];
  ASSERT_EQ(engine::FileCipher::Create(key, again, &c), engine::kOk);
  EXPECT_EQ(rounds(again), engine::kKeyDerivationRounds);

  // Derived afresh, not taken from the keys kept for files made here.
  engine::ForgetDerivedKeys();
  const uint64_t derivations = engine::KeyDerivations();
  ASSERT_EQ(engine::FileCipher::Open(key, few, &c), engine::kOk);
  ASSERT_EQ(c->Decrypt(engine::CipherDomain::kRecord, 9, unit.data(), unit.size()), engine::kOk);
  EXPECT_EQ(unit, plain);
  EXPECT_EQ(engine::FileCipher::Open("Key-0123456789aB", few, &c), engine::kErrWrongKey);
  EXPECT_EQ(engine::FileCipher::Open(key, shipped, &c), engine::kOk);
  EXPECT_EQ(engine::KeyDerivations(), derivations + 3);
}

}  // namespace
