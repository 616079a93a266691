// The library's entry: the one application object, brought up when the
// library is loaded and taken down when it is unloaded, and the ten exports.
//
// No exception leaves an export: a host built with another compiler (or in
// C) cannot catch one, and one that reaches it ends the host's process. Each
// export catches at its edge, tells the host's activity observer why, and
// gives its failure result (docs/architecture.md lists them).
#include "host/exports.h"

#include <exception>
#include <string>

#include "host/app.h"
#include "host/library_state.h"
#include "platform/framework/exceptions.h"
#include "platform/os/activity.h"
#include "platform/os/bstr.h"
#include "tasks/reindex_task.h"

namespace {

zCvDBRdxApp* theApp = nullptr;

zCvDBRdxApp& App() {
  if (!theApp) throw platform::InvalidArgException("the task library is not initialised");
  return *theApp;
}

void UnloadLibrary() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  if (!theApp) return;
  try {
    theApp->ExitInstance();
  } catch (...) {
  }
  delete theApp;
  theApp = nullptr;
  LibraryModuleState()->app = nullptr;
}

// Taken down like a static object made at the end of the load: at unload,
// or at exit before the objects that the start brought up in the layers
// below (the engine's) are destroyed. A destructor function would run only
// after them.
struct LibraryLifetime {
  ~LibraryLifetime() { UnloadLibrary(); }
};

__attribute__((constructor)) void LoadLibraryHook() {
  {
    platform::ModuleStateGuard guard(LibraryModuleState());
    // Nothing may leave a load hook; a failed start leaves an empty task list.
    try {
      theApp = new zCvDBRdxApp;
      LibraryModuleState()->app = theApp;
      theApp->InitInstance();
    } catch (...) {
    }
  }
  static LibraryLifetime lifetime;
}

// What ended an export, for the host's activity observer.
void NoteCaught(const char* exportName) {
  try {
    throw;
  } catch (const platform::FileException& e) {
    platform::NoteFailure(e.fileName(), std::string(exportName) + ": " + e.what());
  } catch (const std::exception& e) {
    platform::NoteFailure({}, std::string(exportName) + ": " + e.what());
  } catch (...) {
    platform::NoteFailure({}, std::string(exportName) + ": an unknown exception");
  }
}

// Runs body inside the library's module state; what it throws becomes
// failure. The guard's own switch back runs on every path.
template <typename Result, typename Body>
Result AtTheEdge(const char* exportName, Result failure, Body body) noexcept {
  try {
    platform::ModuleStateGuard guard(LibraryModuleState());
    return body();
  } catch (...) {
    try {
      NoteCaught(exportName);
    } catch (...) {
    }
    return failure;
  }
}

template <typename Body>
void AtTheEdge(const char* exportName, Body body) noexcept {
  AtTheEdge(exportName, 0, [&] {
    body();
    return 0;
  });
}

// The record's texts that a failed fill made and did not hand over are
// freed here; the host's own values stay as it gave them.
void FreeNewTexts(const TASKINFO& given, TASKINFO& filled) {
  platform::BSTR TASKINFO::*const texts[] = {&TASKINFO::Description, &TASKINFO::Title,   &TASKINFO::DayToRun,
                                             &TASKINFO::NextRun,     &TASKINFO::DefaultDayToRun,
                                             &TASKINFO::LastRun,     &TASKINFO::HostText, &TASKINFO::TaskKey};
  for (platform::BSTR TASKINFO::*text : texts) {
    if (filled.*text != given.*text) platform::SysFreeString(filled.*text);
    filled.*text = given.*text;
  }
}

}  // namespace

extern "C" {

int32_t CVDBRX_CALL GetDllVersion() {
  return AtTheEdge("GetDllVersion", cvdbrx_exports::kDllVersion, [] { return cvdbrx_exports::kDllVersion; });
}

int32_t CVDBRX_CALL GetTaskCount() {
  return AtTheEdge("GetTaskCount", int32_t(0), [] { return theApp ? theApp->GetTaskCount() : 0; });
}

int32_t CVDBRX_CALL GetTaskInfo(int32_t index, TASKINFO* record) {
  return AtTheEdge("GetTaskInfo", cvdbrx_exports::kNoTask, [&] {
    if (record == nullptr) throw platform::InvalidArgException("GetTaskInfo without a record");
    // Filled apart and handed over whole: a fill that fails half way leaves
    // the host's record as it was and frees what it made.
    const TASKINFO given = *record;
    TASKINFO filled = given;
    try {
      App().GetTaskInfo(index, &filled);
    } catch (...) {
      FreeNewTexts(given, filled);
      throw;
    }
    *record = filled;
    return index;
  });
}

int32_t CVDBRX_CALL DoTask(int32_t index, TASKRUNINFO* info) {
  return AtTheEdge("DoTask", cvdbrx_exports::kTaskFailed, [&] { return App().DoTask(index, info); });
}

void CVDBRX_CALL DoOptions(int32_t argument, int32_t index) {
  AtTheEdge("DoOptions", [&] { App().DoOptions(argument, index); });
}

int32_t CVDBRX_CALL AreThereOptions(int32_t index) {
  return AtTheEdge("AreThereOptions", int32_t(0), [&] { return App().AreThereOptions(index); });
}

int32_t CVDBRX_CALL IncludeThisTask(int32_t index) {
  return AtTheEdge("IncludeThisTask", int32_t(0), [&] { return App().IncludeThisTask(index); });
}

void CVDBRX_CALL ReindexClientra() {
  AtTheEdge("ReindexClientra", [] {
    zDllReIndexClientra task;
    task.RunReindex();
  });
}

void CVDBRX_CALL RepairJournals() {
  AtTheEdge("RepairJournals", [] {
    zDllReIndexClientra task;
    task.RunJournalRepair();
  });
}

void CVDBRX_CALL CompactJournals() {
  AtTheEdge("CompactJournals", [] {
    zDllReIndexClientra task;
    task.RunJournalCompaction();
  });
}

}  // extern "C"
