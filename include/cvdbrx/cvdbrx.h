/* cvdbrx.h: what a host program needs to load the CVDBRX task library,
 * call its ten exports, hand it an engine context and free what it returns.
 * C89; includes nothing of the library's own. docs/embedding.md says how.
 *
 * Modules:      Linux                  Windows (32-bit)
 *   exports     libcvdbrx.so           cvdbrx.dll   (__stdcall, plain names, ordinals 1-10)
 *   engine      libcvengine.so         cvengine.dll (__cdecl)
 *   strings     libcvplatform.so       oleaut32.dll (the system's SysFreeString)
 *
 * Who frees what: every text of a TASKINFO that GetTaskInfo filled belongs
 * to the host, which frees each with SysFreeString (a null one too). The
 * host owns its TASKINFO, TASKRUNINFO and ENGINE4 records; the library
 * keeps no pointer into them after a call returns. No export lets a C++
 * exception out: each gives its failure result instead (below). */
#ifndef CVDBRX_CVDBRX_H
#define CVDBRX_CVDBRX_H

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The calling conventions: the exports use the standard call on 32-bit
 * Windows (the suite's scheduler declares them so), the engine's calls
 * the C one. */
#if defined(_WIN32) && !defined(_WIN64)
#define CVDBRX_CALL __stdcall
#else
#define CVDBRX_CALL
#endif
#ifdef _WIN32
#define CVDBRX_ENGINE_CALL __cdecl
#define CVDBRX_IMPORT __declspec(dllimport)
#else
#define CVDBRX_ENGINE_CALL
#define CVDBRX_IMPORT
#endif

/* The library's version, as GetDllVersion gives it. */
#define CVDBRX_DLL_VERSION 101060L
/* Failure results: GetTaskInfo gives CVDBRX_NO_TASK and leaves the record
 * as it was; DoTask gives CVDBRX_TASK_FAILED (nothing updated);
 * GetTaskCount, AreThereOptions and IncludeThisTask give 0. */
#define CVDBRX_NO_TASK (-1)
#define CVDBRX_TASK_FAILED 1

/* A 32-bit signed integer: int on every system the library is built for. */
typedef int CVDBRX_INT32;

/* Length-prefixed UTF-16 strings (a 32-bit byte count before the first
 * character, NUL-terminated): BSTR on Windows. */
#ifdef _WIN32
typedef BSTR CVDBRX_BSTR;
#elif defined(__cplusplus) && __cplusplus >= 201103L
typedef char16_t* CVDBRX_BSTR;
#else
typedef unsigned short* CVDBRX_BSTR;
#endif

/* Frees a string the library returned; null is allowed. On Windows this is
 * the system's own (oleaut32, declared by <oleauto.h>). */
#ifndef _WIN32
void SysFreeString(CVDBRX_BSTR text);
#endif

/* The task record GetTaskInfo fills: the texts and numbers the host shows
 * and schedules by. On 32-bit Windows it is exactly 60 bytes. */
typedef struct TASKINFO {
  CVDBRX_BSTR Description;
  CVDBRX_BSTR Title;
  CVDBRX_BSTR DayToRun;
  CVDBRX_BSTR NextRun;
  CVDBRX_BSTR DefaultDayToRun;
  CVDBRX_BSTR LastRun;
  CVDBRX_BSTR HostText;
  CVDBRX_BSTR TaskKey;
  CVDBRX_INT32 DoUpdate;
  CVDBRX_INT32 HostValue1;
  CVDBRX_INT32 HostValue2;
  CVDBRX_INT32 HostValue3;
  CVDBRX_INT32 Status;
  CVDBRX_INT32 HostNumber;
  CVDBRX_INT32 HostValue4;
} TASKINFO;

struct ENGINE4;

/* The run record DoTask reads: the host's engine context (none: no table
 * is worked on and the result is 1) and whether the network users file is
 * reset whatever the run found. The other fields are the host's own; the
 * library neither reads nor writes them. On 32-bit Windows the two fields
 * lie at offsets 4 and 28. */
typedef struct TASKRUNINFO {
  CVDBRX_INT32 hostField0;
  struct ENGINE4* engineContext;
  CVDBRX_INT32 hostField2;
  CVDBRX_INT32 hostField3;
  CVDBRX_INT32 hostField4;
  CVDBRX_INT32 hostField5;
  CVDBRX_INT32 hostField6;
  CVDBRX_INT32 resetUsersAlways;
} TASKRUNINFO;

/* The ten exports, for a host that links the library. Task index 0 is the
 * Clientra Tune-up; DoTask's result is 0 when at least one table was
 * updated, else 1. */
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL GetDllVersion(void);
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL GetTaskCount(void);
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL GetTaskInfo(CVDBRX_INT32 index, TASKINFO* record);
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL DoTask(CVDBRX_INT32 index, TASKRUNINFO* info);
CVDBRX_IMPORT void CVDBRX_CALL DoOptions(CVDBRX_INT32 argument, CVDBRX_INT32 index);
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL AreThereOptions(CVDBRX_INT32 index);
CVDBRX_IMPORT CVDBRX_INT32 CVDBRX_CALL IncludeThisTask(CVDBRX_INT32 index);
CVDBRX_IMPORT void CVDBRX_CALL ReindexClientra(void);
CVDBRX_IMPORT void CVDBRX_CALL RepairJournals(void);
CVDBRX_IMPORT void CVDBRX_CALL CompactJournals(void);

/* The same, for a host that loads the library and resolves them by name
 * (dlsym, GetProcAddress) or by ordinal (Windows, in this order from 1). */
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_GetDllVersionFn)(void);
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_GetTaskCountFn)(void);
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_GetTaskInfoFn)(CVDBRX_INT32, TASKINFO*);
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_DoTaskFn)(CVDBRX_INT32, TASKRUNINFO*);
typedef void(CVDBRX_CALL* CVDBRX_DoOptionsFn)(CVDBRX_INT32, CVDBRX_INT32);
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_AreThereOptionsFn)(CVDBRX_INT32);
typedef CVDBRX_INT32(CVDBRX_CALL* CVDBRX_IncludeThisTaskFn)(CVDBRX_INT32);
typedef void(CVDBRX_CALL* CVDBRX_DirectRunFn)(void);

/* The engine context the host hands to DoTask. The host allocates the
 * record, brings it up with code4initLow (ENGINE4_VERSION and the record's
 * size), gives it the installation's key, and after its runs closes and
 * releases it with code4close and code4initUndo. Its public fields are
 * settings the host sets directly. */
#ifdef __GNUC__
__extension__ typedef unsigned long long CVDBRX_UINT64;
#elif defined(_MSC_VER)
typedef unsigned __int64 CVDBRX_UINT64;
#else
typedef unsigned long long CVDBRX_UINT64;
#endif

#define ENGINE4_VERSION 6503011L
/* The action on a repeated key in a unique tag that refuses it. */
#define CVDBRX_R4UNIQUE 20
/* code4encryptInit's key: 16 printable characters, the installation's
 * EncryptionKey setting. */
#define CVDBRX_KEY_LENGTH 16

struct ENGINE4_IMPL;
typedef struct ENGINE4 {
  CVDBRX_INT32 errorCode;    /* 0 after success; reset it after a handled failure */
  CVDBRX_INT32 autoOpen;     /* open a table's production index with the table */
  short errDefaultUnique;    /* CVDBRX_R4UNIQUE: a repeated key in a unique tag is refused */
  signed char maintenanceExclusive; /* the library's own during a run; leave it 0 */
  short maintenanceDurable;  /* the library's own during a run; leave it 0 */
  CVDBRX_INT32 safety;
  CVDBRX_INT32 readOnly;
  CVDBRX_INT32 lockAttempts;
  CVDBRX_INT32 errOpen;
  CVDBRX_INT32 readLock;     /* reserved */
  signed char optimize;      /* reserved */
  char dateFormat[20];
  CVDBRX_UINT64 sortMemoryLimit; /* bytes of keys an index build sorts in memory */
  CVDBRX_INT32 sortThreads;  /* extra threads an index build may use; 0: the caller's only */
  struct ENGINE4_IMPL* impl;
} ENGINE4;

/* 0 on success; on failure errorCode holds the engine's code. */
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4initLow(ENGINE4* c, const char* defaultDirectory, long version,
                                                  long structSize, int reserved);
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4encryptInit(ENGINE4* c, const void* key, short keyLength);
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4encryptFile(ENGINE4* c, short on);
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4dateFormatSet(ENGINE4* c, const char* format);
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4close(ENGINE4* c);
CVDBRX_IMPORT int CVDBRX_ENGINE_CALL code4initUndo(ENGINE4* c);
/* The message of the last failure on the context ("" after success). */
CVDBRX_IMPORT const char* CVDBRX_ENGINE_CALL error4message(ENGINE4* c);

#ifdef __cplusplus
}
#endif

#endif
