/* A host as the suite's scheduler is one: C, built apart from the library,
 * run from a folder of its own, loading the task library by its full path
 * with plain LoadLibrary and running its task.
 *   plain-host.exe LIBRARY_PATH
 * Prints the task count and DoTask's result; exit 0 when the task ran, 3
 * when the library did not load (with the system's error code), 4 when an
 * export is missing. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef int(__stdcall* TaskCountFn)(void);
typedef int(__stdcall* DoTaskFn)(int index, void* info);

/* The host's run record: eight 32-bit fields, the engine context at offset
 * 4 (none here: no table is opened) and the users-reset flag at 28. */
struct RunInfo {
  int fields[8];
};

int main(int argc, char** argv) {
  HMODULE library;
  TaskCountFn taskCount;
  DoTaskFn doTask;
  struct RunInfo info;
  int count, result;
  if (argc != 2) {
    fprintf(stderr, "usage: plain-host LIBRARY_PATH\n");
    return 2;
  }
  library = LoadLibraryA(argv[1]);
  if (!library) {
    printf("LoadLibrary failed: error %lu\n", (unsigned long)GetLastError());
    return 3;
  }
  taskCount = (TaskCountFn)(void*)GetProcAddress(library, "GetTaskCount");
  doTask = (DoTaskFn)(void*)GetProcAddress(library, "DoTask");
  if (!taskCount || !doTask) {
    printf("an export is missing\n");
    return 4;
  }
  count = taskCount();
  memset(&info, 0, sizeof info);
  result = count > 0 ? doTask(0, &info) : -1;
  printf("tasks %d, DoTask %d\n", count, result);
  FreeLibrary(library);
  return 0;
}
