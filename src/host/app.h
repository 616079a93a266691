// The application objects: the base of the suite's task libraries, which
// owns the task list, and this library's, which fills it.
#pragma once

#include <cstdint>
#include <vector>

#include "database/engine_context.h"
#include "platform/framework/app.h"
#include "tasks/task_info.h"

class zDllGenericTask;

class CBaseTaskDllApp : public platform::Application {
 public:
  CBaseTaskDllApp();
  // Deletes every task, index 0 first.
  ~CBaseTaskDllApp() override;

  int32_t GetTaskCount() const;
  // The task at index; platform::InvalidArgException for an index outside
  // 0..count-1.
  zDllGenericTask* GetTask(int32_t index) const;
  // The list owns the task from here.
  void AddTask(zDllGenericTask* task);

  int32_t GetTaskInfo(int32_t index, TASKINFO* record);
  int32_t DoTask(int32_t index, TASKRUNINFO* info);
  void DoOptions(int32_t argument, int32_t index);
  int32_t AreThereOptions(int32_t index);
  int32_t IncludeThisTask(int32_t index);

 private:
  std::vector<zDllGenericTask*> tasks_;
};

class zCvDBRdxApp : public CBaseTaskDllApp {
 public:
  // Brings the library's own engine context up once.
  zCvDBRdxApp();
  ~zCvDBRdxApp() override;

  // Brings the engine context up afresh and configures it, takes the main
  // settings file as the application's settings file and creates the
  // tune-up task as index 0.
  bool InitInstance() override;
  // Closes and releases the engine context.
  int ExitInstance() override;

  // No task opens a table in it: the scheduled run works on the host's
  // context, the direct reindex on one of its own.
  EngineContextHolder engineContext;
};
