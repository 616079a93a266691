// The crash Env of a test copy of the host program (see crash_installer.cpp
// for the variables that set it up).
#pragma once

#include "fault_env.h"

namespace cvtest {

// The crash Env the environment installed at start-up, or nullptr.
FaultEnv* ProcessCrashEnv();

}  // namespace cvtest
