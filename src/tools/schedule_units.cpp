/*
 * Builds, as plain strings, what systemd and Task Scheduler need to start the tune-up every
 * quarter of an hour. ScheduledArguments gives the unquoted argument list that the service unit
 * and the task share, and each side then quotes it for its own reader: SystemdWord for ExecStart,
 * WindowsArgument followed by XmlText for the task. The name and user checks return a message,
 * empty when there is nothing to say. The unit builders insert both values as they stand, so the
 * checks belong before them. TaskXml can refuse a target.
 */
#include "tools/schedule_units.h"

#include <algorithm>
#include <cstdio>

namespace tool {
namespace {

// Goes into the units' Description lines without quoting, so it has to stay on one line and free
// of '%', which systemd expands there. Only TaskXml escapes it.
constexpr const char* kDescription = "Clientra Tune-up of the CVDBRX task library, when its schedule says it is due";

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The program is passed through word like the arguments, because single spaces separate the words
// and a path may hold spaces itself. TaskXml does not use this, as the program has an element of
// its own there.
std::string CommandLineOfWords(const ScheduleTarget& t, std::string (*word)(const std::string&)) {
  std::string out = word(t.program);
  for (const std::string& a : ScheduledArguments(t)) {
    out.push_back(' ');
    out.append(word(a));
  }
  return out;
}

}  // namespace

// Each element is one argument, not yet quoted, so a directory with spaces stays whole until the
// caller quotes it.
std::vector<std::string> ScheduledArguments(const ScheduleTarget& t) {
  return {"--install-dir", t.installDir, "run", "--if-due", "--quiet"};
}

std::string ScheduleNameProblem(const std::string& name) {
  // The name ends up in "Unit=" and before ".timer" and ".service" without quoting, which is why
  // the set of characters is so narrow. A name of 64 characters passes, one of 65 does not.
  if (name.empty() || name[0] == '-' || name.size() > 64 || !std::all_of(name.begin(), name.end(), NameCharacter))
    return "the name '" + name + "' is not 1 to 64 letters, digits, '-' and '_' (not beginning with '-')";
  return std::string();
}

std::string UserNameProblem(const std::string& user) {
  // Dots are allowed here, unlike in a unit's name, and the length is not limited. The value
  // follows "User=" unquoted, so a space or line break has to be refused.
  const bool ok = !user.empty() && user[0] != '-' &&
                  std::all_of(user.begin(), user.end(), [](char c) { return NameCharacter(c) || c == '.'; });
  return ok ? std::string() : "the user name '" + user + "' cannot be named in a unit";
}

std::string SystemdWord(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of UTF-8 text from 0x80 up are not negative and taken for control
  // characters; they pass through unchanged. A line break becomes \x0a, and "50%" becomes "50%%".
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == '%' || c == '$') {
      out += char(c);
      out += char(c);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string ServiceUnit(const ScheduleTarget& t) {
  std::string out = "# Written by 'cvdbrx schedule install'; 'cvdbrx schedule remove' removes it.\n";
  out += "# Started by " + t.name + ".timer every quarter of an hour; the run decides from the\n"
         "# task's schedule whether it is due.\n";
  out += "[Unit]\nDescription=" + std::string(kDescription) + "\n\n";
  // With oneshot the service counts as activating until the program exits, so the timer does not
  // start a second run beside one still at work. The unit has no [Install] section because the
  // timer is what starts it.
  out += "[Service]\nType=oneshot\n";
  if (!t.runAs.empty()) out += "User=" + t.runAs + "\n";
  out += "ExecStart=" + CommandLineOfWords(t, SystemdWord) + "\n";
  return out;
}

std::string TimerUnit(const ScheduleTarget& t) {
  std::string out = "# Written by 'cvdbrx schedule install'; 'cvdbrx schedule remove' removes it.\n";
  out += "[Unit]\nDescription=" + std::string(kDescription) + ": asks every quarter of an hour\n\n";
  // Persistent: a time missed while the machine was off is made up at boot.
  out += "[Timer]\nOnCalendar=*:0/15\nPersistent=true\nUnit=" + t.name + ".service\n\n";
  out += "[Install]\nWantedBy=timers.target\n";
  return out;
}

// Backslashes are counted and held back until the next character shows whether they must be
// doubled. One backslash before a quote comes out as 1 * 2 + 1 = 3 backslashes and the quote,
// while the one in C:\a stays single. A directory ending in a backslash gets two at the end, so
// the closing quote still closes.
std::string WindowsArgument(const std::string& text) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, doubled.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool TaskXml(const ScheduleTarget& t, std::string* xml, std::string* error) {
  // Only the two paths need checking, as the other arguments are fixed words. *xml is written only
  // on success, so a refusal leaves it as it was.
  for (const std::string* path : {&t.program, &t.installDir}) {
    if (std::count(path->begin(), path->end(), '%') >= 2) {
      *error = "Task Scheduler would read %NAME% in '" + *path +
               "' as a variable and has no escape for it; keep the installation in a folder whose path holds "
               "at most one %";
      return false;
    }
    // XmlText passes control characters through, and XML 1.0 admits few of them, so they are
    // stopped here.
    if (std::any_of(path->begin(), path->end(), [](char c) { return (unsigned char)c < 0x20; })) {
      *error = "'" + *path + "' holds a control character, which a task cannot name";
      return false;
    }
  }
  std::string arguments;
  for (const std::string& a : ScheduledArguments(t)) {
    if (!arguments.empty()) arguments.push_back(' ');
    arguments.append(WindowsArgument(a));
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  out += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  out += "  <RegistrationInfo>\n    <Description>" + XmlText(kDescription) +
         "; written by 'cvdbrx schedule install'</Description>\n  </RegistrationInfo>\n";
  // Every quarter of an hour from a date long past, without end; the run
  // decides whether it is due.
  out += "  <Triggers>\n    <TimeTrigger>\n      <StartBoundary>2000-01-01T00:00:00</StartBoundary>\n"
         "      <Repetition>\n        <Interval>PT15M</Interval>\n        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
         "      </Repetition>\n      <Enabled>true</Enabled>\n    </TimeTrigger>\n  </Triggers>\n";
  // The user's own task runs while the user is logged on, with the user's
  // rights and network drives; the machine's runs as SYSTEM.
  out += "  <Principals>\n    <Principal id=\"Author\">\n";
  out += t.user ? "      <LogonType>InteractiveToken</LogonType>\n      <RunLevel>LeastPrivilege</RunLevel>\n"
                : "      <UserId>S-1-5-18</UserId>\n      <RunLevel>HighestAvailable</RunLevel>\n";
  out += "    </Principal>\n  </Principals>\n";
  out += "  <Settings>\n    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n"
         "    <ExecutionTimeLimit>PT12H</ExecutionTimeLimit>\n    <Enabled>true</Enabled>\n  </Settings>\n";
  // Context has to match the id of the Principal above. The arguments are quoted for the command
  // line first and escaped for XML last, since the XML reader undoes its layer first.
  out += "  <Actions Context=\"Author\">\n    <Exec>\n      <Command>" + XmlText(t.program) + "</Command>\n";
  out += "      <Arguments>" + XmlText(arguments) + "</Arguments>\n    </Exec>\n  </Actions>\n</Task>\n";
  *xml = out;
  return true;
}

}  // namespace tool
