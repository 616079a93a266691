// The texts of a task record, which the host frees as the scheduler does.
#include "platform/os/bstr.h"
#include "tools/task_library.h"

namespace tool {

void FreeTaskInfo(TASKINFO* record) {
  platform::BSTR* texts[] = {&record->Description, &record->Title,           &record->DayToRun,
                             &record->NextRun,     &record->DefaultDayToRun, &record->LastRun,
                             &record->HostText,    &record->TaskKey};
  for (platform::BSTR* t : texts) {
    platform::SysFreeString(*t);
    *t = nullptr;
  }
}

}  // namespace tool
