// The task library's exports: seven of the task interface every task
// library of the suite offers, three direct entry points. C linkage, plain
// names, the standard-call convention where the platform has one. None lets
// an exception out.
// This header is the library's own (and its host program's): it uses the
// library's C++ records. Other hosts use include/cvdbrx/cvdbrx.h, which
// declares the same exports and records in C (tests/kit compares them).
#pragma once

#include <cstdint>

#include "tasks/task_info.h"

#if defined(_WIN32) && !defined(_WIN64)
#define CVDBRX_CALL __stdcall
#else
#define CVDBRX_CALL
#endif

#if defined(_WIN32)
#define CVDBRX_EXPORT __declspec(dllexport)
#else
#define CVDBRX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
CVDBRX_EXPORT int32_t CVDBRX_CALL GetDllVersion();
CVDBRX_EXPORT int32_t CVDBRX_CALL GetTaskCount();
CVDBRX_EXPORT int32_t CVDBRX_CALL GetTaskInfo(int32_t index, TASKINFO* record);
CVDBRX_EXPORT int32_t CVDBRX_CALL DoTask(int32_t index, TASKRUNINFO* info);
CVDBRX_EXPORT void CVDBRX_CALL DoOptions(int32_t argument, int32_t index);
CVDBRX_EXPORT int32_t CVDBRX_CALL AreThereOptions(int32_t index);
CVDBRX_EXPORT int32_t CVDBRX_CALL IncludeThisTask(int32_t index);
CVDBRX_EXPORT void CVDBRX_CALL ReindexClientra();
CVDBRX_EXPORT void CVDBRX_CALL RepairJournals();
CVDBRX_EXPORT void CVDBRX_CALL CompactJournals();
}

// The exports' types, for a host that resolves them by name.
namespace cvdbrx_exports {
using GetDllVersionFn = int32_t(CVDBRX_CALL*)();
using GetTaskCountFn = int32_t(CVDBRX_CALL*)();
using GetTaskInfoFn = int32_t(CVDBRX_CALL*)(int32_t, TASKINFO*);
using DoTaskFn = int32_t(CVDBRX_CALL*)(int32_t, TASKRUNINFO*);
using DoOptionsFn = void(CVDBRX_CALL*)(int32_t, int32_t);
using AreThereOptionsFn = int32_t(CVDBRX_CALL*)(int32_t);
using IncludeThisTaskFn = int32_t(CVDBRX_CALL*)(int32_t);
using DirectRunFn = void(CVDBRX_CALL*)();

inline constexpr int32_t kDllVersion = 101060;
// Failure results: no exception leaves an export. GetTaskInfo gives kNoTask
// and leaves the record as the host gave it; DoTask gives the task's
// nothing-updated result; GetTaskCount, AreThereOptions and IncludeThisTask
// give 0.
inline constexpr int32_t kNoTask = -1;
inline constexpr int32_t kTaskFailed = 1;
}  // namespace cvdbrx_exports
