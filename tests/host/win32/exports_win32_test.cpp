// The task library as the suite's scheduler sees it on 32-bit Windows:
// loaded with LoadLibrary, its exports resolved by ordinal, each carrying
// its name, the standard call's argument bytes removed by the callee, and
// TASKINFO's texts real BSTRs that the system's SysFreeString frees.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tasks/task_info.h"

#undef GetTaskInfo

namespace {

// The record layouts the host was built with.
static_assert(sizeof(void*) == 4, "the task library is a 32-bit module");
static_assert(sizeof(TASKINFO) == 60, "TASKINFO is fifteen 32-bit fields");
static_assert(offsetof(TASKINFO, Description) == 0 && offsetof(TASKINFO, Title) == 4 &&
              offsetof(TASKINFO, DayToRun) == 8 && offsetof(TASKINFO, NextRun) == 12 &&
              offsetof(TASKINFO, DefaultDayToRun) == 16 && offsetof(TASKINFO, LastRun) == 20 &&
              offsetof(TASKINFO, HostText) == 24 && offsetof(TASKINFO, TaskKey) == 28 &&
              offsetof(TASKINFO, DoUpdate) == 32 && offsetof(TASKINFO, HostValue1) == 36 &&
              offsetof(TASKINFO, HostValue2) == 40 && offsetof(TASKINFO, HostValue3) == 44 &&
              offsetof(TASKINFO, Status) == 48 && offsetof(TASKINFO, HostNumber) == 52 &&
              offsetof(TASKINFO, HostValue4) == 56,
              "TASKINFO's fields at the host's offsets");
static_assert(sizeof(TASKRUNINFO) == 32 && offsetof(TASKRUNINFO, engineContext) == 4 &&
                  offsetof(TASKRUNINFO, resetUsersAlways) == 28,
              "TASKRUNINFO as the host lays it out");

}  // namespace

// Calls fn as a caller that leaves the clean-up to the callee, with up to two
// 32-bit arguments, and gives the bytes the callee took off the stack.
extern "C" uint32_t cvtest_bytes_removed(void* fn, uint32_t a, uint32_t b, uint32_t count);
asm(".text\n"
    ".globl _cvtest_bytes_removed\n"
    "_cvtest_bytes_removed:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %ebx\n"
    "  movl %esp, %esi\n"
    "  movl 20(%ebp), %ecx\n"
    "  cmpl $2, %ecx\n"
    "  jb 1f\n"
    "  pushl 16(%ebp)\n"
    "1:\n"
    "  cmpl $1, %ecx\n"
    "  jb 2f\n"
    "  pushl 12(%ebp)\n"
    "2:\n"
    "  movl %esp, %ebx\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %eax\n"
    "  subl %ebx, %eax\n"
    "  movl %esi, %esp\n"
    "  popl %ebx\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

struct Export {
  const char* name;
  WORD ordinal;
};
constexpr Export kExports[] = {
    {"GetDllVersion", 1},   {"GetTaskCount", 2},    {"GetTaskInfo", 3},     {"DoTask", 4},
    {"DoOptions", 5},       {"AreThereOptions", 6}, {"IncludeThisTask", 7}, {"ReindexClientra", 8},
    {"RepairJournals", 9},  {"CompactJournals", 10},
};

class TaskLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = ::LoadLibraryW(L"cvdbrx.dll");
    ASSERT_NE(lib_, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  }
  void TearDown() override {
    if (lib_) ::FreeLibrary(lib_);
  }
  void* ByOrdinal(WORD ordinal) {
    return reinterpret_cast<void*>(::GetProcAddress(lib_, MAKEINTRESOURCEA(ordinal)));
  }
  HMODULE lib_ = nullptr;
};

TEST_F(TaskLibrary, EachOrdinalCarriesItsName) {
  for (const Export& e : kExports) {
    void* byOrdinal = ByOrdinal(e.ordinal);
    ASSERT_NE(byOrdinal, nullptr) << e.name;
    EXPECT_EQ(byOrdinal, reinterpret_cast<void*>(::GetProcAddress(lib_, e.name))) << e.name;
  }
  EXPECT_EQ(ByOrdinal(11), nullptr);
  EXPECT_EQ(::GetProcAddress(lib_, "GetDllVersion@0"), nullptr);  // undecorated only
  EXPECT_EQ(::GetProcAddress(lib_, "_GetDllVersion@0"), nullptr);
}

// The calls that return without side effects, made as a caller that pushes
// the arguments and leaves their removal to the callee.
TEST_F(TaskLibrary, CalleesRemoveTheirArguments) {
  TASKINFO info{};
  struct Case {
    WORD ordinal;
    uint32_t a, b, count, bytes;
  } cases[] = {
      {1, 0, 0, 0, 0},                                        // GetDllVersion
      {2, 0, 0, 0, 0},                                        // GetTaskCount
      {3, 0, uint32_t(reinterpret_cast<uintptr_t>(&info)), 2, 8},  // GetTaskInfo(0, &info)
      {5, 0, 0, 2, 8},                                        // DoOptions
      {6, 0, 0, 1, 4},                                        // AreThereOptions(0)
      {7, 0, 0, 1, 4},                                        // IncludeThisTask(0)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvtest_bytes_removed(ByOrdinal(c.ordinal), c.a, c.b, c.count), c.bytes) << "ordinal " << c.ordinal;
  }
  for (platform::BSTR* s : {&info.Description, &info.Title, &info.DayToRun, &info.NextRun, &info.DefaultDayToRun,
                  &info.LastRun, &info.HostText, &info.TaskKey}) {
    ::SysFreeString(reinterpret_cast<::BSTR>(*s));
  }
}

TEST_F(TaskLibrary, VersionCountAndRealBstrs) {
  using GetDllVersionFn = int32_t(__stdcall*)();
  using GetTaskCountFn = int32_t(__stdcall*)();
  using GetTaskInfoFn = int32_t(__stdcall*)(int32_t, TASKINFO*);
  EXPECT_EQ(reinterpret_cast<GetDllVersionFn>(ByOrdinal(1))(), 101060);
  EXPECT_EQ(reinterpret_cast<GetTaskCountFn>(ByOrdinal(2))(), 1);

  TASKINFO info{};
  reinterpret_cast<GetTaskInfoFn>(ByOrdinal(3))(0, &info);
  ASSERT_NE(info.Title, nullptr);
  ASSERT_NE(info.Description, nullptr);
  for (platform::BSTR s : {info.Title, info.Description}) {
    ::BSTR b = reinterpret_cast<::BSTR>(s);
    // The length prefix is the system's, and says what the characters say.
    EXPECT_EQ(::SysStringLen(b), std::wcslen(b));
    EXPECT_GT(::SysStringLen(b), 0u);
  }
  for (platform::BSTR* s : {&info.Description, &info.Title, &info.DayToRun, &info.NextRun, &info.DefaultDayToRun,
                            &info.LastRun, &info.HostText, &info.TaskKey}) {
    ::SysFreeString(reinterpret_cast<::BSTR>(*s));
  }
}

}  // namespace
