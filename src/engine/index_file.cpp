/*
 * Presents an index file as plain content whether or not it is encrypted on disk. OpenIndexFile
 * probes the start of an existing file and StartIndexFile prepares a new one; both hand back
 * either the bare file or one wrapped in EncryptedPageFile. The wrapper shifts each offset past
 * the crypto page and widens each read or write to whole 512-byte pages, because the cipher works
 * on a page at a time. Pages are numbered by plain offset in both directions, so a page decrypts
 * under the number it was encrypted with.
 */
#include "engine/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/errors.h"

namespace engine {

// ---- EncryptedPageFile

EncryptedPageFile::EncryptedPageFile(std::unique_ptr<platform::File> base, std::unique_ptr<FileCipher> cipher)
    : base_(std::move(base)), cipher_(std::move(cipher)) {}

platform::Status EncryptedPageFile::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (n == 0) return platform::Status::Ok();
  // For offset 700 and n 400, first is 512 and last is 1536: pages 1 and 2 are read from base
  // offset 1024, and skip becomes 188.
  uint64_t first = offset / kCryptoPageSize * kCryptoPageSize;
  uint64_t end = offset + n;
  uint64_t last = (end + kCryptoPageSize - 1) / kCryptoPageSize * kCryptoPageSize;
  std::vector<uint8_t> pages(size_t(last - first));
  size_t read = 0;
  platform::Status s = base_->ReadAt(first + kCryptoPageSize, pages.data(), pages.size(), &read);
  if (!s.ok()) return s;
  size_t whole = read / kCryptoPageSize * kCryptoPageSize;  // a torn last page is not data
  for (size_t p = 0; p < whole; p += kCryptoPageSize) {
    if (cipher_->Decrypt(CipherDomain::kIndexPage, (first + p) / kCryptoPageSize, pages.data() + p, kCryptoPageSize) != kOk)
      return platform::Status::Error(platform::Status::kIoError, 0, "page decryption failed: " + path());
  }
  // Reading past the end is not an error: *got comes back short, or 0. If only one whole page came
  // back in the example above, *got is 512 - 188 = 324.
  size_t skip = size_t(offset - first);
  if (whole > skip) {
    *got = std::min(n, whole - skip);
    std::memcpy(buf, pages.data() + skip, *got);
  }
  return platform::Status::Ok();
}

platform::Status EncryptedPageFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (n == 0) return platform::Status::Ok();
  uint64_t first = offset / kCryptoPageSize * kCryptoPageSize;
  uint64_t end = offset + n;
  uint64_t last = (end + kCryptoPageSize - 1) / kCryptoPageSize * kCryptoPageSize;
  std::vector<uint8_t> pages(size_t(last - first), 0);
  // An aligned write replaces every byte of its pages, so their old content need not be read.
  bool aligned = offset == first && end == last;
  if (!aligned) {  // read, change, write back the pages it touches
    size_t got = 0;
    // Near or past the end this read comes back short, and the rest of the buffer keeps its zeros,
    // which pad the last page.
    platform::Status s = ReadAt(first, pages.data(), pages.size(), &got);
    if (!s.ok()) return s;
  }
  std::memcpy(pages.data() + (offset - first), buf, n);
  // Encryption happens in the private buffer and finishes before the single base write, so a
  // cipher failure leaves the file untouched.
  for (size_t p = 0; p < pages.size(); p += kCryptoPageSize) {
    if (cipher_->Encrypt(CipherDomain::kIndexPage, (first + p) / kCryptoPageSize, pages.data() + p, kCryptoPageSize) != kOk)
      return platform::Status::Error(platform::Status::kIoError, 0, "page encryption failed: " + path());
  }
  return base_->WriteAt(first + kCryptoPageSize, pages.data(), pages.size());
}

// Counts whole pages only, so a 10-byte write to an empty file gives a size of 512, and a base of
// 1300 bytes also shows 512.
platform::Status EncryptedPageFile::Size(uint64_t* size) {
  uint64_t s = 0;
  platform::Status st = base_->Size(&s);
  if (!st.ok()) return st;
  *size = s > kCryptoPageSize ? (s - kCryptoPageSize) / kCryptoPageSize * kCryptoPageSize : 0;
  return platform::Status::Ok();
}

platform::Status EncryptedPageFile::Truncate(uint64_t size) {
  // Rounds up so that the page holding the new end survives whole: 600 keeps 1024 bytes of
  // content, 1536 in the base. Size 0 still keeps the crypto page.
  uint64_t whole = (size + kCryptoPageSize - 1) / kCryptoPageSize * kCryptoPageSize;
  return base_->Truncate(whole + kCryptoPageSize);
}

// ---- index files

Status OpenIndexFile(const std::string& path, unsigned flags, const std::string& key,
                     std::unique_ptr<platform::File>* out, bool* encrypted) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, flags, &f);
  if (!s.ok()) {
    if (s.kind() == platform::Status::kSharingViolation) return Status::FromEnv(kErrLocked, s);
    return Status::FromEnv(s.kind() == platform::Status::kNotFound ? kErrNoIndex : kErrOpen, s);
  }
  uint8_t block[kCryptoBlockSize] = {0};
  size_t got = 0;
  // A file shorter than the block, an empty one included, counts as plain and is not an error
  // here.
  s = f->ReadAt(0, block, sizeof block, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  *encrypted = got == sizeof block && FileCipher::LooksLikeBlock(block);
  if (!*encrypted) {
    *out = std::move(f);
    return Status::Ok();
  }
  std::unique_ptr<FileCipher> cipher;
  int rc = FileCipher::Open(key, block, &cipher);
  // On this failure *encrypted is already true while *out is untouched, and the opened file is
  // released on return.
  if (rc != kOk) return Status(rc, path);
  *out = std::make_unique<EncryptedPageFile>(std::move(f), std::move(cipher));
  return Status::Ok();
}

Status StartIndexFile(std::unique_ptr<platform::File> base, bool encrypt, const std::string& key,
                      std::unique_ptr<platform::File>* out) {
  if (!encrypt) {
    *out = std::move(base);
    return Status::Ok();
  }
  std::unique_ptr<FileCipher> cipher;
  uint8_t page[kCryptoPageSize] = {0};
  int rc = FileCipher::Create(key, page, &cipher);
  if (rc != kOk) return Status(rc, base->path());
  // Written through the base because the wrapper's offset 0 already lies beyond the crypto page.
  platform::Status s = base->WriteAt(0, page, sizeof page);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  *out = std::make_unique<EncryptedPageFile>(std::move(base), std::move(cipher));
  return Status::Ok();
}

}  // namespace engine
