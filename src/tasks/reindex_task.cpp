#include "tasks/reindex_task.h"

#include <cstdlib>

#include "platform/os/bstr.h"
#include "platform/framework/resources.h"
#include "res/string_ids.h"

zDllReIndexClientra::zDllReIndexClientra() = default;

int32_t zDllReIndexClientra::GetTaskInfo(TASKINFO* record) {
  record->Title = platform::AnsiToBstr(platform::LoadString(res::kIdsTaskTitle));
  record->Description = platform::AnsiToBstr(platform::LoadString(res::kIdsTaskDescription));
  record->DefaultDayToRun = platform::AnsiToBstr(platform::LoadString(res::kIdsDefaultDayToRun));
  record->HostText = platform::AnsiToBstr(platform::LoadString(res::kIdsHostText));

  record->HostValue1 = 0;
  record->HostValue2 = 0;
  record->HostValue4 = 0;
  record->HostValue3 = 1;

  record->HostNumber = int32_t(std::strtol(platform::LoadString(res::kIdsHostNumber).c_str(), nullptr, 10));

  taskKey = platform::LoadString(res::kIdsTaskKey);
  record->TaskKey = platform::AnsiToBstr(taskKey);

  ReadSchedule("IndexDatabase", record, 1);
  record->DoUpdate = 1;
  return 0;
}
