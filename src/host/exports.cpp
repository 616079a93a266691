// The library's entry: the one application object, brought up when the
// library is loaded and taken down when it is unloaded, and the ten exports.
#include "host/exports.h"

#include <exception>

#include "host/app.h"
#include "host/library_state.h"
#include "platform/framework/exceptions.h"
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
  } catch (const std::exception&) {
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
    } catch (const std::exception&) {
    }
  }
  static LibraryLifetime lifetime;
}

}  // namespace

extern "C" {

int32_t CVDBRX_CALL GetDllVersion() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return cvdbrx_exports::kDllVersion;
}

int32_t CVDBRX_CALL GetTaskCount() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return theApp ? theApp->GetTaskCount() : 0;
}

int32_t CVDBRX_CALL GetTaskInfo(int32_t index, TASKINFO* record) {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return App().GetTaskInfo(index, record);
}

int32_t CVDBRX_CALL DoTask(int32_t index, TASKRUNINFO* info) {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return App().DoTask(index, info);
}

void CVDBRX_CALL DoOptions(int32_t argument, int32_t index) {
  platform::ModuleStateGuard guard(LibraryModuleState());
  App().DoOptions(argument, index);
}

int32_t CVDBRX_CALL AreThereOptions(int32_t index) {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return App().AreThereOptions(index);
}

int32_t CVDBRX_CALL IncludeThisTask(int32_t index) {
  platform::ModuleStateGuard guard(LibraryModuleState());
  return App().IncludeThisTask(index);
}

void CVDBRX_CALL ReindexClientra() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  zDllReIndexClientra task;
  task.RunReindex();
}

void CVDBRX_CALL RepairJournals() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  zDllReIndexClientra task;
  task.RunJournalRepair();
}

void CVDBRX_CALL CompactJournals() {
  platform::ModuleStateGuard guard(LibraryModuleState());
  zDllReIndexClientra task;
  task.RunJournalCompaction();
}

}  // extern "C"
