// An index file as the CDX code sees it: plain, or encrypted page by page
// behind a crypto page, the offsets and sizes it shows those of the plain
// content either way. The index's own layer between its pages and the disk,
// as RecordFile is a table's (record_file.h). An index file is used by one
// thread at a time (its cipher keeps state between calls); whoever opens it
// owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/crypto.h"
#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

// A file whose first 512 bytes hold the crypto block and whose content after
// it is encrypted page by page (512 bytes, tweak = logical offset / 512).
// Offsets and sizes seen through it are those of the plain content.
inline constexpr uint64_t kCryptoPageSize = 512;

class EncryptedPageFile : public platform::File {
 public:
  EncryptedPageFile(std::unique_ptr<platform::File> base, std::unique_ptr<FileCipher> cipher);
  platform::Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override;
  platform::Status WriteAt(uint64_t offset, const void* buf, size_t n) override;
  platform::Status Size(uint64_t* size) override;
  platform::Status Truncate(uint64_t size) override;
  platform::Status Sync() override { return base_->Sync(); }
  void WriteBehind() override { base_->WriteBehind(); }
  platform::Status Close() override { return base_->Close(); }
  const std::string& path() const override { return base_->path(); }
  platform::File* Base() override { return base_->Base(); }

 private:
  std::unique_ptr<platform::File> base_;
  std::unique_ptr<FileCipher> cipher_;
};

// Opens `path` as an index file: plain, or encrypted when it starts with a
// crypto page. `key` empty means none configured. Codes as FileCipher::Open.
Status OpenIndexFile(const std::string& path, unsigned flags, const std::string& key,
                     std::unique_ptr<platform::File>* out, bool* encrypted);
// Makes the new, empty file `base` an index file: encrypted when `encrypt`
// (then `key` must be valid), else plain.
Status StartIndexFile(std::unique_ptr<platform::File> base, bool encrypt, const std::string& key,
                      std::unique_ptr<platform::File>* out);

}  // namespace engine
