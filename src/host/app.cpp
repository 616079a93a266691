/*
 * Keeps the tasks of a task DLL in a list and forwards calls, by index, to the task concerned;
 * GetTask throws for an index outside the list. The list owns its tasks: AddTask takes the pointer
 * over and the destructor deletes them. zCvDBRdxApp initialises the engine context and applies its
 * settings before it adds the reindex task, and shuts the context down in ExitInstance.
 */
#include "host/app.h"

#include <new>

#include "platform/framework/exceptions.h"
#include "settings/edition.h"
#include "tasks/reindex_task.h"

CBaseTaskDllApp::CBaseTaskDllApp() = default;

CBaseTaskDllApp::~CBaseTaskDllApp() {
  for (zDllGenericTask* task : tasks_) delete task;
  tasks_.clear();
}

int32_t CBaseTaskDllApp::GetTaskCount() const { return int32_t(tasks_.size()); }

zDllGenericTask* CBaseTaskDllApp::GetTask(int32_t index) const {
  if (index < 0 || index >= GetTaskCount()) {
    throw platform::InvalidArgException("task index " + std::to_string(index) + " out of range");
  }
  return tasks_[size_t(index)];
}

void CBaseTaskDllApp::AddTask(zDllGenericTask* task) {
  try {
    tasks_.push_back(task);
  } catch (const std::bad_alloc&) {
    // The caller gave the task up on calling, so when the list cannot grow it has to be deleted
    // here.
    delete task;
    throw platform::MemoryException();
  }
}

int32_t CBaseTaskDllApp::GetTaskInfo(int32_t index, TASKINFO* record) {
  GetTask(index)->GetTaskInfo(record);
  return index;
}

int32_t CBaseTaskDllApp::DoTask(int32_t index, TASKRUNINFO* info) { return GetTask(index)->DoTask(info); }

void CBaseTaskDllApp::DoOptions(int32_t argument, int32_t index) { GetTask(index)->DoOptions(argument); }

int32_t CBaseTaskDllApp::AreThereOptions(int32_t index) { return GetTask(index)->AreThereOptions(); }

int32_t CBaseTaskDllApp::IncludeThisTask(int32_t index) { return GetTask(index)->IncludeThisTask(); }

zCvDBRdxApp::zCvDBRdxApp() {
  engineContext.initialised = 0;
  engineContext.InitEngineContext();  // a failure is not reported
}

zCvDBRdxApp::~zCvDBRdxApp() = default;

bool zCvDBRdxApp::InitInstance() {
  engineContext.InitEngineContext();
  engineContext.ApplySettings(false);
  profileName = GetMainIniFileName();
  zDllReIndexClientra* task = new (std::nothrow) zDllReIndexClientra;
  if (!task) throw platform::MemoryException();
  AddTask(task);
  return CBaseTaskDllApp::InitInstance();
}

int zCvDBRdxApp::ExitInstance() {
  engineContext.Shutdown();
  return CBaseTaskDllApp::ExitInstance();
}
