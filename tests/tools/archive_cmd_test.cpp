// cvdbrx archive list|show|restore after a tune-up of the sample: every
// record the run removed is in the archive once, with its reason, and comes
// back into its table unless it would repeat a unique key.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/table.h"
#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
using nlohmann::json;
namespace fs = std::filesystem;

cvtest::RunResult Host(const std::string& installDir, const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY -u CVDBRX_ARCHIVE_KEEP_DAYS " + Quote(cvtest::HostProgram()) +
                          " --install-dir " + Quote(installDir) + " --progress none " + args);
}

// A command's JSON; a run of the sample may exit 5 (it holds tables a run
// leaves alone).
json HostJson(const std::string& installDir, const std::string& args) {
  cvtest::RunResult r = Host(installDir, args + " --json");
  const bool done = r.exitCode == 0 || (args == "run" && r.exitCode == 5);
  EXPECT_TRUE(done) << args << ": exit " << r.exitCode << ": " << r.err;
  return done ? json::parse(r.out) : json::object();
}

// A record as `table list` or `archive show` gives it: its number and its
// table's fields (the archive's own left out).
using Record = std::pair<long, std::map<std::string, std::string>>;

Record TableRecord(const json& row, long recno) {
  Record r{recno, {}};
  for (const auto& [k, v] : row.items())
    if (k != "recno" && k != "deleted" && k.rfind("ARC_", 0) != 0) r.second[k] = v.get<std::string>();
  return r;
}

// The client tables and the common table.
std::vector<std::string> Tables(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir + "Clientra"))
    if (e.path().extension() == ".DBF") out.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator(dir + "Common")) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "eindb.dbf") out.push_back(e.path().string());
  }
  return out;
}

// A table's records read in-process, as `table list` shows them, each
// with whether it is deleted; every record the file holds (a run repairs a
// header that counts too few first); with the key of the installation's
// cvdbrx.conf, if it has one.
std::vector<std::pair<Record, bool>> ReadRecords(const std::string& installDir, const std::string& path) {
  engine::Options o;
  o.readOnly = true;
  const std::string conf = cvtest::ReadFile(installDir + "cvdbrx.conf");
  const size_t at = conf.find("EncryptionKey=");
  if (at != std::string::npos) o.key = conf.substr(at + 14, 16);
  std::unique_ptr<engine::Table> t;
  std::vector<std::pair<Record, bool>> out;
  EXPECT_EQ(engine::Table::Open(path, o, &t), 0) << path;
  uint32_t stored = 0;
  if (!t || t->StoredRecordCount(&stored) != 0) return out;
  std::string raw;
  EXPECT_EQ(t->ReadStoredRecords(1, stored, &raw), 0) << path;
  const size_t len = t->recordLength();
  for (uint32_t r = 1; r <= stored && raw.size() >= r * len; ++r) {
    const std::string rec = raw.substr((r - 1) * len, len);
    Record out1{long(r), {}};
    for (const engine::Field& f : t->fields()) {
      std::string v = rec.substr(f.offset, f.length);
      v.erase(v.find_last_not_of(' ') + 1);
      out1.second[f.name] = v;
    }
    out.emplace_back(out1, rec[0] == '*');
  }
  return out;
}

class ArchiveCommand : public testing::Test {
 protected:
  // The sample tuned up; what each table held before, and what the run
  // removed. With keep, only those client tables are left in the sample.
  void TuneUp(const std::string& sampleArgs, const std::set<std::string>& keep = {}) {
    ASSERT_EQ(cvtest::SampleInstallation(dir.path(), sampleArgs).exitCode, 0);
    if (!keep.empty())
      for (const auto& e : fs::directory_iterator(dir / "Clientra"))
        if (!keep.count(e.path().stem().string())) fs::remove_all(e.path());
    for (const std::string& t : Tables(dir.path()))
      for (const auto& [rec, deleted] : ReadRecords(dir.path(), t)) before[t].emplace(rec, deleted);
    run = HostJson(dir.path(), "run");
    for (const std::string& t : Tables(dir.path())) {
      std::multiset<std::map<std::string, std::string>> kept;
      for (const auto& [rec, deleted] : ReadRecords(dir.path(), t)) kept.insert(rec.second);
      // What the table still holds (a repeat's first record, what a table
      // left alone keeps) matches live records first; the rest left it.
      for (bool deletedPass : {false, true}) {
        for (const auto& [rec, deleted] : before[t]) {
          if (deleted != deletedPass) continue;
          auto k = kept.find(rec.second);
          if (k != kept.end()) kept.erase(k);
          else removed[t].emplace(rec, deleted);
        }
      }
    }
  }
  // Each table's archived records: (its number in the table, fields) ->
  // the archive's row.
  std::map<Record, json> Archived(const std::string& table) {
    std::map<Record, json> out;
    const json shown = HostJson(dir.path(), "archive show " + Quote(table));
    for (const json& run : shown["runs"]) {
      for (json row : run["records"]) {
        const Record r = TableRecord(row, std::stol(row["ARC_RECNO"].get<std::string>()));
        row["run"] = run["run"];
        EXPECT_EQ(out.count(r), 0u) << table << ": record " << r.first << " archived twice";
        out[r] = row;
      }
    }
    return out;
  }

  cvtest::TempDir dir;
  json run;
  std::map<std::string, std::map<Record, bool>> before, removed;
};

TEST_F(ArchiveCommand, EveryRecordARunRemovesIsArchivedOnceWithItsReason) {
  TuneUp("--records 8");
  // Per run and table, with the reasons.
  uint64_t listed = 0;
  std::map<std::string, uint64_t> listedOf;  // by the table's name without ".dbf"
  const json list = HostJson(dir.path(), "archive list");
  for (const json& r : list["runs"]) {
    EXPECT_FALSE(r["pending"].get<bool>());
    EXPECT_EQ(r["records"].get<uint64_t>(),
              r["reasons"]["repeat"].get<uint64_t>() + r["reasons"]["deleted"].get<uint64_t>());
    listed += r["records"].get<uint64_t>();
    listedOf[r["table"].get<std::string>()] += r["records"].get<uint64_t>();
  }
  uint64_t total = 0, repeats = 0, deleted = 0;
  for (const std::string& t : Tables(dir.path())) {
    const std::string name = fs::path(t).stem().string();
    EXPECT_EQ(listedOf[name], removed[t].size()) << t;
    if (removed[t].empty()) continue;
    const std::map<Record, json> archived = Archived(t);
    EXPECT_EQ(archived.size(), removed[t].size()) << t;
    for (const auto& [rec, wasDeleted] : removed[t]) {
      auto a = archived.find(rec);
      ASSERT_NE(a, archived.end()) << t << ": removed record " << rec.first << " is not in the archive";
      const json& row = a->second;
      EXPECT_EQ(row["ARC_REASON"], wasDeleted ? "D" : "R") << t << " record " << rec.first;
      if (!wasDeleted) {
        EXPECT_NE(row["ARC_TAG"], "");
        EXPECT_NE(row["ARC_KEY"], "");
      }
      EXPECT_EQ(row["ARC_STATE"], "");
      (wasDeleted ? deleted : repeats)++;
    }
    total += archived.size();
  }
  EXPECT_GT(repeats, 0u);
  EXPECT_GT(deleted, 0u);
  // The run's report says what the archive holds.
  EXPECT_EQ(run["archive"]["after"]["records"].get<uint64_t>(), total);
  EXPECT_EQ(run["archive"]["before"]["records"].get<uint64_t>(), 0u);

  EXPECT_EQ(listed, total);
  // A second run removes nothing and archives nothing.
  const json again = HostJson(dir.path(), "run");
  EXPECT_EQ(again["archive"]["after"]["records"].get<uint64_t>(), total);
  const cvtest::RunResult text = Host(dir.path(), "run");
  EXPECT_NE(text.out.find("archive:          " + std::to_string(total) + " records in "), std::string::npos) << text.out;
}

// One table's archived records of each reason, and the restore command.
class ArchiveRestore : public ArchiveCommand {
 protected:
  // A table with both a repeat and a record deleted before the run.
  void Choose() {
    for (const std::string& t : Tables(dir.path())) {
      bool r = false, d = false;
      for (const auto& [rec, wasDeleted] : removed[t]) (wasDeleted ? d : r) = true;
      if (r && d) {
        table = t;
        break;
      }
    }
    ASSERT_FALSE(table.empty());
    for (const auto& [rec, row] : Archived(table))
      (row["ARC_REASON"] == "R" ? repeats : deleted).emplace_back(rec, row);
  }
  // Restores the records deleted before the run one by one until one comes
  // back: the sample's deleted records are mostly copies of live ones,
  // whose keys refuse them. Each refusal says why.
  void RestoreADeletedRecord() {
    for (const auto& d : deleted) {
      cvtest::RunResult r = Restore(d.second);
      if (r.exitCode == 0) {
        deletedBefore = d;
        return;
      }
      EXPECT_EQ(r.exitCode, 6);
      EXPECT_NE(r.err.find("would repeat the key"), std::string::npos) << r.err;
      EXPECT_EQ(Holds(d.first), 0u);
    }
    FAIL() << table << ": no deleted record could be restored";
  }
  cvtest::RunResult Restore(const json& row) {
    return Host(dir.path(), "archive restore " + Quote(table) + " --run " + row["run"].get<std::string>() +
                                " --record " + std::to_string(row["recno"].get<long>()));
  }
  size_t Holds(const Record& rec) {
    size_t n = 0;
    for (const auto& [r, deleted] : ReadRecords(dir.path(), table)) n += !deleted && r.second == rec.second;
    return n;
  }

  std::string table;
  std::vector<std::pair<Record, json>> repeats, deleted;
  std::pair<Record, json> deletedBefore;
};

TEST_F(ArchiveRestore, ADeletedRecordComesBackARepeatIsRefused) {
  TuneUp("--records 8");
  Choose();
  ASSERT_FALSE(repeats.empty());
  cvtest::RunResult refused = Restore(repeats[0].second);
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_NE(refused.err.find("would repeat the key"), std::string::npos) << refused.err;
  EXPECT_EQ(Holds(repeats[0].first), 0u);

  ASSERT_NO_FATAL_FAILURE(RestoreADeletedRecord());
  EXPECT_EQ(Holds(deletedBefore.first), 1u);
  EXPECT_EQ(Archived(table).at(deletedBefore.first)["ARC_STATE"], "R");
  // The index was rebuilt over it: the table checks clean.
  const json info = HostJson(dir.path(), "table info " + Quote(table));
  for (const json& tag : info["tags"]) EXPECT_EQ(tag["keyCount"], info["recordCount"]) << tag["tag"];
  // Not twice.
  EXPECT_EQ(Restore(deletedBefore.second).exitCode, 6);
  EXPECT_EQ(Holds(deletedBefore.first), 1u);
}

// The table restored into and one beside it: each file the shipped program's
// run writes derives its key with the shipped rounds (28 ms a file, about
// ten times that under the sanitizers), and the whole sample's run writes
// some seventy.
TEST_F(ArchiveRestore, IntoAnEncryptedTable) {
  TuneUp("--records 8 --encrypt", {"EFMAIN", "EFSTATUS"});
  Choose();
  ASSERT_NO_FATAL_FAILURE(RestoreADeletedRecord());
  EXPECT_EQ(Holds(deletedBefore.first), 1u);
  EXPECT_TRUE(HostJson(dir.path(), "table info " + Quote(table))["encrypted"].get<bool>());
  // The archive is encrypted too: nothing of it reads without the key.
  for (const auto& e : fs::recursive_directory_iterator(dir / "Clientra/CVLOG-Archive")) {
    const std::string bytes = cvtest::ReadFile(e.path());
    for (const auto& [k, v] : deletedBefore.first.second) {
      if (v.size() > 6) {
        EXPECT_EQ(bytes.find(v), std::string::npos) << e.path() << " shows " << k;
      }
    }
  }
}

TEST_F(ArchiveRestore, SeveralRunsNeedTheRunNamed) {
  TuneUp("--records 8");
  Choose();
  // A second archive file of the table, as a later run would leave.
  const std::string archive = dir / "Clientra/CVLOG-Archive/";
  for (const auto& e : fs::directory_iterator(archive)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(fs::path(table).stem().string() + ".", 0) == 0)
      fs::copy_file(e.path(), archive + fs::path(table).stem().string() + ".20260101-000000.dbf");
  }
  cvtest::RunResult r = Host(dir.path(), "archive restore " + Quote(table) + " --record 1");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("name one with --run"), std::string::npos) << r.err;
}

}  // namespace
