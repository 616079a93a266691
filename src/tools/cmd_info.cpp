// cvdbrx info: what the scheduler learns from the task library before it
// runs anything.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/bstr.h"
#include "platform/framework/exceptions.h"
#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/task_library.h"

namespace tool {
namespace {

struct TaskView {
  TASKINFO record{};
  int32_t includeThisTask = 0;
  int32_t areThereOptions = 0;
};

struct Field {
  const char* name;
  platform::BSTR TASKINFO::*text;
  int32_t TASKINFO::*number;
};

const Field kFields[] = {
    {"Description", &TASKINFO::Description, nullptr},
    {"Title", &TASKINFO::Title, nullptr},
    {"DayToRun", &TASKINFO::DayToRun, nullptr},
    {"NextRun", &TASKINFO::NextRun, nullptr},
    {"DefaultDayToRun", &TASKINFO::DefaultDayToRun, nullptr},
    {"LastRun", &TASKINFO::LastRun, nullptr},
    {"HostText", &TASKINFO::HostText, nullptr},
    {"TaskKey", &TASKINFO::TaskKey, nullptr},
    {"DoUpdate", nullptr, &TASKINFO::DoUpdate},
    {"HostValue1", nullptr, &TASKINFO::HostValue1},
    {"HostValue2", nullptr, &TASKINFO::HostValue2},
    {"HostValue3", nullptr, &TASKINFO::HostValue3},
    {"Status", nullptr, &TASKINFO::Status},
    {"HostNumber", nullptr, &TASKINFO::HostNumber},
    {"HostValue4", nullptr, &TASKINFO::HostValue4},
};

void PrintJson(int32_t version, const std::vector<TaskView>& tasks) {
  Json list = Json::array();
  for (const TaskView& t : tasks) {
    Json task = Json::object();
    for (const Field& f : kFields) {
      if (f.text) {
        task[f.name] = platform::BstrToUtf8(t.record.*f.text);
      } else {
        task[f.name] = t.record.*f.number;
      }
    }
    task["includeThisTask"] = t.includeThisTask;
    task["areThereOptions"] = t.areThereOptions;
    list.push_back(task);
  }
  tool::PrintJson(Json{{"version", version}, {"taskCount", tasks.size()}, {"tasks", list}});
}

void PrintText(int32_t version, const std::vector<TaskView>& tasks) {
  std::printf("version: %d\ntask count: %zu\n", version, tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    std::printf("\ntask %zu:\n", i);
    for (const Field& f : kFields) {
      if (f.text) {
        std::printf("  %-16s %s\n", f.name, platform::BstrToUtf8(tasks[i].record.*f.text).c_str());
      } else {
        std::printf("  %-16s %d\n", f.name, tasks[i].record.*f.number);
      }
    }
    std::printf("  %-16s %d\n  %-16s %d\n", "includeThisTask", tasks[i].includeThisTask, "areThereOptions",
                tasks[i].areThereOptions);
  }
}

}  // namespace

int Info() {
  const bool json = JsonOutput();
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) return Error(kExitNotInstallation, "info: " + error);
  std::vector<TaskView> tasks;
  try {
    int32_t version = lib->GetDllVersion();
    int32_t count = lib->GetTaskCount();
    for (int32_t i = 0; i < count; ++i) {
      tasks.emplace_back();
      TaskView& t = tasks.back();
      if (lib->GetTaskInfo(i, &t.record) != i) {
        for (TaskView& done : tasks) FreeTaskInfo(&done.record);
        return Error(kExitLibraryRaised, "info: the task library could not describe task " + std::to_string(i));
      }
      t.includeThisTask = lib->IncludeThisTask(i);
      t.areThereOptions = lib->AreThereOptions(i);
    }
    if (json) {
      PrintJson(version, tasks);
    } else {
      PrintText(version, tasks);
    }
  } catch (const std::exception& e) {
    for (TaskView& t : tasks) FreeTaskInfo(&t.record);
    return Error(kExitLibraryRaised, std::string("info: the task library raised: ") + e.what());
  }
  for (TaskView& t : tasks) FreeTaskInfo(&t.record);
  return 0;
}

}  // namespace tool
