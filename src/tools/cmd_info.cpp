// cvdbrx info: what the scheduler learns from the task library before it
// runs anything.
#include <cstdio>
#include <string>

#include "platform/framework/json_text.h"
#include "platform/os/bstr.h"
#include "platform/framework/exceptions.h"
#include "tools/command.h"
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
  std::string out = "{\"version\":" + std::to_string(version) + ",\"taskCount\":" +
                    std::to_string(tasks.size()) + ",\"tasks\":[";
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (i) out += ",";
    out += "{";
    for (const Field& f : kFields) {
      out += platform::JsonQuote(f.name) + ":";
      if (f.text) {
        out += platform::JsonQuote(platform::BstrToUtf8(tasks[i].record.*f.text));
      } else {
        out += std::to_string(tasks[i].record.*f.number);
      }
      out += ",";
    }
    out += "\"includeThisTask\":" + std::to_string(tasks[i].includeThisTask) +
           ",\"areThereOptions\":" + std::to_string(tasks[i].areThereOptions) + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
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

int RunInfo(const Args& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      return UsageError("info: unexpected argument '" + a + "' (see cvdbrx info --help)");
    }
  }
  std::string error;
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &error);
  if (!lib) {
    std::fprintf(stderr, "cvdbrx info: %s\n", error.c_str());
    return 1;
  }
  std::vector<TaskView> tasks;
  try {
    int32_t version = lib->GetDllVersion();
    int32_t count = lib->GetTaskCount();
    for (int32_t i = 0; i < count; ++i) {
      tasks.emplace_back();
      TaskView& t = tasks.back();
      lib->GetTaskInfo(i, &t.record);
      t.includeThisTask = lib->IncludeThisTask(i);
      t.areThereOptions = lib->AreThereOptions(i);
    }
    if (json) {
      PrintJson(version, tasks);
    } else {
      PrintText(version, tasks);
    }
  } catch (const platform::Exception& e) {
    std::fprintf(stderr, "cvdbrx info: the task library raised: %s\n", e.what());
    for (TaskView& t : tasks) FreeTaskInfo(&t.record);
    return 1;
  }
  for (TaskView& t : tasks) FreeTaskInfo(&t.record);
  return 0;
}

CommandRegistrar info({
    "info",
    "load the task library and describe its tasks",
    "usage: cvdbrx [--install-dir DIR] info [--json]\n\n"
    "Loads the task library, then prints GetDllVersion, GetTaskCount and, for every\n"
    "task, its task description record, IncludeThisTask and AreThereOptions.\n\n"
    "  --json   print one JSON object instead of text\n",
    RunInfo,
});

}  // namespace
}  // namespace tool
