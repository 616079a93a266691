// The one POSIX call outside the platform layer that the Windows C run-time
// lacks. Included before every source of the Windows build.
#pragma once

#ifdef _WIN32
#include <stddef.h>

// Zeroes memory in a way the compiler keeps, as on the other systems.
static inline void explicit_bzero(void* p, size_t n) {
  volatile unsigned char* b = (volatile unsigned char*)p;
  while (n--) *b++ = 0;
}
#endif
