// cvdbrx check: a diagnosis that changes no byte, and whose dry run says
// what the tune-up then does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/cdx_reader.h"
#include "platform/os/env.h"

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

cvtest::RunResult Host(const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " " + args);
}

// Every file's bytes and modification time, by path.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                             std::to_string(st.st_mode) + " " +
                             (e.is_regular_file() ? cvtest::ReadFile(e.path().string()) : std::string("<dir>"));
  }
  return out;
}

nlohmann::json RowOf(const nlohmann::json& rows, const std::string& path) {
  for (const auto& row : rows)
    if (row["path"] == path) return row;
  return nullptr;
}

std::vector<std::string> SortedUpper(const nlohmann::json& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string s = n;
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void SetHeaderCount(const std::string& table, uint32_t count) {
  std::string bytes = cvtest::ReadFile(table);
  for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = char(count >> (8 * i));
  cvtest::WriteFile(table, bytes);
}

uint32_t HeaderCount(const std::string& table) {
  const std::string b = cvtest::ReadFile(table);
  return uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8 | uint32_t(uint8_t(b[6])) << 16 |
         uint32_t(uint8_t(b[7])) << 24;
}

// The first leaf of the index's first tag links to itself: a walk along the
// leaf chain would go round, and only the structural check tells.
void LoopTheLeafChain(const std::string& index) {
  std::unique_ptr<platform::File> file;
  ASSERT_TRUE(platform::DefaultEnv()->OpenFile(index, platform::kOpenRead, &file).ok());
  std::unique_ptr<engine::cdx::Reader> reader;
  ASSERT_TRUE(engine::cdx::Reader::Open(file.get(), &reader).ok());
  ASSERT_FALSE(reader->tags().empty());
  const engine::cdx::TagInfo& tag = reader->tags().front();
  uint32_t page = tag.header.root;
  engine::cdx::Page p;
  ASSERT_TRUE(reader->ReadPage(page, tag.keyLength(), ' ', &p).ok());
  while (!p.leaf) {
    page = p.children[0];
    ASSERT_TRUE(reader->ReadPage(page, tag.keyLength(), ' ', &p).ok());
  }
  file->Close();
  std::string bytes = cvtest::ReadFile(index);
  for (int i = 0; i < 4; ++i) bytes[size_t(page + 8 + i)] = char(page >> (8 * i));
  cvtest::WriteFile(index, bytes);
}

// Every number check foretells against what the run then did: each table's
// outcome, counts, header and tags, each journal's entries and bytes, the
// users file, its lock, the temporary files, the common table and the exit
// code.
void CompareWithTheRun(const nlohmann::json& check, const nlohmann::json& run, int checkExit, int runExit) {
  EXPECT_EQ(checkExit, check["exitCode"].get<int>());
  if (checkExit == 0) {
    EXPECT_TRUE(runExit == 0 || runExit == 5) << runExit;
  } else {
    EXPECT_EQ(runExit, checkExit);
  }
  // A run refused because another is running reports no after-state.
  if (run.value("refused", false)) {
    EXPECT_EQ(check["tuneUpRunning"], true) << check;
    EXPECT_FALSE(run.contains("tables")) << run;
    return;
  }
  // A run the library raised out of returns no result.
  if (runExit != 4) {
    EXPECT_EQ(run["result"], check["result"]);
  }
  int compared = 0;
  long deleted = 0, changed = 0;
  for (const auto& t : check["tables"]) {
    const std::string path = t["path"];
    SCOPED_TRACE(path);
    const nlohmann::json r = RowOf(run["tables"], path);
    ASSERT_FALSE(r.is_null());
    const nlohmann::json& f = t["run"];
    if (f.value("why", "") == "the run stops before the tables") {
      EXPECT_EQ(r["before"], r["after"]);
      continue;
    }
    EXPECT_EQ(r["outcome"], f["outcome"]) << t << "\n" << r;
    if (r["outcome"] == "changed") ++changed;
    if (f.contains("records")) {
      EXPECT_EQ(r["after"]["records"], f["records"]);
      EXPECT_EQ(r["after"]["headerCount"], f["records"]);
      EXPECT_EQ(r["after"]["deleted"], 0);
      EXPECT_EQ(t["fileRecords"].get<long>() - f["recordsDeleted"].get<long>(), r["after"]["records"].get<long>());
      EXPECT_EQ(SortedUpper(r["after"]["tags"]), SortedUpper(f["tags"]));
      deleted += f["recordsDeleted"].get<long>();
      ++compared;
    } else if (f["headerRepaired"].get<bool>()) {
      EXPECT_EQ(r["after"]["headerCount"], t["fileRecords"]);
    } else if (r["after"]["code"] == 0) {
      EXPECT_EQ(r["after"]["headerCount"], t["headerCount"]);
    }
  }
  EXPECT_EQ(check["totals"]["recordsDeleted"].get<long>(), deleted);
  EXPECT_EQ(check["totals"]["tablesChanged"].get<long>(), changed);
  for (const auto& j : check["journals"]) {
    SCOPED_TRACE(j["path"].get<std::string>());
    if (j["run"].is_null()) continue;
    const nlohmann::json r = RowOf(run["journals"]["files"], j["path"]);
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["after"]["entries"], j["run"]["rewritten"].get<bool>() ? j["run"]["entries"] : j["entries"]);
    EXPECT_EQ(r["after"]["bytes"], j["run"]["rewritten"].get<bool>() ? j["run"]["bytes"] : j["bytes"]);
  }
  EXPECT_EQ(run["journals"]["after"]["bytes"], check["totals"]["journalBytesAfter"]);
  const nlohmann::json& common = check["commonFiles"];
  EXPECT_EQ(run["commonFiles"]["usersFileReset"], common["usersFile"]["reset"]);
  EXPECT_EQ(run["commonFiles"]["usersLockRemoved"], common["usersLock"]["removed"]);
  EXPECT_EQ(run["commonFiles"]["tempFilesDeleted"], check["totals"]["tempFilesDeleted"]);
  const nlohmann::json& table = run["commonFiles"]["commonTable"];
  if (common["commonTable"]["packed"].get<bool>()) {
    EXPECT_EQ(table["after"]["records"], common["commonTable"]["recordsAfter"]);
  } else {
    EXPECT_EQ(table["after"], table["before"]);
  }
  if (checkExit == 0) {
    EXPECT_GT(compared, 10);
  }
}

TEST(CheckCommand, ChangesNoByteAndForetellsTheDeletions) {
  for (const char* extra : {"", " --encrypt"}) {
    SCOPED_TRACE(extra);
    cvtest::TempDir dir;
    ASSERT_EQ(cvtest::SampleInstallation(dir.path(), std::string("--records 6") + extra).exitCode, 0);
    const auto before = Files(dir.path());
    cvtest::RunResult text = Host("--install-dir " + Quote(dir.path()) + " check");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("ready for a run:   yes"), std::string::npos) << text.out;
    cvtest::RunResult r = Host("check --json --install-dir " + Quote(dir.path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(dir.path()), before);

    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["edition"], "Corvantis");
    EXPECT_EQ(j["directories"]["data"]["found"], true);
    EXPECT_EQ(j["key"]["configured"], std::string(extra).empty() ? false : true);
    EXPECT_EQ(j["journals"].size(), 5u);
    std::map<std::string, long> foretold;
    for (const auto& t : j["tables"]) {
      ASSERT_EQ(t["code"], 0) << t;
      long n = t["deleted"].get<long>();
      for (const auto& [tag, count] : t["repeatedKeys"].items()) n += count.get<long>();
      foretold[t["path"]] = n;
      if (t["path"].get<std::string>().ends_with("EFSTATUS.DBF")) {
        EXPECT_EQ(t["fileRecords"].get<int>(), t["headerCount"].get<int>() + 3);
      }
      if (t["path"].get<std::string>().ends_with("CLIENTS.DBF")) {
        EXPECT_EQ(t["catalogued"], false);
      }
    }

    // The run deletes what check said it would: over the records the file
    // holds, which the header repair makes the table's.
    r = Host("--progress none --install-dir " + Quote(dir.path()) + " run --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    int compared = 0;
    for (const auto& t : run["tables"]) {
      if (t["outcome"] != "changed") continue;
      EXPECT_EQ(t["before"]["fileRecords"].get<long>() - t["after"]["records"].get<long>(), foretold[t["path"]])
          << t["path"];
      ++compared;
    }
    EXPECT_GT(compared, 10);
    // Every other number, and the structural check passes every index the
    // engine wrote.
    CompareWithTheRun(j, run, 0, r.exitCode);
    for (const auto& t : j["tables"]) EXPECT_TRUE(t["indexDamaged"].is_null()) << t;
  }
}

struct ForecastCase {
  const char* what;
  const char* sample;
  std::function<void(const cvtest::TempDir&)> damage;
  std::string hold;  // a file held by another program across both commands
  const char* flags = "";
};

// check --json, then run --json, on one installation; what check said.
nlohmann::json CheckThenRun(const ForecastCase& c) {
  cvtest::TempDir dir;
  EXPECT_EQ(cvtest::SampleInstallation(dir.path(), std::string("--records 6") + c.sample).exitCode, 0);
  if (c.damage) c.damage(dir);
  if (!c.hold.empty() && !fs::exists(dir / c.hold)) cvtest::WriteFile(dir / c.hold, "");
  const auto before = Files(dir.path());
  const std::string host = "env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) +
                           " --progress none --install-dir " + Quote(dir.path());
  // The hold is a shell's flock, as a workstation holds a file, kept for the
  // length of the command.
  const std::string hold = c.hold.empty() ? "" : "exec 9<" + Quote(dir / c.hold) + " && flock -x -n 9 && ";
  const cvtest::RunResult checked = cvtest::RunShell(hold + host + " check --json" + c.flags + " >" +
                                                     Quote(dir / "check.json") + " 2>" + Quote(dir / "check.err") +
                                                     "; echo $? >" + Quote(dir / "check.rc"));
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  const int checkExit = std::stoi(cvtest::ReadFile(dir / "check.rc"));
  const nlohmann::json check = nlohmann::json::parse(cvtest::ReadFile(dir / "check.json"));
  // Why a run now would not do its work is said on standard error too.
  const std::string said = cvtest::ReadFile(dir / "check.err");
  EXPECT_EQ(said.find("cvdbrx: check: "), checkExit == 0 ? std::string::npos : 0u) << said;
  for (const char* f : {"check.json", "check.err", "check.rc"}) fs::remove(dir / f);
  EXPECT_EQ(Files(dir.path()), before) << "check changed a file";

  const cvtest::RunResult ran = cvtest::RunShell(hold + host + " run --json" + c.flags);
  const nlohmann::json run = nlohmann::json::parse(ran.out);
  CompareWithTheRun(check, run, checkExit, ran.exitCode);
  return check;
}

// The sample as written is compared in ChangesNoByteAndForetellsTheDeletions.
TEST(CheckCommand, ForetellsEveryNumberOfTheRunThatFollowsOnDamage) {
  const ForecastCase cases[] = {
      {"a header counting more records than the file holds", "",
       [](const cvtest::TempDir& d) {
         SetHeaderCount(d / "Clientra/EFMAIN.DBF", HeaderCount(d / "Clientra/EFMAIN.DBF") + 2);
       },
       ""},
      {"a header counting far fewer", "", [](const cvtest::TempDir& d) { SetHeaderCount(d / "Clientra/EFPAYMNT.DBF", 1); },
       ""},
      {"an index whose leaf chain loops", "", [](const cvtest::TempDir& d) { LoopTheLeafChain(d / "Clientra/EFMAIN.CDX"); },
       ""},
      {"the users file reset whatever fails", "", nullptr, "", " --reset-users-always"},
  };
  for (const ForecastCase& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json check = CheckThenRun(c);
    nlohmann::json efmain;
    for (const auto& t : check["tables"])
      if (t["path"].get<std::string>().ends_with("EFMAIN.DBF")) efmain = t;
    if (std::string(c.what).starts_with("a header counting more")) {
      EXPECT_EQ(efmain["run"]["headerRepaired"], true) << efmain;
      EXPECT_EQ(efmain["headerCount"].get<long>(), efmain["fileRecords"].get<long>() + 2) << efmain;
    }
    if (std::string(c.what).starts_with("an index")) {
      EXPECT_FALSE(efmain["indexDamaged"].is_null()) << efmain;
      EXPECT_TRUE(efmain["missingTags"].empty()) << efmain;
    } else {
      EXPECT_TRUE(efmain["indexDamaged"].is_null()) << efmain;
    }
  }
}

// A file another program holds: a temporary file the clean-up cannot delete
// ends the run, the log held by a tune-up refuses it; a held table is
// foretold as failing (the run would wait a minute for it first).
TEST(CheckCommand, ForetellsWhatAFileAnotherProgramHoldsDoesToTheRun) {
  const ForecastCase cases[] = {
      {"a temporary file held by another program", "", nullptr, "Common/~$export.dat"},
      {"another tune-up running", "", nullptr, "Common/CLTUNEUP.TXT"},
  };
  for (const ForecastCase& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json check = CheckThenRun(c);
    EXPECT_EQ(check["exitCode"], 4);
  }

  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  const std::string table = dir / "Clientra/EFMAIN.DBF";
  cvtest::RunResult r = cvtest::RunShell("exec 9<" + Quote(table) + " && flock -x -n 9 && " + "env -u CVDBRX_ENCRYPTION_KEY " +
                                         Quote(cvtest::HostProgram()) + " --install-dir " + Quote(dir.path()) +
                                         " check --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json row = RowOf(nlohmann::json::parse(r.out)["tables"], table);
  EXPECT_EQ(row["held"], true) << row;
  EXPECT_EQ(row["run"]["outcome"], "failed") << row;
}

// A journal another program holds open exclusively is reported as held.
TEST(CheckCommand, AHeldJournalIsSaidToBeHeld) {
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  const std::string journal = dir / "CY2018/Office/FRONTDESK.jn1";
  // flock held by a shell for the length of the check.
  cvtest::RunResult r = cvtest::RunShell("exec 9<" + Quote(journal) + " && flock -x -n 9 && env -u CVDBRX_ENCRYPTION_KEY " +
                                         Quote(cvtest::HostProgram()) + " --install-dir " + Quote(dir.path()) +
                                         " check --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  int held = 0;
  for (const auto& f : j["journals"]) {
    EXPECT_EQ(f["held"], f["path"] == journal) << f["path"];
    held += f["held"].get<bool>();
  }
  EXPECT_EQ(held, 1);
}

// A cvdbrx.conf that another user could have written (to send the report
// and its token to a server of their own) is refused by every command that
// reads it, before anything is touched, and check says why; as ssh refuses
// its configuration, root's and this user's own are used.
TEST(CheckCommand, AConfigurationAnotherUserCouldHaveWrittenIsRefused) {
  cvtest::TempDir dir;
  ASSERT_EQ(cvtest::SampleInstallation(dir.path(), "--records 2").exitCode, 0);
  const std::string conf = dir / "cvdbrx.conf";
  const std::string table = dir / "Clientra/EFMAIN.DBF";
  // Under wine the Windows program sees the file's access list, which
  // stands for the POSIX owner and the others' bits, not the group's.
  const bool windowsProgram = std::getenv("CVDBRX_TEST_HOST_PROGRAM") != nullptr;
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool seenOnWindows;
  } cases[] = {
      {"writable by its group", 0660, 0, false},
      {"writable by all users", 0606, 0, true},
      {"owned by another user", 0600, 65534, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != 0 && ::geteuid() != 0) {
      std::printf("skipped (giving a file to another user needs root): %s\n", c.what);
      continue;
    }
    if (windowsProgram && !c.seenOnWindows) continue;
    ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(conf.c_str(), c.owner, gid_t(-1)), 0);
    const auto before = Files(dir.path());
    const std::string refused = "the installation's configuration is refused: ";

    cvtest::RunResult r = Host("--install-dir " + Quote(dir.path()) + " check --json");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["ready"], false);
    EXPECT_EQ(j.value("problem", "").rfind(refused, 0), 0u) << r.out;
    EXPECT_NE(j.value("problem", "").find("cvdbrx.conf: "), std::string::npos) << r.out;
    EXPECT_EQ(j["configuration"]["problem"], j["problem"]);
    EXPECT_EQ(j["configuration"]["found"], true);
    for (const std::string& command : {std::string("--progress none run"), std::string("--progress none reindex"),
                                       std::string("repair-journals"), "table info " + Quote(table)}) {
      r = Host("--install-dir " + Quote(dir.path()) + " " + command);
      EXPECT_EQ(r.exitCode, 3) << command;
      EXPECT_NE(r.err.find(refused), std::string::npos) << command << ": " << r.err;
    }
    EXPECT_EQ(Files(dir.path()), before);
  }

  ASSERT_EQ(::chown(conf.c_str(), ::geteuid(), gid_t(-1)), 0);
  ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
  cvtest::RunResult r = Host("--install-dir " + Quote(dir.path()) + " check --json");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["configuration"]["problem"], "");
}

// A pack whose new index has not been put in place yet (its second rename
// failed, or a crash came between the two): check says so, and neither it
// nor table walk reads the index that describes the table before its pack.
TEST(CheckCommand, AnIndexAPackLeftPendingIsSaidToBePendingAndNotRead) {
  cvtest::TempDir dir;
  ASSERT_EQ(Host("sample-install " + Quote(dir.path()) + " --records 4").exitCode, 0);
  cvtest::RunResult r = Host("check --json --install-dir " + Quote(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  std::string table, tag;
  for (const auto& t : j["tables"]) {
    EXPECT_TRUE(t["indexPending"].is_null()) << t;
    if (t["path"].get<std::string>().ends_with("EFMAIN.DBF")) {
      table = cvtest::Slashed(t["path"]);  // the Windows program's separators as '/'
      tag = t["tags"][0];
    }
  }
  ASSERT_FALSE(table.empty());
  const std::string index = table.substr(0, table.size() - 4) + ".CDX";
  const std::string pending = index + ".pack0C0FFEE0.tmp";
  cvtest::WriteFile(pending, cvtest::ReadFile(index));
  const auto before = Files(dir.path());

  r = Host("--install-dir " + Quote(dir.path()) + " check");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("index pending: a pack's new index, EFMAIN.CDX.pack0C0FFEE0.tmp, waits to replace EFMAIN.CDX"),
            std::string::npos)
      << r.out;
  r = Host("check --json --install-dir " + Quote(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  j = nlohmann::json::parse(r.out);
  for (const auto& t : j["tables"]) {
    if (cvtest::Slashed(t["path"]) == table) {
      EXPECT_TRUE(t["indexPending"].get<std::string>().ends_with("EFMAIN.CDX.pack0C0FFEE0.tmp")) << t;
      EXPECT_TRUE(t["missingTags"].empty()) << "the pending index's tags are not read, so none is missing";
    } else {
      EXPECT_TRUE(t["indexPending"].is_null()) << t;
    }
  }
  r = Host("table walk " + Quote(table) + " --tag " + tag);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("code -325"), std::string::npos) << r.err;
  EXPECT_EQ(Files(dir.path()), before);
}

TEST(CheckCommand, SaysWhyADirectoryIsNoInstallation) {
  cvtest::TempDir dir;
  cvtest::RunResult r = Host("--install-dir " + Quote(dir.path()) + " check --json");
  EXPECT_EQ(r.exitCode, 3);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ready"], false);
  EXPECT_NE(j["problem"].get<std::string>().find("no product file corprd18.ini"), std::string::npos) << r.out;
  EXPECT_EQ(j["exitCode"], 3);
  EXPECT_EQ(j["error"], j["problem"]);
  // The reason is an error, on standard error as well, with or without --json.
  EXPECT_EQ(r.err.find("cvdbrx: check: not an installation: there is no product file corprd18.ini"), 0u) << r.err;
  r = Host("--install-dir " + Quote(dir.path()) + " check");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err.find("cvdbrx: check: not an installation"), 0u) << r.err;
}

}  // namespace

namespace {

// Paths are the system's own bytes: a UTF-8 directory name appears in the
// text and the JSON as it is, not converted as if it were a suite text.
TEST(HostPaths, AUtf8InstallationPathIsShownAsItIs) {
  cvtest::TempDir dir;
  const std::string install = dir / "B\xC3\xBCro \xE2\x98\x83/";
  ASSERT_EQ(Host("sample-install " + Quote(install) + " --records 2").exitCode, 0);
  cvtest::RunResult r = Host("--install-dir " + Quote(install) + " check --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["installation"], install);
  EXPECT_EQ(j["directories"]["data"]["path"], install + "Clientra");
  r = Host("--install-dir " + Quote(install) + " check");
  EXPECT_NE(r.out.find("installation:      " + install + "\n"), std::string::npos) << r.out;
}

// The installed tree is relocatable: moved whole, the program still finds
// its libraries and its task library.
TEST(HostInstall, AMovedInstallTreeStillRuns) {
  cvtest::TempDir dir;
  cvtest::RunResult r = cvtest::RunShell("cmake --install " + Quote(cvtest::BuildDir()) + " --prefix " +
                                         Quote(dir / "first") + " >/dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::rename(dir / "first", dir / "moved");
  for (const char* f : {"bin/cvdbrx", "lib/libcvdbrx.so", "lib/libcvengine.so", "lib/libcvplatform.so",
                        "lib/libcvinetr.so", "share/man/man1/cvdbrx.1", "share/bash-completion/completions/cvdbrx"})
    EXPECT_TRUE(fs::exists((dir / "moved/") + f)) << f;
  r = cvtest::RunShell("env -u CVDBRX_LIBRARY -u LD_LIBRARY_PATH " + Quote(dir / "moved/bin/cvdbrx") + " --version --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json v = nlohmann::json::parse(r.out);
  EXPECT_EQ(v["library"], 101060);
  EXPECT_EQ(v["libraryPath"].get<std::string>().find(dir / "moved/bin/../lib/libcvdbrx.so"), 0u) << r.out;
}

}  // namespace
