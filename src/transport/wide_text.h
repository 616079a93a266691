// Wide strings of the interface to the bytes that go on the wire.
#pragma once

#include <string>

#include "platform/os/bstr.h"

namespace cvinetr {

// UTF-8, as XML without a declaration is read; an unpaired surrogate
// becomes U+FFFD.
std::string BstrToUtf8(platform::BSTR s);

}  // namespace cvinetr
