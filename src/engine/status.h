// Outcome of an engine call: one of the codes of engine/errors.h and a
// message for people. Failures of the file system keep the Env's message
// (the path and the system's reason) and its errno. The C interface turns a
// Status into the context's errorCode and error4message.
//
// Thread safety: a Status is a value; any thread.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "engine/errors.h"
#include "platform/os/env.h"

namespace engine {

class Status {
 public:
  Status() = default;
  // A code alone; its message is the code's text. Explicit, and no int
  // comes back out of a Status: whoever holds one keeps its message.
  explicit Status(int code) : code_(code) {}
  Status(int code, std::string detail);
  static Status Ok() { return Status(); }
  // A file-system failure seen as `code`: keeps the Env's path, reason and errno.
  static Status FromEnv(int code, const platform::Status& env);

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  // The code's text, then what the failure was about.
  std::string message() const;
  const std::string& detail() const;

  // Compared with a code (`rc == engine::kOk`, `rc != kErrRecNo`) without
  // becoming one.
  friend bool operator==(const Status& s, int code) { return s.code_ == code; }

 private:
  int code_ = kOk;
  // Behind a pointer: an ok Status, the common case, carries no string.
  std::shared_ptr<const std::string> detail_;
};

// The code and the message, for test output and logs.
std::ostream& operator<<(std::ostream& os, const Status& s);

}  // namespace engine
