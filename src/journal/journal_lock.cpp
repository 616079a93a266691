#include "journal/journal_lock.h"

// Created when the library is loaded, destroyed when it is unloaded.
platform::CriticalSection journalLock(0);
