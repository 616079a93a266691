// The one text conversion the posix layer keeps beside its window backends,
// which the Windows build does not have yet.
#include "platform/bstr.h"

namespace platform {

std::string AnsiToUtf8(const std::string& ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

}  // namespace platform
