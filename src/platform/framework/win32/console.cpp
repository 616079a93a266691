/*
 * Gets the Win32 handle behind a stdio stream and derives its width from the visible window, not
 * the scroll-back buffer.
 */
#include "platform/framework/win32/console.h"

#include <io.h>

#include "platform/os/win32/system_text.h"

namespace platform::win32 {

int ConsoleColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 79 give 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform::win32
