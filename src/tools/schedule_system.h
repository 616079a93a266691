// What `cvdbrx schedule` needs of the system it runs on: where its
// definitions go, how they are stored, and the system's own tool that
// registers them (systemctl; schtasks on Windows). schedule_system.cpp
// here, win32/schedule_system_win32.cpp on Windows.
#pragma once

#include <string>
#include <vector>

#include "tools/schedule_units.h"

namespace tool {

// The definitions of a schedule named `name`, as files of `dir`: the
// service and the timer (Linux), the task's XML (Windows).
struct DefinitionFile {
  std::string path;
  std::string text;  // what the file holds, as narrow text
};
// Made for the target; false with *error when it cannot be named safely.
bool MakeDefinitions(const ScheduleTarget& t, const std::string& dir, std::vector<DefinitionFile>* out,
                     std::string* error);
// The files' paths alone, for show and remove.
std::vector<std::string> DefinitionPaths(const std::string& name, const std::string& dir);

// Where the system reads definitions from: systemd's user or system unit
// folder; on Windows a temporary folder, from which schtasks registers the
// task, whose XML is then not kept (KeepsDefinitionFiles false).
std::string DefinitionDirectory(bool user);
bool KeepsDefinitionFiles();

// Into a directory that is there.
bool WriteDefinition(const DefinitionFile& file, std::string* error);
// The file's text; false when it is not there.
bool ReadDefinition(const std::string& path, std::string* text);

// The system's steps after the files are written (enable the timer;
// register the task), before they are removed (disable; delete the task),
// and what the system says of the schedule (the timer's next run; the
// registered task). Each runs the system's tool without a shell, its output
// to ours; false, with *error, when the tool failed.
bool RegisterSchedule(const ScheduleTarget& t, const std::vector<DefinitionFile>& files, std::string* error);
bool UnregisterSchedule(const ScheduleTarget& t, std::string* error);
bool ReloadAfterRemoval(const ScheduleTarget& t, std::string* error);
void ShowRegistered(const ScheduleTarget& t);

// The program's own file, not the installation override's.
std::string OwnProgramPath();
// For a system-wide service: the name of the user who owns dir (the
// installation's files are theirs); empty for root or when unknown.
std::string OwnerName(const std::string& dir);

}  // namespace tool
