// The command line parser made from the command table: one CLI11 app with
// the global options and one subcommand per command.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace tool {

struct Parser {
  CLI::App root{"", "cvdbrx"};
  std::map<std::string, CLI::App*> apps;  // by command path ("table info")
  bool json = false;
  bool version = false;
};

std::unique_ptr<Parser> BuildParser();
// The parser BuildParser made last (for the help command).
const Parser& CurrentParser();

// The deepest command the parsed line named; empty when none.
std::string ParsedCommand(const Parser& p);

}  // namespace tool
