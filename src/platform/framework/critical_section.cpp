/*
 * Maps the section onto a recursive mutex outside Windows, and gives a scoped holder that enters
 * its section at most once at a time.
 */
#include "platform/framework/critical_section.h"

namespace platform {

// On Windows the section is the system's (win32/critical_section_win32.cpp).
#ifndef _WIN32
CriticalSection::CriticalSection(uint32_t) {}
CriticalSection::~CriticalSection() = default;

void CriticalSection::Lock() { mutex_.lock(); }
bool CriticalSection::TryLock() { return mutex_.try_lock(); }
void CriticalSection::Unlock() { mutex_.unlock(); }
#endif

SingleLock::SingleLock(CriticalSection* section, bool lockNow) : section_(section) {
  if (lockNow) Lock();
}

SingleLock::~SingleLock() { Unlock(); }

void SingleLock::Lock() {
  // A repeated Lock is ignored, so one Unlock balances it; with a null section locked_ stays
  // false.
  if (locked_ || !section_) return;
  section_->Lock();
  locked_ = true;
}

void SingleLock::Unlock() {
  if (!locked_) return;
  section_->Unlock();
  locked_ = false;
}

}  // namespace platform
