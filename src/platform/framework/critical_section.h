// The framework's critical section and its scoped lock. Like the system's,
// the section is recursive: the thread that holds it may enter it again.
//
// Thread safety: any thread may enter and leave a section; a SingleLock is
// used by the thread that made it. Ownership: a SingleLock does not own its
// section, which must outlive it.
#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  // The spin count is accepted for the system's signature; the lock does
  // not spin. Throws MemoryException when the section cannot be made.
  explicit CriticalSection(uint32_t spinCount = 0);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();

 private:
#ifdef _WIN32
  // The system's CRITICAL_SECTION (win32/critical_section_win32.cpp), opaque
  // here so that callers do not see the system's headers.
  alignas(void*) unsigned char section_[6 * sizeof(void*)];
#else
  std::recursive_mutex mutex_;
#endif
};

// Holds a section for its lifetime (or from Lock to Unlock).
class SingleLock {
 public:
  explicit SingleLock(CriticalSection* section, bool lockNow = false);
  ~SingleLock();
  SingleLock(const SingleLock&) = delete;
  SingleLock& operator=(const SingleLock&) = delete;

  void Lock();
  void Unlock();
  bool IsLocked() const { return locked_; }

 private:
  CriticalSection* section_;
  bool locked_ = false;
};

}  // namespace platform
