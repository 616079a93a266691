// The process-wide lock that serialises journal appends within the process;
// between processes the exclusive open does that.
//
// Thread safety: any thread may take it (a recursive critical section).
// Ownership: a process-wide object, constructed before the library's other
// statics and destroyed after them.
#pragma once

#include "platform/framework/critical_section.h"

extern platform::CriticalSection journalLock;
