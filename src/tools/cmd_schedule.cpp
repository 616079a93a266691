// cvdbrx schedule install|remove|show: the system's own scheduler starts
// `run --if-due` on the installation every quarter of an hour: a systemd
// service and timer on Linux, a Task Scheduler task on Windows.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/due_check.h"
#include "tools/installation_check.h"
#include "tools/schedule_system.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

// The directory without its last separator, but a root's ("/", "C:\").
std::string WithoutTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && !(dir.size() == 3 && dir[1] == ':'))
    dir.pop_back();
  return dir;
}

// The target of the options; an exit code other than 0 when there is none,
// said. The installation is looked at only when `installation` is set.
int TargetOf(const ScheduleOptions& o, const char* command, bool installation, ScheduleTarget* t) {
  t->name = o.name;
  t->user = o.user;
  if (std::string p = ScheduleNameProblem(o.name); !p.empty()) return UsageError(std::string(command) + ": " + p);
  if (!installation) return kExitDone;
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = true;
  if (Problem problem = CheckInstallation(places, needs); !problem.ok())
    return Error(problem.exitCode, std::string(command) + ": " + problem.message);
  t->installDir = WithoutTrailingSeparator(places.hostDir);
  t->program = OwnProgramPath();
  if (t->program.empty()) return Error(kExitFailed, std::string(command) + ": the program's own path is unknown");
#ifndef _WIN32
  // A system-wide service runs as the installation's owner: its settings
  // file is refused to any other user, and its files stay the owner's.
  if (!t->user) t->runAs = OwnerName(t->installDir);
  if (!t->runAs.empty())
    if (std::string p = UserNameProblem(t->runAs); !p.empty()) return Error(kExitFailed, std::string(command) + ": " + p);
#endif
  return kExitDone;
}

std::string DirectoryOf(const ScheduleOptions& o) {
  return o.into.empty() ? DefinitionDirectory(o.user) : platform::WithTrailingSeparator(o.into);
}

bool MakeDirectories(const std::string& dir, std::string* error) {
  platform::Env* env = platform::DefaultEnv();
  std::string path = platform::NormalizeSeparators(dir);
  for (size_t at = path.find_first_of("/\\", 1); ; at = path.find_first_of("/\\", at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && !(prefix.size() == 2 && prefix[1] == ':') && !env->DirectoryExists(prefix)) {
      platform::Status s = env->CreateDirectory(prefix);
      if (!s.ok() && !env->DirectoryExists(prefix)) {
        *error = prefix + ": " + s.ToString();
        return false;
      }
    }
    if (at == std::string::npos) return true;
  }
}

std::string CommandText(const ScheduleTarget& t) {
  std::string out = t.program;
  for (const std::string& a : ScheduledArguments(t)) out += " " + a;
  return out;
}

}  // namespace

int ScheduleInstall(const ScheduleOptions& o) {
  ScheduleTarget t;
  if (int code = TargetOf(o, "schedule install", true, &t); code != kExitDone) return code;
  const std::string dir = DirectoryOf(o);
  std::vector<DefinitionFile> files;
  std::string error;
  if (!MakeDefinitions(t, dir, &files, &error)) return Error(kExitFailed, "schedule install: " + error);
  if (!MakeDirectories(dir, &error)) return Error(kExitFailed, "schedule install: " + error);
  Json written = Json::array();
  for (const DefinitionFile& f : files) {
    if (!WriteDefinition(f, &error)) return Error(kExitFailed, "schedule install: " + error);
    written.push_back(f.path);
  }
  const bool registering = o.into.empty();
  if (registering && !RegisterSchedule(t, files, &error))
    return Error(kExitFailed, "schedule install: " + error);
  if (JsonOutput()) {
    PrintJson(Json{{"name", t.name}, {"user", t.user}, {"files", KeepsDefinitionFiles() || !registering ? written : Json::array()},
                   {"registered", registering}, {"program", t.program}, {"arguments", ScheduledArguments(t)}});
    return kExitDone;
  }
  if (KeepsDefinitionFiles() || !registering)
    for (const DefinitionFile& f : files) std::printf("wrote %s\n", f.path.c_str());
  std::printf("%s %s: every quarter of an hour, %s\n", registering ? "installed" : "written, not registered,",
              t.name.c_str(), CommandText(t).c_str());
  return kExitDone;
}

int ScheduleRemove(const ScheduleOptions& o) {
  ScheduleTarget t;
  if (int code = TargetOf(o, "schedule remove", false, &t); code != kExitDone) return code;
  const bool registered = o.into.empty();
  std::string error;
  const bool unregistered = registered && UnregisterSchedule(t, &error);
  if (registered && !unregistered) std::fprintf(stderr, "cvdbrx: schedule remove: %s\n", error.c_str());
  if (unregistered && !JsonOutput()) std::printf("disabled %s\n", t.name.c_str());
  Json removed = Json::array();
  if (!registered || KeepsDefinitionFiles()) {
    for (const std::string& path : DefinitionPaths(t.name, DirectoryOf(o))) {
      if (!platform::DefaultEnv()->FileExists(path)) continue;
      platform::Status s = platform::DefaultEnv()->RemoveFile(path);
      if (!s.ok()) return Error(kExitFailed, "schedule remove: " + path + ": " + s.ToString());
      removed.push_back(path);
      if (!JsonOutput()) std::printf("removed %s\n", path.c_str());
    }
  }
  if (registered && !removed.empty() && !ReloadAfterRemoval(t, &error))
    return Error(kExitFailed, "schedule remove: " + error);
  if (removed.empty() && !unregistered)
    return Error(kExitFailed, "schedule remove: no schedule " + t.name + " is installed");
  if (JsonOutput()) PrintJson(Json{{"name", t.name}, {"removed", removed}, {"unregistered", unregistered}});
  return kExitDone;
}

int ScheduleShow(const ScheduleOptions& o) {
  ScheduleTarget t;
  if (int code = TargetOf(o, "schedule show", false, &t); code != kExitDone) return code;
  Json files = Json::array();
  if (!o.into.empty() || KeepsDefinitionFiles()) {
    for (const std::string& path : DefinitionPaths(t.name, DirectoryOf(o))) {
      std::string text;
      const bool there = ReadDefinition(path, &text);
      files.push_back(there ? Json{{"path", path}, {"text", text}} : Json{{"path", path}, {"text", nullptr}});
      if (JsonOutput()) continue;
      if (there) std::printf("%s:\n%s\n", path.c_str(), text.c_str());
      else std::printf("%s: not there\n", path.c_str());
    }
  }
  if (o.into.empty() && !JsonOutput()) ShowRegistered(t);
  // When the run would next work, by the task's own schedule.
  Json due = nullptr;
  const InstallPlaces places = FindInstallPlaces();
  Needs needs;
  needs.commonFiles = true;
  if (CheckInstallation(places, needs).ok()) {
    const DueCheck check = CheckDue(places, LocalNow());
    if (check.exitCode == kExitDone) {
      due = DueJson(check);
      if (!JsonOutput()) std::printf("by the task's schedule: %s\n", DueText(check).c_str());
    } else if (!JsonOutput()) {
      std::printf("by the task's schedule: unknown: %s\n", check.error.c_str());
    }
  }
  if (JsonOutput()) PrintJson(Json{{"name", t.name}, {"files", files}, {"schedule", due}});
  return kExitDone;
}

}  // namespace tool
