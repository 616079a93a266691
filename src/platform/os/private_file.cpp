#include "platform/os/private_file.h"

#include <algorithm>
#include <memory>

namespace platform {

Status ReadPrivateFile(const std::string& path, std::string* text) {
  text->clear();
  if (path.empty()) return Status::Error(Status::kNotFound, 0, "no file named");
  std::unique_ptr<File> f;
  Status s = DefaultEnv()->OpenFile(path, kOpenRead, &f);
  if (!s.ok()) return s;
  s = CheckOwnerOnlyWrites(f.get());
  uint64_t size = 0;
  if (s.ok()) s = f->Size(&size);
  if (s.ok()) {
    text->resize(size_t(size));
    s = f->ReadExact(0, text->data(), text->size());
  }
  f->Close();
  if (!s.ok()) {
    std::fill(text->begin(), text->end(), '\0');
    text->clear();
  }
  return s;
}

}  // namespace platform
