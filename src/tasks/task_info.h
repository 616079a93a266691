// The records exchanged with the host scheduler. Declared with the host's
// field types in the host's order; on a 32-bit build TASKINFO is exactly 60
// bytes and TASKRUNINFO has its two fields at offsets 4 and 28.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/bstr.h"

struct ENGINE4;

struct TASKINFO {
  platform::BSTR Description;
  platform::BSTR Title;
  platform::BSTR DayToRun;
  platform::BSTR NextRun;
  platform::BSTR DefaultDayToRun;
  platform::BSTR LastRun;
  platform::BSTR HostText;
  platform::BSTR TaskKey;
  int32_t DoUpdate;
  int32_t HostValue1;
  int32_t HostValue2;
  int32_t HostValue3;
  int32_t Status;
  int32_t HostNumber;
  int32_t HostValue4;
};

// Only engineContext and resetUsersAlways belong to this library; the other
// fields are the host's.
struct TASKRUNINFO {
  int32_t hostField0;
  ENGINE4* engineContext;
  int32_t hostField2;
  int32_t hostField3;
  int32_t hostField4;
  int32_t hostField5;
  int32_t hostField6;
  int32_t resetUsersAlways;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TASKINFO) == 60, "TASKINFO is fifteen 32-bit fields");
static_assert(offsetof(TASKRUNINFO, engineContext) == 4, "engineContext at offset 4");
static_assert(offsetof(TASKRUNINFO, resetUsersAlways) == 28, "resetUsersAlways at offset 28");
#endif
