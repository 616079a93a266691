// Path texts as the suite writes them: either separator, names compared
// without regard to case, wildcard patterns of the platform's directory
// search.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The separator this platform appends where a path needs one: '\\' on
// Windows, as the suite's own programs write paths there.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Both separators become the platform's.
std::string NormalizeSeparators(const std::string& path);

// Appends the platform's separator unless the path is empty or already ends
// in either separator.
std::string WithTrailingSeparator(const std::string& path);

// The text after the last separator.
std::string FileNamePart(const std::string& path);
// The text up to and including the last separator; empty without one.
std::string DirectoryPart(const std::string& path);

// ASCII case folding, as the platform's case-insensitive compares.
std::string ToLowerAscii(std::string s);
std::string ToUpperAscii(std::string s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Directory-search wildcard match without regard to case: '*' any run, '?'
// one character; "*.*" matches every name, "x.*" also matches "x".
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace platform
