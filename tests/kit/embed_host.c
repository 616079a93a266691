/* A host built against the installed kit alone (include/cvdbrx/cvdbrx.h and
 * the kit's libraries, nothing of the source tree): it links the task
 * library, reads its task, brings up an engine context with the
 * installation's key and runs one tune-up in it, as docs/embedding.md tells
 * a suite developer to. It lies in the installation's directory, where the
 * library looks for the product file.
 *   embed_host            the key, if the tables are encrypted, in
 *                         CVDBRX_ENCRYPTION_KEY (never on the command line)
 * Prints the task's title and "DoTask N"; exits 0 when the run updated the
 * tables (DoTask 0), 1 on a wrong result, 2 when it could not start. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cvdbrx/cvdbrx.h"

static int failures = 0;

#define EXPECT(cond)                                                       \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "embed_host: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The text as ASCII, '?' for the rest. */
static void PrintText(const char* label, CVDBRX_BSTR text) {
  char out[256];
  size_t i = 0;
  while (text && text[i] && i + 1 < sizeof out) {
    out[i] = (text[i] < 128) ? (char)text[i] : '?';
    ++i;
  }
  out[i] = '\0';
  printf("%s: %s\n", label, out);
}

#ifdef _WIN32
/* Each export under its ordinal is the one of its name: the header's order
 * is the module's. */
static void CheckOrdinals(void) {
  static const char* const names[] = {"GetDllVersion", "GetTaskCount", "GetTaskInfo", "DoTask",
                                      "DoOptions", "AreThereOptions", "IncludeThisTask",
                                      "ReindexClientra", "RepairJournals", "CompactJournals"};
  HMODULE module = GetModuleHandleA("cvdbrx.dll");
  int i;
  EXPECT(module != NULL);
  if (!module) return;
  for (i = 0; i < 10; ++i) {
    FARPROC byName = GetProcAddress(module, names[i]);
    FARPROC byOrdinal = GetProcAddress(module, (LPCSTR)(ULONG_PTR)(i + 1));
    EXPECT(byName != NULL && byName == byOrdinal);
  }
  /* What the header's declarations linked to is the module's own. */
  EXPECT((FARPROC)DoTask == GetProcAddress(module, "DoTask"));
}
#endif

int main(void) {
  TASKINFO record;
  TASKRUNINFO info;
  ENGINE4 context;
  const char* key = getenv("CVDBRX_ENCRYPTION_KEY");
  int result;

  EXPECT(GetDllVersion() == CVDBRX_DLL_VERSION);
  EXPECT(GetTaskCount() == 1);
  EXPECT(IncludeThisTask(0) == 1);
  memset(&record, 0, sizeof record);
  EXPECT(GetTaskInfo(0, &record) == 0);
  EXPECT(GetTaskInfo(1, &record) == CVDBRX_NO_TASK);
  PrintText("title", record.Title);
  /* Every text is the host's to free. */
  SysFreeString(record.Description);
  SysFreeString(record.Title);
  SysFreeString(record.DayToRun);
  SysFreeString(record.NextRun);
  SysFreeString(record.DefaultDayToRun);
  SysFreeString(record.LastRun);
  SysFreeString(record.HostText);
  SysFreeString(record.TaskKey);
#ifdef _WIN32
  CheckOrdinals();
#endif

  /* The host's engine context, with the installation's key. */
  memset(&context, 0, sizeof context);
  if (code4initLow(&context, NULL, ENGINE4_VERSION, (long)sizeof context, 0) != 0) {
    fprintf(stderr, "embed_host: no engine context: %s\n", error4message(&context));
    return 2;
  }
  if (key && *key) {
    if (strlen(key) != CVDBRX_KEY_LENGTH || code4encryptInit(&context, key, CVDBRX_KEY_LENGTH) != 0 ||
        code4encryptFile(&context, 1) != 0) {
      fprintf(stderr, "embed_host: the key is refused: %s\n", error4message(&context));
      code4initUndo(&context);
      return 2;
    }
  }
  context.errorCode = 0;
  code4dateFormatSet(&context, "MM/DD/CCYY");
  context.autoOpen = 1;
  context.errDefaultUnique = CVDBRX_R4UNIQUE;

  memset(&info, 0, sizeof info);
  info.engineContext = &context;
  result = DoTask(0, &info);
  printf("DoTask %d\n", result);
  /* The context has the host's settings again. */
  EXPECT(context.autoOpen == 1);
  EXPECT(context.maintenanceExclusive == 0 && context.maintenanceDurable == 0);

  code4close(&context);
  EXPECT(code4initUndo(&context) == 0);
  EXPECT(result == 0);
  return failures ? 1 : 0;
}
