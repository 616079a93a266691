// cvdbrx: the host program. One command, global options before or after it.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/command.h"
#include "tools/config_file.h"
#include "tools/help_text.h"
#include "tools/parser.h"
#include "tools/process_setup.h"
#include "tools/program_arguments.h"
#include "tools/tuneup_host.h"
#include "tools/versions.h"

namespace {

// CLI11's own wording for a word it did not expect, turned into ours.
int ExtrasError(const tool::Parser& p, const CLI::ExtrasError& e) {
  const std::string command = tool::ParsedCommand(p);
  // CLI11 names the words it did not expect after a colon.
  std::string what = e.what();
  std::string first = what.substr(what.find(": ") == std::string::npos ? 0 : what.find(": ") + 2);
  // It lists them last first.
  if (size_t sp = first.rfind(' '); sp != std::string::npos) first = first.substr(sp + 1);
  const tool::Command* c = tool::FindCommand(command);
  if (!first.empty() && first[0] == '-')
    return tool::UsageError("unknown option " + first + " (see cvdbrx " + (command.empty() ? "" : command + " ") +
                            "--help)");
  if (command.empty() || (c && !c->run)) {
    return tool::UsageError("unknown command '" + (command.empty() ? first : command + " " + first) +
                            "' (see cvdbrx " + (command.empty() ? "" : command + " ") + "--help)");
  }
  return tool::UsageError(command + ": unexpected argument '" + first + "' (see cvdbrx " + command + " --help)");
}

}  // namespace

int main(int argc, char** argv) {
  tool::PrepareProcess();
  tool::ProgramArguments arguments(argc, argv);
  if (!arguments.refused().empty()) return tool::UsageError(arguments.refused());
  argc = arguments.argc();
  argv = arguments.argv();
  std::unique_ptr<tool::Parser> parser = tool::BuildParser();
  // "help" names commands rather than runs them, so its words are not parsed
  // as a command line; global options before it still are.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "help") continue;
    bool onlyOptionsBefore = true;
    for (int k = 1; k < i; ++k)
      if (argv[k][0] != '-' && !(k > 1 && std::string(argv[k - 1]).find('=') == std::string::npos &&
                                 std::string(argv[k - 1]).rfind("--", 0) == 0 && std::string(argv[k - 1]) != "--json"))
        onlyOptionsBefore = false;
    if (!onlyOptionsBefore) break;
    try {
      parser->root.parse(i, argv);
    } catch (const CLI::ParseError& e) {
      return tool::UsageError(e.what());
    }
    tool::SetJsonOutput(parser->json);
    return tool::RunHelpFor(std::vector<std::string>(argv + i + 1, argv + argc));
  }
  try {
    parser->root.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    tool::SetJsonOutput(false);
    std::fputs(tool::CommandHelp(*parser, tool::ParsedCommand(*parser)).c_str(), stdout);
    return tool::kExitDone;
  } catch (const CLI::ExtrasError& e) {
    tool::SetJsonOutput(parser->json);
    return ExtrasError(*parser, e);
  } catch (const CLI::ParseError& e) {
    tool::SetJsonOutput(parser->json);
    const std::string command = tool::ParsedCommand(*parser);
    return tool::UsageError(std::string(e.what()) + " (see cvdbrx " + (command.empty() ? "" : command + " ") +
                            "--help)");
  }
  tool::SetJsonOutput(parser->json);
  if (parser->version) return tool::PrintVersions();
  const std::string command = tool::ParsedCommand(*parser);
  if (command.empty()) {
    std::fputs(tool::ProgramHelp(*parser).c_str(), stderr);
    return tool::UsageError("no command given");
  }
  const tool::Command* c = tool::FindCommand(command);
  if (!c->run) {
    std::fputs(tool::CommandHelp(*parser, command).c_str(), stderr);
    return tool::UsageError(command + " needs a subcommand");
  }
  // A run with a secret configured holds it in memory, and the client data
  // it reads: no dump of it, unless support asked for one.
  if (!tool::CoreDumpsAllowed() && tool::ConfigFile(tool::FindInstallPlaces().libraryDir).HoldsSecrets())
    tool::KeepOutOfDumps();
  try {
    return c->run();
  } catch (const std::exception& e) {
    return tool::Error(tool::kExitFailed, command + ": " + e.what());
  }
}
