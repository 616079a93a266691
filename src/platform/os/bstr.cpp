#include "platform/os/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/framework/exceptions.h"

namespace platform {
namespace {

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined map
// to the control characters of the same value, as the system's conversion
// does, so they survive a round trip.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t AnsiCharToUtf16(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return char16_t(b);
}

// The 1252 byte of a UTF-16 unit, or -1 when the code page lacks it.
int Utf16UnitToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// On Windows the strings come from the system's allocator (win32/bstr_win32.cpp),
// because the host frees them with the system's SysFreeString.
#ifndef _WIN32
namespace {
constexpr size_t kPrefix = sizeof(uint32_t);
}  // namespace

BSTR SysAllocStringLen(const char16_t* chars, uint32_t length) {
  // The byte length must fit the 32-bit prefix.
  if (length > (UINT32_MAX - kPrefix - sizeof(char16_t)) / sizeof(char16_t)) return nullptr;
  size_t bytes = size_t(length) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  uint32_t prefix = uint32_t(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* text = reinterpret_cast<char16_t*>(block + kPrefix);
  if (chars) {
    std::memcpy(text, chars, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  text[length] = u'\0';
  return text;
}

BSTR SysAllocString(const char16_t* chars) {
  if (!chars) return nullptr;
  uint32_t n = 0;
  while (chars[n]) ++n;
  return SysAllocStringLen(chars, n);
}

void SysFreeString(BSTR s) {
  if (!s) return;
  std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

uint32_t SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
  return bytes / sizeof(char16_t);
}
#endif  // _WIN32

std::u16string AnsiToUtf16(const std::string& ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (unsigned char b : ansi) out.push_back(AnsiCharToUtf16(b));
  return out;
}

BSTR AnsiToBstr(const std::string& ansi) {
  std::u16string wide = AnsiToUtf16(ansi);
  BSTR s = SysAllocStringLen(wide.data(), uint32_t(wide.size()));
  if (!s) throw MemoryException();
  return s;
}

std::string Utf16ToAnsi(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    // A surrogate pair is one character the code page cannot hold.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      ++i;
      out.push_back('?');
      continue;
    }
    int b = Utf16UnitToAnsi(c);
    out.push_back(b < 0 ? '?' : char(b));
  }
  return out;
}

std::string BstrToAnsi(BSTR s) {
  if (!s) return std::string();
  return Utf16ToAnsi(std::u16string(s, SysStringLen(s)));
}

std::string Utf16ToUtf8(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string BstrToUtf8(BSTR s) {
  if (!s) return std::string();
  return Utf16ToUtf8(std::u16string(s, SysStringLen(s)));
}

// AnsiToUtf8 is defined beside the window backends, which use it most.

}  // namespace platform

#ifndef _WIN32
// The host's free of the strings the task library hands it, by the name the
// suite calls on Windows (oleaut32's there).
extern "C" __attribute__((visibility("default"))) void SysFreeString(char16_t* s) { platform::SysFreeString(s); }
#endif
