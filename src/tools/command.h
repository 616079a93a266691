// The host program's command table and global options. The commands are one
// list in help order (command_table.cpp), each a function of its own
// (commands.h); the parser, the help texts, the man page and the shell
// completion are all made from the list.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <vector>

// Declarations only: the whole of CLI11 and of the JSON library costs
// seconds a file, and only the files that parse options or build JSON
// include them.
#include <nlohmann/json_fwd.hpp>

namespace CLI {
class App;
}

namespace tool {

// Every JSON the program writes keeps its keys in the order they are set.
using Json = nlohmann::ordered_json;

// The exit codes, distinct so that a script can tell the cases apart.
enum ExitCode {
  kExitDone = 0,
  kExitNothingUpdated = 1,   // the task's result 1: no table was updated
  kExitUsage = 2,            // the command line is wrong
  kExitNotInstallation = 3,  // no installation, key or task library to work with
  kExitLibraryRaised = 4,    // the task library ended its call on a failure (or raised)
  kExitSkipped = 5,          // done, but a table or journal was left untreated or failed
  kExitFailed = 6,           // a support command could not do its work on a file
};
struct ExitCodeText {
  int code;
  const char* meaning;
};
const std::vector<ExitCodeText>& ExitCodeTexts();

struct Command {
  std::string path;      // words after the program name: "run", "table info"
  std::string group;     // heading it is listed under in the program's help
  std::string synopsis;  // arguments after the path, for the usage line
  std::string summary;   // one line in the program's help
  std::string description;  // paragraphs, blank-line separated; wrapped on output
  // Adds the command's own options and positionals to its parser.
  std::function<void(CLI::App& app)> options;
  // Runs the command once the line is parsed; returns the exit code. Empty
  // for a command that only groups others ("table").
  std::function<int()> run;
  bool hidden = false;
};

// A global option: accepted before or after the command, "--name VALUE" or
// "--name=VALUE".
struct GlobalOption {
  std::string name;  // without the leading dashes
  std::string valueName;
  std::string help;
  std::function<bool(const std::string& value, std::string* error)> apply;
};

// The commands in the table's order: parents before their children.
std::vector<const Command*> Commands();
const Command* FindCommand(const std::string& path);

// A global option is registered with the name of the source file it is in.
void RegisterGlobalOption(GlobalOption option, const char* file);
// By file, then in the file's order. Static objects of different files are
// made in an order of the linker's, which is not the same on every system;
// the help, man page and parser are.
const std::vector<GlobalOption>& GlobalOptions();

struct GlobalOptionRegistrar {
  explicit GlobalOptionRegistrar(GlobalOption o, std::source_location where = std::source_location::current()) {
    RegisterGlobalOption(std::move(o), where.file_name());
  }
};

// --json was given: the command prints one JSON object on standard output.
bool JsonOutput();
void SetJsonOutput(bool on);

// Prints "cvdbrx: <message>" on standard error and, under --json, an
// {"error":..,"exitCode":..} object on standard output; returns code.
int Error(int code, const std::string& message);
int UsageError(const std::string& message);

// One JSON value on a line of its own. Texts that are not UTF-8 are written
// with replacement characters rather than dropped.
void PrintJson(const Json& value);
std::string JsonLine(const Json& value);

}  // namespace tool
