// The process-wide lock that serialises journal appends within the process;
// between processes the exclusive open does that.
#pragma once

#include "platform/framework/critical_section.h"

extern platform::CriticalSection journalLock;
