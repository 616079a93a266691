#include "journal/journal_lock.h"

// Created when the library is loaded, before the load hook makes the
// application object and calls InitInstance; destroyed when it is unloaded,
// after ExitInstance and the application object. Objects with an init
// priority are constructed before every other static object of the library
// (the load hook included) and so destroyed after all of them.
platform::CriticalSection journalLock __attribute__((init_priority(101)))(0);
