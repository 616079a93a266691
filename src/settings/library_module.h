// Where the task library itself lives: its module file and directory.
//
// Thread safety: any thread; nothing is kept.
#pragma once

#include <string>

// Full path of the module this code is linked into (the task library, or a
// test program); the installation directory override applies.
std::string LibraryModulePath();
// Its directory, ending in the separator; empty when unknown.
std::string LibraryDirectory();
