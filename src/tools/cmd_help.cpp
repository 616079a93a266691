// cvdbrx help [COMMAND...]: the program's or a command's help; also the man
// page and the bash completion script, both made from the command table.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/command.h"
#include "tools/help_text.h"
#include "tools/parser.h"

namespace tool {
namespace {

bool g_man = false, g_completion = false;

}  // namespace

int RunHelpFor(const std::vector<std::string>& words) {
  const Parser& p = CurrentParser();
  std::vector<std::string> rest;
  for (const std::string& w : words) {
    if (w == "--man") g_man = true;
    else if (w == "--bash-completion") g_completion = true;
    else if (w == "--json") SetJsonOutput(true);
    else if (w == "-h" || w == "--help") continue;
    else rest.push_back(w);
  }
  if (g_man) {
    std::fputs(ManPage(p).c_str(), stdout);
    return kExitDone;
  }
  if (g_completion) {
    std::fputs(BashCompletion(p).c_str(), stdout);
    return kExitDone;
  }
  std::string path;
  for (const std::string& w : rest) {
    if (!w.empty() && w[0] == '-') return UsageError("help: unknown option " + w + " (see cvdbrx help --help)");
    path += (path.empty() ? "" : " ") + w;
  }
  if (!path.empty() && !FindCommand(path))
    return UsageError("help: unknown command '" + path + "' (see cvdbrx --help)");
  if (JsonOutput()) {
    // The command table itself, for scripts and other front ends; one
    // command's entry with its description when one is named.
    auto entry = [&p](const Command& c) {
      Json options = Json::array();
      for (const CLI::Option* o : p.apps.at(c.path)->get_options())
        if (o->get_name() != "--help") options.push_back(o->get_name(true, true));
      return Json{{"command", c.path}, {"group", c.group}, {"synopsis", c.synopsis},
                  {"summary", c.summary}, {"options", options}};
    };
    Json exits = Json::array();
    for (const ExitCodeText& e : ExitCodeTexts()) exits.push_back({{"code", e.code}, {"meaning", e.meaning}});
    if (!path.empty()) {
      Json one = entry(*FindCommand(path));
      one["description"] = FindCommand(path)->description;
      one["exitCodes"] = exits;
      PrintJson(one);
      return kExitDone;
    }
    Json commands = Json::array();
    for (const Command* c : Commands())
      if (!c->hidden) commands.push_back(entry(*c));
    PrintJson(Json{{"commands", commands}, {"exitCodes", exits}});
    return kExitDone;
  }
  if (path.empty()) {
    std::fputs(ProgramHelp(p).c_str(), stdout);
    return kExitDone;
  }
  std::fputs(CommandHelp(p, path).c_str(), stdout);
  return kExitDone;
}

namespace {

CommandRegistrar help({
    "help",
    "help",
    "[COMMAND...] [--man] [--bash-completion]",
    "describe the program or one command",
    "Prints the program's help, or a command's (the same as 'cvdbrx COMMAND "
    "--help'). --man prints the man page in roff, --bash-completion a bash "
    "completion script; both are made from the command table and installed "
    "with the program.",
    [](CLI::App& app) {
      app.add_option("COMMAND", "the command to describe");
      app.add_flag("--man", g_man, "print the man page (roff)");
      app.add_flag("--bash-completion", g_completion, "print the bash completion script");
    },
    // main hands the words after "help" to RunHelpFor before parsing.
    [] { return RunHelpFor({}); },
});

}  // namespace
}  // namespace tool
