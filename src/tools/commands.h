// The host program's commands, one function each. A command's inputs are
// its arguments: the option structure its line was parsed into (by
// command_table.cpp, the one place that knows the parser), or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sample/installation.h"

namespace tool {

// Each returns the program's exit code (command.h).

struct ArchiveListOptions {
  std::string table;  // a path, or a name in the data directory; empty: every table
};
int ArchiveList(const ArchiveListOptions& o);

struct ArchiveShowOptions {
  std::string table;
  std::string forExpr;  // keep the records for which it is true
  std::string run;      // one run's stamp; empty: every run
};
int ArchiveShow(const ArchiveShowOptions& o);

struct ArchiveRestoreOptions {
  std::string table;
  std::vector<uint32_t> records;  // numbers in the run's archive file
  std::string run;                // needed when the table has several runs
};
int ArchiveRestore(const ArchiveRestoreOptions& o);

int Catalogue();

struct CheckOptions {
  bool resetUsersAlways = false;  // foretell a run given that flag
};
int Check(const CheckOptions& o);

int Demo();

struct HelpOptions {
  std::vector<std::string> command;  // the command to describe; empty: the program
  bool man = false;
  bool bashCompletion = false;
};
int Help(const HelpOptions& o);

struct HistoryOptions {
  size_t last = 10;
};
int History(const HistoryOptions& o);

int Info();

struct JournalDumpOptions {
  std::string file;
};
int JournalDump(const JournalDumpOptions& o);

int RepairJournals();
int CompactJournals();
int Reindex();

struct RunOptions {
  bool resetUsersAlways = false;
  bool ifDue = false;  // only when the task's schedule says it is due
  bool quiet = false;  // only what failed or was left undone, and the result line
};
int Run(const RunOptions& o);

struct ScheduleOptions {
  bool user = false;                // the user's own timer or task; else system-wide
  std::string into;                 // write the files here and register nothing
  std::string name = "cvdbrx-tuneup";  // of the units or the task
};
int ScheduleInstall(const ScheduleOptions& o);
int ScheduleRemove(const ScheduleOptions& o);
int ScheduleShow(const ScheduleOptions& o);

struct SampleInstallOptions {
  std::string dir;
  sample::InstallationOptions sample;
};
int SampleInstall(const SampleInstallOptions& o);

int Status();

struct TableFileOptions {
  std::string file;
};
int TableInfo(const TableFileOptions& o);

struct TableWalkOptions {
  std::string file;
  std::string tag;
};
int TableWalk(const TableWalkOptions& o);

int TableReindex(const TableFileOptions& o);

struct TableListOptions {
  std::string file;
  std::string fields;   // comma-separated; empty: all
  std::string forExpr;  // keep the records for which it is true
  bool deleted = false;
  bool tsv = false;
};
int TableList(const TableListOptions& o);

struct TableSeekOptions {
  std::string file;
  std::string tag;
  std::string key;
  std::string fields;
  bool tsv = false;
};
int TableSeek(const TableSeekOptions& o);

int TablePack(const TableFileOptions& o);
int TableMaintain(const TableFileOptions& o);

}  // namespace tool
