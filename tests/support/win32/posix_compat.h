// The few POSIX calls the shared test sources use, over the Windows C
// run-time. Included before every test source of the Windows build only.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Replaces the trailing "XXXXXX" and creates the directory; retries on a
// name already taken.
inline char* mkdtemp(char* tmpl) {
  static unsigned counter = 0;
  size_t n = strlen(tmpl);
  if (n < 6 || strcmp(tmpl + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned value = (unsigned(_getpid()) * 2654435761u) ^ (++counter * 40503u) ^ unsigned(rand());
    char digits[8];
    snprintf(digits, sizeof digits, "%06x", value & 0xFFFFFFu);
    memcpy(tmpl + n - 6, digits, 6);
    if (_mkdir(tmpl) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
