// Outcome of a compound-index (.cdx) call: a code callers act on and a
// message for people. Damaged files give kCorrupt, never a crash.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace engine::cdx {

enum class Code {
  kOk = 0,
  kIoError,          // the file could not be read
  kWriteError,       // the file could not be written
  kCorrupt,          // a page or header contradicts the format or the file
  kUnsupported,      // a valid xBase index of a kind this engine does not read
  kInvalidArgument,  // a bad tag description, key length or call order
  kOutOfOrder,       // keys given to the writer are not in key order
  kDuplicateKey,     // a key repeats in a unique tag
  kTooLarge,         // the index would pass the format's 4 GiB limit
  kNotFound,         // no such tag
};

// The message sits behind a pointer, so an ok Status (one per key on the
// writer's path) is created, moved and dropped without touching a string.
class Status {
 public:
  Status() = default;
  Status(Code code, std::string message)
      : code_(code), message_(std::make_shared<const std::string>(std::move(message))) {}
  static Status Ok() { return Status(); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }
  // The engine's result code for this outcome (engine/errors.h).
  int engineCode() const;

 private:
  Code code_ = Code::kOk;
  std::shared_ptr<const std::string> message_;
};

inline Status Corrupt(std::string message) { return Status(Code::kCorrupt, std::move(message)); }

}  // namespace engine::cdx
