// Test programs on Windows start the host program and its test copies as
// child processes with their output in a file. Not thread-safe: one test
// thread at a time.
#pragma once

#include <windows.h>

#include <string>

namespace cvtest {

// The directory of the running test program, with its trailing separator:
// the build's bin/, where the programs under test are.
std::wstring ProgramDirectory();

// UTF-8 text as the system's UTF-16.
std::wstring Utf16(const std::string& utf8);

// Starts a command line with standard output and error going to `log` and
// no standard input; a process of zeros when it cannot start. The caller
// owns both handles (FinishChild closes them).
PROCESS_INFORMATION StartChild(std::wstring commandLine, const std::wstring& log);

// Waits for the child to end, dispatching this thread's messages meanwhile
// when `pumpMessages` (so the test's own windows keep answering), closes
// its handles and gives its exit code.
DWORD FinishChild(PROCESS_INFORMATION* child, bool pumpMessages = false);

// Both of the above; DWORD(-1) when the child cannot start.
DWORD RunChild(const std::wstring& commandLine, const std::wstring& log, bool pumpMessages = false);

}  // namespace cvtest
