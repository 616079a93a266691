// What an installation holds, read the way a check after a crash needs it:
// every table's records through the engine, every production index checked
// against a fresh build of its own tags, every journal as loading reads it
// (its rescue copy taking its place while one is pending).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reltest {

struct TableState {
  int openCode = 0;                  // engine code of the open; the rest is empty when not 0
  std::vector<std::string> live;     // live records (deletion flag dropped), sorted
  std::vector<std::string> all;      // every record of the header's count, live or deleted, sorted
  std::set<std::string> everRecord;  // every record the file's bytes hold (raw scan)
  std::string indexProblem;          // empty: the index is absent, or complete and correct
  // The same as a read-only open (check, table seek and walk) reads the
  // files: it finishes no pack, so it must not read an index that a
  // committed pack's new index waits to replace.
  std::string readOnlyIndexProblem;
  bool indexPresent = false;
  std::string indexBytes;            // the production index file as the engine opens it
};

// A journal's loaded view: its entries and skipped stretches, as `cvdbrx
// journal dump --json` lists them (counter left out: a rewrite may move it
// on).
struct JournalState {
  bool present = false;
  bool fromRescue = false;
  std::string view;
};

struct InstallState {
  std::map<std::string, TableState> tables;      // by path below the installation
  std::map<std::string, JournalState> journals;  // by path of the .jn1 below the installation
  // The archive of removed records: by the table's path below the
  // installation without ".dbf", lower case, the table's fields of every
  // archived record not restored (as TableState::all holds them), sorted.
  std::map<std::string, std::vector<std::string>> archive;
};

// Copies a directory tree (files and directories, modes kept).
void CopyTree(const std::string& from, const std::string& to);
void RemoveTree(const std::string& path);

// Reads the installation at `root` (ends in '/'). Tables are read from a
// scratch copy made in `scratch`, so that the engine's own recovery on open
// does not do the next run's work for it; `key` is the encryption key or "".
InstallState ReadInstall(const std::string& root, const std::string& scratch, const std::string& key);

// ReadInstall for many states of one installation: a table's state is
// worked out once for each distinct content of its files (the table, its
// index and any pack leftovers), a journal's once for each content of the
// journal and its rescue copy; a crash sweep's states share most of them.
class InstallReader {
 public:
  InstallReader(std::string scratch, std::string key) : scratch_(std::move(scratch)), key_(std::move(key)) {}
  InstallState Read(const std::string& root);
  // Tables and journals read, and those of them whose content was known.
  uint64_t reads() const { return reads_; }
  uint64_t known() const { return known_; }

 private:
  std::string scratch_, key_;
  std::unordered_map<std::string, TableState> tables_;
  std::unordered_map<std::string, JournalState> journals_;
  // An archive folder's records by table, for each content of its files.
  std::unordered_map<std::string, std::map<std::string, std::vector<std::string>>> archives_;
  uint64_t reads_ = 0, known_ = 0;
};

// An installation's state as bytes and back (a preparation shared by
// several test processes); Decode is false for bytes Encode did not write.
void Encode(const InstallState& state, std::string* out);
bool Decode(std::string_view* in, InstallState* state);
void EncodeText(const std::string& text, std::string* out);
bool DecodeText(std::string_view* in, std::string* text);

// A journal's view from its bytes, and from a pending rescue copy's bytes
// with the journal's (empty when it is gone): the journal as its next load
// leaves it.
std::string JournalView(const std::string& bytes);
std::string RescueView(const std::string& rescueBytes, const std::string& journalBytes);

// The raw record bytes of an unencrypted table file, every slot the file's
// length holds.
std::set<std::string> RawRecords(const std::string& dbfPath);

// Problems of a state read after a crash, against the state before the run
// and the state a whole run leaves. `journalStates` lists, per journal, every
// view a whole rewrite may leave behind. Empty when all is well. With
// repeatedEntries, a journal may also hold every entry of one of those views
// and more (entries repeated, none lost); their number is added there.
// With checkArchive, every record is in its table or in the archive, never
// twice in the table, at most once in the archive (a run that archives what
// it removes; the support commands do not).
std::vector<std::string> CheckCrashState(const InstallState& before, const InstallState& after,
                                         const InstallState& now,
                                         const std::map<std::string, std::set<std::string>>& journalStates,
                                         uint64_t* repeatedEntries = nullptr, bool checkArchive = true);

// Problems of a whole run's archive: it must hold every record the run
// removed from a table, once.
std::vector<std::string> CheckWholeRunArchive(const InstallState& before, const InstallState& after);

// Problems of a state that should be the completed work. A journal may hold
// more entries than a whole run leaves (never fewer): their number is added
// to *extraEntries.
std::vector<std::string> CheckCompleted(const InstallState& expected, const InstallState& now,
                                        uint64_t* extraEntries = nullptr);

}  // namespace reltest
