// The host program's commands and global options. Each command lives in a
// file of its own and registers itself here at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tool {

using Args = std::vector<std::string>;

struct Command {
  std::string name;     // first word on the command line ("info", "table")
  std::string summary;  // one line for the program's --help
  std::string usage;    // the command's --help text
  std::function<int(const Args& args)> run;  // args after the name; exit code
};

// A global option, given before the command: "--name VALUE".
struct GlobalOption {
  std::string name;  // without the leading dashes
  std::string valueName;
  std::string help;
  std::function<bool(const std::string& value, std::string* error)> apply;
};

void RegisterCommand(Command command);
void RegisterGlobalOption(GlobalOption option);
const std::vector<Command>& Commands();
const std::vector<GlobalOption>& GlobalOptions();

struct CommandRegistrar {
  explicit CommandRegistrar(Command c) { RegisterCommand(std::move(c)); }
};
struct GlobalOptionRegistrar {
  explicit GlobalOptionRegistrar(GlobalOption o) { RegisterGlobalOption(std::move(o)); }
};

// Shared by every command: "--help" anywhere in args.
bool WantsHelp(const Args& args);
// Prints "cvdbrx: <message>" to stderr and returns the usage exit code 2.
int UsageError(const std::string& message);

}  // namespace tool
