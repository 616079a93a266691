/*
 * Converts text between the ANSI code page and UTF-16, and turns Win32 error codes into messages
 * and Status values. Each conversion asks the system twice, first without a buffer to learn the
 * length, then to fill a string of that size. FromWin32 takes its message from ErrorText, which
 * passes the system's wide text through Narrow. Nothing is kept between calls.
 */
#include "platform/os/win32/system_text.h"

namespace platform::win32 {

std::wstring Widen(const std::string& text) {
  // The system call rejects a length of 0, so empty text is answered before it.
  if (text.empty()) return std::wstring();
  // The length is given explicitly, so n counts no terminator and embedded nulls are converted
  // too.
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, size_t n) {
  if (n == 0) return std::string();
  int m = ::WideCharToMultiByte(CP_ACP, 0, text, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(m > 0 ? m : 0), '\0');
  if (m > 0) ::WideCharToMultiByte(CP_ACP, 0, text, int(n), out.data(), m, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

bool NarrowExactly(const std::wstring& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  BOOL lost = FALSE;
  int m = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), nullptr, 0, nullptr,
                                &lost);
  // Without best-fit matches, a character lacking a form sets lost in the sizing call already, so
  // *out is still empty on this return.
  if (m <= 0 || lost) return false;
  out->resize(size_t(m));
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), out->data(), m, nullptr,
                        &lost);
  return !lost;
}

std::string ErrorText(DWORD err) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer and stores its address in buf, hence the cast and the
  // LocalFree below. Inserts are ignored because no arguments are passed for them.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? Narrow(buf, n) : std::string();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "system error " + std::to_string(err) : text;
}

Status FromWin32(DWORD err, const std::string& path) {
  Status::Kind kind = Status::kIoError;
  // A code not listed stays kIoError; the code itself goes into the Status either way.
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      kind = Status::kNotFound;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = Status::kExists;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
      kind = Status::kAccessDenied;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      kind = Status::kSharingViolation;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      kind = Status::kNoSpace;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
      kind = Status::kInvalidArgument;
      break;
    default:
      break;
  }
  return Status::Error(kind, int(err), path + ": " + ErrorText(err));
}

}  // namespace platform::win32
