// The profile call's rules over a settings file's text: how this layer
// reads settings files on POSIX (profile.cpp), and on every system how it
// reads one that was read whole first (a file checked before it is used,
// private_file.h).
#include "platform/os/profile.h"

#include <cstring>
#include <string_view>

#include "platform/os/bstr.h"
#include "platform/os/path.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCaseView(std::string_view a, std::string_view b) {
  return EqualsNoCase(std::string(a), std::string(b));
}

std::string UnQuote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// A file that starts with the UTF-16 little-endian byte-order mark is read
// as UTF-16 and turned into the ANSI code page, as the system's profile
// functions read such a file; anything else is taken as it is.
std::string AsAnsiText(const std::string& bytes) {
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE) return bytes;
  std::u16string wide;
  wide.reserve((bytes.size() - 2) / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    wide.push_back(char16_t(uint8_t(bytes[i]) | (uint16_t(uint8_t(bytes[i + 1])) << 8)));
  }
  return Utf16ToAnsi(wide);
}

// The value of key in the first section named section; false when the
// file, the section or the key is missing.
bool FindValue(const std::string& text, std::string_view section, std::string_view key,
               std::string* value) {
  std::string_view all(text);
  if (all.size() >= 3 && std::memcmp(all.data(), "\xEF\xBB\xBF", 3) == 0) all.remove_prefix(3);
  bool seenSection = false, inSection = false;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    line = Trim(line);
    // No comment syntax: a ';' line is a key line whose key starts with ';'.
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (inSection) return false;  // only the first section of the name counts
      size_t close = line.find(']');
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = !seenSection && EqualsNoCaseView(name, section);
      seenSection = seenSection || inSection;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsNoCaseView(Trim(line.substr(0, eq)), key)) continue;
    *value = UnQuote(Trim(line.substr(eq + 1)));
    return true;
  }
  return false;
}

}  // namespace

uint32_t GetProfileStringFromText(const std::string& text, const std::string& section, const std::string& key,
                                  const std::string& defaultValue, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  std::string result;
  if (!FindValue(AsAnsiText(text), std::string_view(Trim(section)), std::string_view(Trim(key)), &result)) {
    std::string_view d(defaultValue);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    result.assign(d);
  }
  // The system gives a C string: whatever follows a NUL (the zeros a power
  // cut leaves at the end of a file) is not part of the value.
  size_t nul = result.find('\0');
  if (nul != std::string::npos) result.resize(nul);
  size_t n = result.size() < size - 1 ? result.size() : size - 1;
  std::memcpy(buffer, result.data(), n);
  buffer[n] = '\0';
  return uint32_t(n);
}

std::string ReadProfileStringFromText(const std::string& text, const std::string& section, const std::string& key,
                                      const std::string& defaultValue, uint32_t bufferSize) {
  std::string buf(bufferSize, '\0');
  uint32_t n = GetProfileStringFromText(text, section, key, defaultValue, buf.data(), bufferSize);
  buf.resize(n);
  return buf;
}

}  // namespace platform
