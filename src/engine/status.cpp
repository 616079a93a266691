/*
 * Carries an engine result as a code plus optional detail text, where a null pointer stands for no
 * detail, so message and the stream output add text only when there is some.
 */
#include "engine/status.h"

#include <ostream>

namespace engine {

Status::Status(int code, std::string detail)
    : code_(code), detail_(detail.empty() ? nullptr : std::make_shared<const std::string>(std::move(detail))) {}

Status Status::FromEnv(int code, const platform::Status& env) {
  std::string detail = env.ToString();
  if (env.sysError() != 0) detail += " (errno " + std::to_string(env.sysError()) + ")";
  return Status(code, std::move(detail));
}

const std::string& Status::detail() const {
  // Shared and static, since the returned reference must outlive the call.
  static const std::string kNone;
  return detail_ ? *detail_ : kNone;
}

std::string Status::message() const {
  std::string m = CodeText(code_);
  if (detail_) m += ": " + *detail_;
  return m;
}

std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << s.code() << " (" << s.message() << ")";
}

}  // namespace engine
