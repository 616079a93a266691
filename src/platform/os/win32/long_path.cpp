#include "platform/os/win32/long_path.h"

#include <windows.h>

namespace platform::win32 {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDrivePath(const std::wstring& p) {
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
         IsSeparator(p[2]);
}

// \\?\ and \\.\: the caller's own device form, taken as it is.
bool IsDevicePath(const std::wstring& p) {
  return p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == L'?' || p[2] == L'.') &&
         IsSeparator(p[3]);
}

bool IsUncPath(const std::wstring& p) { return p.size() >= 3 && IsSeparator(p[0]) && IsSeparator(p[1]); }

std::wstring FullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  return out;
}

}  // namespace

std::wstring LongPathForm(const std::wstring& full) {
  if (full.size() < kShortPathLimit || IsDevicePath(full)) return full;
  // The long form is taken literally: '\' only.
  if (IsDrivePath(full)) return L"\\\\?\\" + full;
  if (IsUncPath(full)) return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

std::wstring FileCallPath(const std::wstring& path) {
  if (IsDevicePath(path)) return path;
  const bool full = IsDrivePath(path) || IsUncPath(path);
  if (full && path.size() < kShortPathLimit) return path;
  // The full-path call resolves '.', '..' and '/' as the file calls would,
  // and takes long paths.
  std::wstring resolved = FullPath(path);
  if (resolved.size() < kShortPathLimit) return path;
  return LongPathForm(resolved);
}

}  // namespace platform::win32
