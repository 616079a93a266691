// The framework's critical section over the system's own, which is
// recursive for its owning thread. SingleLock is shared (../critical_section.cpp).
#include "platform/framework/critical_section.h"

#include "platform/framework/exceptions.h"
#include "platform/os/win32/system_text.h"

namespace platform {
namespace {

static_assert(sizeof(CRITICAL_SECTION) <= 6 * sizeof(void*), "the section fits the header's storage");

CRITICAL_SECTION* Section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

}  // namespace

CriticalSection::CriticalSection(uint32_t spinCount) {
  if (!::InitializeCriticalSectionAndSpinCount(Section(section_), spinCount)) throw MemoryException();
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Section(section_)); }

void CriticalSection::Lock() { ::EnterCriticalSection(Section(section_)); }
bool CriticalSection::TryLock() { return ::TryEnterCriticalSection(Section(section_)) != 0; }
void CriticalSection::Unlock() { ::LeaveCriticalSection(Section(section_)); }

}  // namespace platform
