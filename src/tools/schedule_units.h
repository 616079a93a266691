// The definitions `cvdbrx schedule install` writes: a systemd service and
// timer, and a Task Scheduler task (its XML), each starting
// `cvdbrx --install-dir DIR run --if-due --quiet` every quarter of an hour;
// the run decides from the task's schedule whether to work. The program and
// the installation's paths are quoted for the system that reads them back,
// so that no character of theirs changes what runs. Pure text; the files
// are written by cmd_schedule.cpp.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct ScheduleTarget {
  std::string program;     // the host program, absolute
  std::string installDir;  // the installation, absolute
  std::string name;        // the units' or the task's name
  bool user = false;       // the user's own manager or task; else system-wide
  std::string runAs;       // systemd system-wide: the service's user; empty runs it as root
};

// The arguments after the program: --install-dir DIR run --if-due --quiet.
std::vector<std::string> ScheduledArguments(const ScheduleTarget& t);

// What is wrong with a name for a unit or a task (letters, digits, '-'
// and '_', not beginning with '-'), or with a user name; empty when nothing.
std::string ScheduleNameProblem(const std::string& name);
std::string UserNameProblem(const std::string& user);

// One word of a systemd command line: double-quoted, '\\' and '"' escaped,
// control characters as \xNN, and '%' and '$' doubled (systemd's
// specifiers and variables).
std::string SystemdWord(const std::string& text);
std::string ServiceUnit(const ScheduleTarget& t);
std::string TimerUnit(const ScheduleTarget& t);

// One argument of a Windows command line as the C run-time and
// CommandLineToArgvW read it back: quoted, with its backslashes doubled
// before a quote and at the end.
std::string WindowsArgument(const std::string& text);
// Text for XML content: & < > " ' as entities.
std::string XmlText(const std::string& text);
// The task's definition in Task Scheduler's XML (to be stored as UTF-16).
// Task Scheduler expands %NAME% in a task's command and arguments and has
// no escape for it: a path with two '%' or more is refused, with *error.
bool TaskXml(const ScheduleTarget& t, std::string* xml, std::string* error);

}  // namespace tool
