#include "transport/response_file.h"

#include <random>

#include "platform/os/path.h"

namespace cvinetr {

namespace {

std::string RandomSuffix() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 4; ++j) {
      s += kHex[v & 0xf];
      v >>= 4;
    }
  }
  return s;
}

}  // namespace

ResponseFile::~ResponseFile() {
  if (file_) file_->Close();
  if (!path_.empty() && !kept_) platform::DefaultEnv()->RemoveFile(path_);
}

platform::Status ResponseFile::Create(const std::string& directory) {
  if (directory.empty()) {
    return platform::Status::Error(platform::Status::kInvalidArgument, 0, "no temporary directory");
  }
  std::string dir = platform::WithTrailingSeparator(directory);
  platform::Status s;
  // A clash with an existing name only means another try.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string candidate = dir + "cvinetr-" + RandomSuffix() + ".xml";
    s = platform::DefaultEnv()->OpenFile(
        candidate, platform::kOpenWrite | platform::kOpenCreateNew, &file_);
    if (s.ok()) {
      path_ = candidate;
      return s;
    }
    if (s.kind() != platform::Status::kExists) break;
  }
  return s;
}

platform::Status ResponseFile::Append(const char* data, size_t n) {
  if (!file_) return platform::Status::Error(platform::Status::kInvalidArgument, 0, "not open");
  platform::Status s = file_->WriteAt(size_, data, n);
  if (s.ok()) size_ += n;
  return s;
}

platform::Status ResponseFile::Keep() {
  platform::Status s;
  if (file_) {
    s = file_->Close();
    file_.reset();
  }
  if (s.ok()) kept_ = true;
  return s;
}

}  // namespace cvinetr
