// Settings files read by the system's own profile-string call. The suite's
// settings are ANSI text and its programs read them with the ANSI call, so
// this does too: values come back in the system's ANSI code page, as the
// suite's own programs see them.
#include "platform/os/profile.h"

#include <vector>

#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

// UTF-8 (this layer's names) to the ANSI code page of the system's call.
std::string ToAnsi(const std::string& text) {
  std::wstring w = win32::Widen(text);
  if (w.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// The system's Windows directory, where the call looks for a bare name.
std::string ProfileDirectory() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? win32::Narrow(buf, n) : std::string();
}

uint32_t GetPrivateProfileString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, char* buffer, uint32_t size,
                                 const std::string& file) {
  if (!buffer || size == 0) return 0;
  // An empty name would make the call read win.ini; the layer's contract is
  // that a missing file gives the default.
  if (file.empty()) {
    std::string d = defaultValue;
    while (!d.empty() && d.back() == ' ') d.pop_back();
    size_t n = d.size() < size - 1 ? d.size() : size - 1;
    d.copy(buffer, n);
    buffer[n] = '\0';
    return uint32_t(n);
  }
  // Empty names are names here, never the call's requests for every section
  // or every key of one.
  std::string s = ToAnsi(section), k = ToAnsi(key);
  return ::GetPrivateProfileStringA(s.c_str(), k.c_str(), defaultValue.c_str(), buffer, size,
                                    ToAnsi(file).c_str());
}

}  // namespace platform
