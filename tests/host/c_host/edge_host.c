/* A scheduler of its own, in C and built apart from the library (no C++
 * run-time that could catch what the library throws): it loads the task
 * library by its path, calls every export with bad arguments, and runs the
 * scheduled task where its run must end early. It must survive every call
 * and see each export's failure result.
 *
 *   edge_host LIBRARY ENGINE SCENARIO
 *
 * LIBRARY is the task library, ENGINE the engine module whose context the
 * host hands to DoTask, or "-" where the engine is linked into the library
 * (Windows) and no host can make one: DoTask then gets none. The program lies in the installation's directory,
 * where the library looks for the product file. Scenarios:
 *   bad-arguments   every export with indexes and records it must refuse
 *   held-owner      an owner file in Save/ held open by this host, shared
 *                   for reading and writing but not for deletion
 *   read-only-owner a read-only owner file in Save/
 *   unopenable-log  the tune-up log's name taken by a directory
 * Prints "survived SCENARIO" and exits 0; a wrong result exits 1. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/xbase.h"

#ifdef _WIN32
#include <windows.h>
#define CALL __stdcall
typedef HMODULE Module;
static Module Load(const char* path) { return LoadLibraryA(path); }
static void* Find(Module m, const char* name) { return (void*)GetProcAddress(m, name); }
static const char* LoadError(void) {
  static char text[64];
  snprintf(text, sizeof text, "error %lu", (unsigned long)GetLastError());
  return text;
}
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define CALL
typedef void* Module;
static Module Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Module m, const char* name) { return dlsym(m, name); }
static const char* LoadError(void) { return dlerror(); }
#endif

/* The host's records, declared as the suite's scheduler declares them. */
typedef uint16_t* BSTR16;
typedef struct {
  BSTR16 Description, Title, DayToRun, NextRun, DefaultDayToRun, LastRun, HostText, TaskKey;
  int32_t DoUpdate, HostValue1, HostValue2, HostValue3, Status, HostNumber, HostValue4;
} TASKINFO;
typedef struct {
  int32_t hostField0;
  ENGINE4* engineContext;
  int32_t hostField2, hostField3, hostField4, hostField5, hostField6;
  int32_t resetUsersAlways;
} TASKRUNINFO;

typedef int32_t(CALL* IntFn)(void);
typedef int32_t(CALL* InfoFn)(int32_t, TASKINFO*);
typedef int32_t(CALL* RunFn)(int32_t, TASKRUNINFO*);
typedef void(CALL* OptionsFn)(int32_t, int32_t);
typedef int32_t(CALL* IndexFn)(int32_t);
typedef void(CALL* DirectFn)(void);

static IntFn GetDllVersion, GetTaskCount;
static InfoFn GetTaskInfo;
static RunFn DoTask;
static OptionsFn DoOptions;
static IndexFn AreThereOptions, IncludeThisTask;
static DirectFn ReindexClientra, RepairJournals, CompactJournals;

typedef int (*InitFn)(ENGINE4*, const char*, long, long, int);
typedef int (*ContextFn)(ENGINE4*);

static int failures = 0;

#define EXPECT(cond)                                                     \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "edge_host: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static void* Need(Module m, const char* name) {
  void* f = Find(m, name);
  if (!f) {
    fprintf(stderr, "edge_host: %s is not exported\n", name);
    exit(2);
  }
  return f;
}

/* The installation's directory: the program's own. */
static void OwnDirectory(char* out, size_t size) {
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(NULL, out, (DWORD)size);
  if (n == 0 || n >= size) exit(2);
#else
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n <= 0) exit(2);
  out[n] = '\0';
#endif
  char* slash = strrchr(out, '/');
  char* back = strrchr(out, '\\');
  if (back > slash) slash = back;
  if (slash) slash[1] = '\0';
}

static int Exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f) fclose(f);
  return f != NULL;
}

static void PutFile(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "edge_host: cannot write %s\n", path);
    exit(2);
  }
  fputs(text, f);
  fclose(f);
}

/* The host's own engine context, as the scheduler keeps it. */
static ENGINE4 context;
static int haveContext;
static ContextFn closeContext, undoContext;

static void BringUpContext(Module engine) {
  InitFn init = (InitFn)Need(engine, "code4initLow");
  closeContext = (ContextFn)Need(engine, "code4close");
  undoContext = (ContextFn)Need(engine, "code4initUndo");
  memset(&context, 0, sizeof context);
  if (init(&context, NULL, ENGINE4_VERSION, (long)sizeof context, 0) != 0) {
    fprintf(stderr, "edge_host: no engine context\n");
    exit(2);
  }
  context.autoOpen = 1;
  context.errDefaultUnique = r4unique;
  haveContext = 1;
}

#ifdef _WIN32
static BOOL CALLBACK CountWindow(HWND window, LPARAM count) {
  (void)window;
  ++*(int*)count;
  return TRUE;
}
#endif

/* Whether the tune-up log's last line holds the text. */
static int LogEndsWith(const char* common, const char* text) {
  char path[1200], line[2048], last[2048] = "";
  FILE* f;
  snprintf(path, sizeof path, "%sCLTUNEUP.TXT", common);
  f = fopen(path, "rb");
  if (!f) return 0;
  while (fgets(line, sizeof line, f)) strcpy(last, line);
  fclose(f);
  if (!strstr(last, text)) fprintf(stderr, "edge_host: the log ends with: %s\n", last);
  return strstr(last, text) != NULL;
}

/* The scheduled run where it must end early: the result 1, the host's
 * context with its own settings again, no window of the run left. */
static void RunThatEnds(void) {
  TASKRUNINFO info;
  memset(&info, 0, sizeof info);
  info.engineContext = haveContext ? &context : NULL;
  EXPECT(DoTask(0, &info) == 1);
  if (haveContext) {
    EXPECT(context.autoOpen == 1);
    EXPECT(context.maintenanceExclusive == 0);
    EXPECT(context.maintenanceDurable == 0);
  }
#ifdef _WIN32
  {
    int windows = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, (LPARAM)&windows);
    EXPECT(windows == 0);
  }
#endif
}

/* The record's texts go back to the system's string allocator: oleaut32
 * on Windows, the platform layer's C-linkage one on Linux. */
static Module library;
static void FreeTexts(TASKINFO* record) {
  BSTR16* texts[] = {&record->Description, &record->Title, &record->DayToRun, &record->NextRun,
                     &record->DefaultDayToRun, &record->LastRun, &record->HostText, &record->TaskKey};
  size_t i;
#ifdef _WIN32
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) SysFreeString((BSTR)*texts[i]);
#else
  typedef void (*FreeFn)(BSTR16);
  FreeFn sysFree = (FreeFn)Need(library, "SysFreeString");
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) sysFree(*texts[i]);
#endif
}

static void BadArguments(void) {
  TASKINFO record, before;
  TASKRUNINFO info;
  EXPECT(GetDllVersion() == 101060);
  EXPECT(GetTaskCount() == 1);
  memset(&record, 0x5A, sizeof record);
  before = record;
  EXPECT(GetTaskInfo(-1, &record) == -1);
  EXPECT(GetTaskInfo(1, &record) == -1);
  EXPECT(GetTaskInfo(0x7FFFFFFF, &record) == -1);
  EXPECT(memcmp(&record, &before, sizeof record) == 0);
  EXPECT(GetTaskInfo(0, NULL) == -1);
  memset(&info, 0, sizeof info);
  EXPECT(DoTask(1, &info) == 1);
  EXPECT(DoTask(-1, NULL) == 1);
  DoOptions(0, 5);
  DoOptions(0, -1);
  EXPECT(AreThereOptions(-1) == 0);
  EXPECT(AreThereOptions(1) == 0);
  EXPECT(IncludeThisTask(-1) == 0);
  EXPECT(IncludeThisTask(7) == 0);
  /* No engine context at all: no table can be worked on. */
  EXPECT(DoTask(0, NULL) == 1);
  EXPECT(DoTask(0, &info) == 1);
  ReindexClientra();
  RepairJournals();
  CompactJournals();
  /* The library still serves a good call. */
  memset(&record, 0, sizeof record);
  EXPECT(GetTaskInfo(0, &record) == 0);
  EXPECT(record.Title != NULL && record.DoUpdate == 1);
  EXPECT(IncludeThisTask(0) == 1);
  EXPECT(AreThereOptions(0) == 0);
  FreeTexts(&record);
}

static void HeldOwner(const char* save, const char* common) {
  char owner[1200];
  snprintf(owner, sizeof owner, "%s~$Smith return.docx", save);
  PutFile(owner, "owner");
#ifdef _WIN32
  /* As an office program holds its owner file. */
  HANDLE h = CreateFileA(owner, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  EXPECT(h != INVALID_HANDLE_VALUE);
  RunThatEnds();
  CloseHandle(h);
#else
  /* A lock the library's exclusive open conflicts with. */
  int fd = open(owner, O_RDWR);
  EXPECT(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);
  RunThatEnds();
  close(fd);
#endif
  EXPECT(Exists(owner));
  /* The run got as far as the clean-up and says where it ended. */
  EXPECT(LogEndsWith(common, "~$Smith return.docx"));
}

static void ReadOnlyOwner(const char* save, const char* common) {
  char owner[1200];
  snprintf(owner, sizeof owner, "%s~$readonly.tmp", save);
  PutFile(owner, "draft");
#ifdef _WIN32
  EXPECT(SetFileAttributesA(owner, FILE_ATTRIBUTE_READONLY));
#else
  EXPECT(chmod(owner, 0444) == 0);
#endif
  RunThatEnds();
  EXPECT(Exists(owner));
  EXPECT(LogEndsWith(common, "~$readonly.tmp"));
}

static void UnopenableLog(const char* common) {
  char log[1200];
  snprintf(log, sizeof log, "%sCLTUNEUP.TXT", common);
  remove(log);
#ifdef _WIN32
  EXPECT(CreateDirectoryA(log, NULL));
#else
  EXPECT(mkdir(log, 0755) == 0);
#endif
  RunThatEnds();
}

int main(int argc, char** argv) {
  char dir[1024], save[1100], common[1100];
  Module engine;
  const char* scenario;
  if (argc != 4) {
    fprintf(stderr, "usage: edge_host LIBRARY ENGINE SCENARIO\n");
    return 2;
  }
  scenario = argv[3];
  library = Load(argv[1]);
  if (!library) {
    fprintf(stderr, "edge_host: cannot load %s: %s\n", argv[1], LoadError());
    return 2;
  }
  engine = strcmp(argv[2], "-") == 0 ? NULL : Load(argv[2]);
  if (!engine && strcmp(argv[2], "-") != 0) {
    fprintf(stderr, "edge_host: cannot load %s: %s\n", argv[2], LoadError());
    return 2;
  }
  GetDllVersion = (IntFn)Need(library, "GetDllVersion");
  GetTaskCount = (IntFn)Need(library, "GetTaskCount");
  GetTaskInfo = (InfoFn)Need(library, "GetTaskInfo");
  DoTask = (RunFn)Need(library, "DoTask");
  DoOptions = (OptionsFn)Need(library, "DoOptions");
  AreThereOptions = (IndexFn)Need(library, "AreThereOptions");
  IncludeThisTask = (IndexFn)Need(library, "IncludeThisTask");
  ReindexClientra = (DirectFn)Need(library, "ReindexClientra");
  RepairJournals = (DirectFn)Need(library, "RepairJournals");
  CompactJournals = (DirectFn)Need(library, "CompactJournals");

  OwnDirectory(dir, sizeof dir);
  snprintf(save, sizeof save, "%sSave/", dir);
  snprintf(common, sizeof common, "%sCommon/", dir);
  if (engine) BringUpContext(engine);

  if (strcmp(scenario, "bad-arguments") == 0) {
    BadArguments();
  } else if (strcmp(scenario, "held-owner") == 0) {
    HeldOwner(save, common);
  } else if (strcmp(scenario, "read-only-owner") == 0) {
    ReadOnlyOwner(save, common);
  } else if (strcmp(scenario, "unopenable-log") == 0) {
    UnopenableLog(common);
  } else {
    fprintf(stderr, "edge_host: no scenario %s\n", scenario);
    return 2;
  }
  if (haveContext) {
    closeContext(&context);
    undoContext(&context);
  }
  if (failures) return 1;
  printf("survived %s\n", scenario);
  return 0;
}
