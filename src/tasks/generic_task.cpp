#include "tasks/generic_task.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/os/bstr.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/framework/resources.h"
#include "platform/framework/windows.h"
#include "res/main_program.h"
#include "res/string_ids.h"
#include "settings/edition.h"
#include "settings/ini_entry.h"

namespace {

// The leading decimal number of a text (after blanks and a sign); 0 when
// there is none. Out-of-range numbers stop at the 32-bit bounds.
int32_t LeadingNumber(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

}  // namespace

zDllGenericTask::~zDllGenericTask() = default;

int32_t zDllGenericTask::ReadSchedule(const std::string& section, TASKINFO* record, int32_t) {
  zIniEntry entry(GetScheduleFilePath(), section, res::kIdsDayToRunKey, platform::kNoStringId);
  std::string dayToRun = entry.value.empty() ? platform::BstrToAnsi(record->DefaultDayToRun) : entry.value;
  record->DayToRun = platform::AnsiToBstr(dayToRun);

  entry.Read(res::kIdsNextRunKey, platform::kNoStringId);
  record->NextRun = platform::AnsiToBstr(entry.value);
  entry.Read(res::kIdsLastRunKey, platform::kNoStringId);
  record->LastRun = platform::AnsiToBstr(entry.value);

  entry.Read(res::kIdsStatusKey, std::string("0"));
  record->Status = LeadingNumber(entry.value);
  entry.Read(res::kIdsDoUpdateKey, std::string("0"));
  record->DoUpdate = LeadingNumber(entry.value);

  title = platform::BstrToAnsi(record->Title);
  return 0;
}

void zDllGenericTask::LogStatus(uint16_t, const char*) {}

void zDllGenericTask::DoOptions(int32_t) {}

int32_t zDllGenericTask::AreThereOptions() { return 0; }

int32_t zDllGenericTask::IncludeThisTask() { return 1; }

std::string zDllGenericTask::GetScheduleFilePath() {
  uint16_t id = res::kIdsCorScheduleFile;
  switch (GetEdition()) {
    case kEditionQuessa: id = res::kIdsQueScheduleFile; break;
    case kEditionTandry: id = res::kIdsMirScheduleFile; break;
    default: break;
  }
  std::string fileName = platform::LoadString(id);
  std::string program = platform::HostProgramPath();
  std::string dir = platform::DirectoryPart(program);
  if (program.empty() || dir.empty()) return program;
  return dir + fileName;
}

const platform::Window* zDllGenericTask::IsMainProgramRunning() {
  res::Product product;
  switch (GetEdition()) {
    case kEditionCorvantis: product = res::Product::kCorvantis; break;
    case kEditionQuessa: product = res::Product::kQuessa; break;
    case kEditionTandry: product = res::Product::kTandry; break;
    default: return mainWindow = nullptr;
  }
  return mainWindow = res::FindMainProgramWindow(product);
}

std::string zDllGenericTask::GetProductName() {
  switch (GetEdition()) {
    case kEditionQuessa: productName = "Corvantis Quessa Edition"; break;
    case kEditionTandry: productName = "Corvantis Mirel Edition"; break;
    default: productName = "Corvantis"; break;
  }
  return productName;
}
