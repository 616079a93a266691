// The system's message box on Windows, for a box no host answers itself.
#include "platform/os/win32/system_text.h"

#include "platform/framework/app.h"
#include "platform/framework/message_box.h"
#include "platform/os/bstr.h"

namespace platform {
namespace {

std::wstring Wide(const std::string& ansi) {
  std::u16string w = AnsiToUtf16(ansi);
  return std::wstring(w.begin(), w.end());
}

}  // namespace

bool ShowSystemMessageBox(const std::string& text, MessageBoxButtons buttons, MessageBoxResult* answer) {
  // No owner window: task-modal, so the thread's other windows wait for it.
  UINT type = (buttons == kMbOk ? MB_OK : MB_OKCANCEL) | MB_TASKMODAL;
  int chosen = ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(CurrentModuleState()->moduleName).c_str(), type);
  if (chosen == 0) return false;
  *answer = chosen == IDOK ? kIdOk : kIdCancel;
  return true;
}

}  // namespace platform
