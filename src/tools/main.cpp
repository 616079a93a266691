// cvdbrx: the host program. Global options first, then one command.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/command.h"

namespace {

void PrintHelp() {
  std::printf("usage: cvdbrx [global options] COMMAND [arguments]\n\nglobal options:\n");
  for (const tool::GlobalOption& o : tool::GlobalOptions()) {
    std::printf("  --%s %s\n      %s\n", o.name.c_str(), o.valueName.c_str(), o.help.c_str());
  }
  std::printf("\ncommands:\n");
  for (const tool::Command& c : tool::Commands()) {
    std::printf("  %-18s %s\n", c.name.c_str(), c.summary.c_str());
  }
  std::printf("\n'cvdbrx COMMAND --help' describes a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
    std::string arg = argv[i];
    if (arg == "--help") {
      PrintHelp();
      return 0;
    }
    std::string name = arg.substr(2), value;
    bool inlineValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const tool::GlobalOption* option = nullptr;
    for (const tool::GlobalOption& o : tool::GlobalOptions()) {
      if (o.name == name) option = &o;
    }
    if (!option) return tool::UsageError("unknown global option " + arg + " (see cvdbrx --help)");
    if (!inlineValue) {
      if (i + 1 >= argc) return tool::UsageError("--" + name + " needs a value");
      value = argv[++i];
    }
    std::string error;
    if (!option->apply(value, &error)) return tool::UsageError("--" + name + ": " + error);
    ++i;
  }
  if (i >= argc) {
    PrintHelp();
    return 2;
  }
  std::string name = argv[i];
  for (const tool::Command& c : tool::Commands()) {
    if (c.name != name) continue;
    tool::Args args(argv + i + 1, argv + argc);
    if (tool::WantsHelp(args)) {
      std::printf("%s", c.usage.c_str());
      return 0;
    }
    try {
      return c.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cvdbrx %s: %s\n", name.c_str(), e.what());
      return 1;
    }
  }
  return tool::UsageError("unknown command '" + name + "' (see cvdbrx --help)");
}
