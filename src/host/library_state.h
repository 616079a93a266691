// The task library's module state: its application object and its string
// table, switched to by every export.
#pragma once

#include "platform/framework/app.h"

platform::ModuleState* LibraryModuleState();
