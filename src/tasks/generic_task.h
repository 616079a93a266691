// The abstract task of the suite's task libraries: what the host lists,
// describes, schedules and runs.
#pragma once

#include <cstdint>
#include <string>

#include "tasks/task_info.h"

namespace platform {
struct Window;
}

class zDllGenericTask {
 public:
  zDllGenericTask() = default;
  virtual ~zDllGenericTask();

  virtual int32_t GetTaskInfo(TASKINFO* record) = 0;
  virtual int32_t DoTask(TASKRUNINFO* info) = 0;
  virtual int32_t ReadSchedule(const std::string& section, TASKINFO* record, int32_t ignored);
  virtual void LogStatus(uint16_t stringId, const char* text);
  virtual void DoOptions(int32_t argument);
  virtual int32_t AreThereOptions();
  virtual int32_t IncludeThisTask();

  std::string GetScheduleFilePath();
  const platform::Window* IsMainProgramRunning();
  std::string GetProductName();

  std::string title;
  const platform::Window* mainWindow = nullptr;
  std::string productName;
};
