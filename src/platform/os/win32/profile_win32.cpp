// Settings files read by the system's own profile-string call. The suite's
// settings are ANSI text and its programs read them with the ANSI call:
// values come back in the system's ANSI code page, as the suite's own
// programs see them, and the file layer takes narrow names in the same
// code page, so a directory a value names is the one the system opens.
#include "platform/os/profile.h"

#include <vector>

#include "platform/os/path.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

// UTF-16 to the ANSI code page, as the ANSI call gives its texts.
std::string ToAnsi(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// ANSI code page text (the caller's default value, as the ANSI call takes it) to UTF-16.
std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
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
  // or every key of one. Section and key names are narrow text (ANSI) too.
  std::vector<wchar_t> wide(size);
  DWORD n = ::GetPrivateProfileStringW(win32::Widen(section).c_str(), win32::Widen(key).c_str(),
                                       FromAnsi(defaultValue).c_str(), wide.data(), size,
                                       win32::Widen(file).c_str());
  // The value in ANSI, cut to the caller's buffer as the ANSI call cuts it.
  std::string value = ToAnsi(std::wstring(wide.data(), n));
  if (value.size() > size - 1) value.resize(size - 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = '\0';
  return uint32_t(value.size());
}

}  // namespace platform
