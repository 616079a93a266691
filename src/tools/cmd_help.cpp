// cvdbrx help [COMMAND...]: the program's or a command's help; also the man
// page and the bash completion script, both made from the command table.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/commands.h"
#include "tools/help_text.h"
#include "tools/parser.h"

namespace tool {

int RunHelpFor(const std::vector<std::string>& words) {
  HelpOptions o;
  for (const std::string& w : words) {
    if (w == "--man") o.man = true;
    else if (w == "--bash-completion") o.bashCompletion = true;
    else if (w == "--json") SetJsonOutput(true);
    else if (w == "-h" || w == "--help") continue;
    else o.command.push_back(w);
  }
  return Help(o);
}

int Help(const HelpOptions& o) {
  const Parser& p = CurrentParser();
  if (o.man) {
    std::fputs(ManPage(p).c_str(), stdout);
    return kExitDone;
  }
  if (o.bashCompletion) {
    std::fputs(BashCompletion(p).c_str(), stdout);
    return kExitDone;
  }
  std::string path;
  for (const std::string& w : o.command) {
    if (!w.empty() && w[0] == '-') return UsageError("help: unknown option " + w + " (see cvdbrx help --help)");
    path += (path.empty() ? "" : " ") + w;
  }
  if (!path.empty() && !FindCommand(path))
    return UsageError("help: unknown command '" + path + "' (see cvdbrx --help)");
  if (JsonOutput()) {
    PrintJson(HelpJson(p, path));
    return kExitDone;
  }
  if (path.empty()) {
    std::fputs(ProgramHelp(p).c_str(), stdout);
    return kExitDone;
  }
  std::fputs(CommandHelp(p, path).c_str(), stdout);
  return kExitDone;
}

}  // namespace tool
