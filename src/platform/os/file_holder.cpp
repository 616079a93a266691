/*
 * Works the name of a file's holder into the reason given for a wait, looking the holder up on
 * each call.
 */
#include "platform/os/file_holder.h"

namespace platform {

std::string ReasonWithHolder(std::string_view reason, const std::string& path) {
  const std::string holder = FileHolder(path);
  std::string out(reason);
  if (holder.empty()) return out;
  static constexpr std::string_view kAnother = "another program";
  const size_t at = out.find(kAnother);
  // Only the first occurrence is replaced.
  if (at != std::string::npos) return out.replace(at, kAnother.size(), holder);
  return out + "; held by " + holder;
}

}  // namespace platform
