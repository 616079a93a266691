// The task library as the suite's scheduler sees it: a shared library
// loaded at run time whose exports are resolved by name.
#pragma once

#include <memory>
#include <string>

#include "host/exports.h"

namespace tool {

class TaskLibrary {
 public:
  // Loads the library and resolves all ten exports. nullptr, with a
  // message in *error, when the file cannot be loaded or an export is
  // missing.
  static std::unique_ptr<TaskLibrary> Open(const std::string& path, std::string* error);
  ~TaskLibrary();  // unloads the library
  TaskLibrary(const TaskLibrary&) = delete;
  TaskLibrary& operator=(const TaskLibrary&) = delete;

  const std::string& path() const { return path_; }

  cvdbrx_exports::GetDllVersionFn GetDllVersion = nullptr;
  cvdbrx_exports::GetTaskCountFn GetTaskCount = nullptr;
  cvdbrx_exports::GetTaskInfoFn GetTaskInfo = nullptr;
  cvdbrx_exports::DoTaskFn DoTask = nullptr;
  cvdbrx_exports::DoOptionsFn DoOptions = nullptr;
  cvdbrx_exports::AreThereOptionsFn AreThereOptions = nullptr;
  cvdbrx_exports::IncludeThisTaskFn IncludeThisTask = nullptr;
  cvdbrx_exports::DirectRunFn ReindexClientra = nullptr;
  cvdbrx_exports::DirectRunFn RepairJournals = nullptr;
  cvdbrx_exports::DirectRunFn CompactJournals = nullptr;

 private:
  TaskLibrary() = default;
  void* handle_ = nullptr;
  std::string path_;
};

// The library beside the host program: its directory's ../lib/libcvdbrx.so
// (the real directory, not the installation override), or the file named
// by CVDBRX_LIBRARY when that is set.
std::string DefaultTaskLibraryPath();

// Frees every text of a record the library filled and empties them.
void FreeTaskInfo(TASKINFO* record);

}  // namespace tool
