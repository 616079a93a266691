// A run that must end as a killed process ends: nothing after the kill
// runs, no destructor, flush or exit handler. On POSIX the run is a forked
// child; Windows has no fork, so there the test program starts itself again
// for the current test alone, with the run's point (what to do and where to
// die) in CVDBRX_KILLED_CHILD, and the test, finding it, does that run
// instead of its own body. Test builds only.
#pragma once

#include <functional>
#include <string>

#include "fault_env.h"  // KillSelf

namespace cvtest {

// In a Windows child, the point its parent gave; nullptr in every other
// process.
const char* KilledChildPoint();

// Runs `body` in a child that must die by KillSelf(); "" when it did, else
// what happened instead. `point` is what a Windows child finds in
// KilledChildPoint() (the body itself runs only in a POSIX child).
std::string RunKilledChild(const std::string& point, const std::function<void()>& body);

// Ends a child whose run never reached its kill: RunKilledChild says so.
[[noreturn]] void EndUnkilledChild();

}  // namespace cvtest
