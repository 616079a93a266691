// The console's width, for the terminal backend on Windows. Kept apart so
// that the backend does not see the system's headers and their macros.
#pragma once

#include <cstdio>

namespace platform::win32 {

// Columns of the console the stream writes to; 0 when it is no console.
int ConsoleColumns(std::FILE* stream);

}  // namespace platform::win32
