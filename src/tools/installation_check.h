// Check before work: is the directory an installation the command can work
// on, and does the configured key open its tables? Said in words before the
// task library is called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tuneup_host.h"

namespace tool {

struct Needs {
  bool commonFiles = false;
  bool dataDir = false;
  bool currYearDir = false;
  bool tablesOpen = false;  // the configured key opens the client tables
};

struct Problem {
  int exitCode = 0;
  std::string message;  // empty: nothing wrong
  bool ok() const { return message.empty(); }
};

Problem CheckInstallation(const InstallPlaces& places, const Needs& needs);

// What is wrong with a configured key before any file is tried: empty when
// it is empty or usable.
std::string KeySettingProblem(const std::string& key);

// The client tables of the data directory: *.DBF in any letter case, sorted.
std::vector<std::string> ClientTablePaths(const std::string& dataDir);

// An engine code in words for people ("the configured key does not open the
// file"), with the code after it.
std::string CodeInWords(int code);

// What every support command says of a file that is not what it works on:
// "PATH: no such file", "PATH: not an xBase table"; empty when the file is
// there and begins as a table does (a known version byte, a whole header).
std::string NotATable(const std::string& path);

}  // namespace tool
