#include "tools/command.h"

#include <cstdio>

namespace tool {
namespace {

std::vector<Command>& CommandList() {
  static std::vector<Command> list;
  return list;
}

std::vector<GlobalOption>& OptionList() {
  static std::vector<GlobalOption> list;
  return list;
}

}  // namespace

void RegisterCommand(Command command) { CommandList().push_back(std::move(command)); }
void RegisterGlobalOption(GlobalOption option) { OptionList().push_back(std::move(option)); }
const std::vector<Command>& Commands() { return CommandList(); }
const std::vector<GlobalOption>& GlobalOptions() { return OptionList(); }

bool WantsHelp(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cvdbrx: %s\n", message.c_str());
  return 2;
}

}  // namespace tool
