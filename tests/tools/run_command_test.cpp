// cvdbrx run: the scheduled tune-up through the real exports, on sample
// installations, as the host program reports it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "engine/errors.h"
#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

cvtest::RunResult Host(const std::string& args) {
  return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " " + args);
}

// A settings text with the value of `key` replaced.
std::string WithValue(const std::string& text, const std::string& key, const std::string& value) {
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return text;
  const size_t start = at + key.size() + 1;
  return text.substr(0, start) + value + text.substr(text.find_first_of("\r\n", start));
}

// "2026-12-25T11:58:29.979Z"
bool IsTimeStamp(const std::string& t) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (t.size() != shape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
  return true;
}

class RunCommand : public ::testing::Test {
 protected:
  void Install(const std::string& extra = "") {
    cvtest::RunResult r = cvtest::SampleInstallation(dir_.path(), "--records 6 " + extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  cvtest::RunResult Run(const std::string& args) {
    return Host("--progress none --install-dir " + Quote(dir_.path()) + " run " + args);
  }
  // A table's row in the JSON summary.
  static nlohmann::json TableRow(const nlohmann::json& j, const std::string& table) {
    for (const nlohmann::json& t : j["tables"])
      if (t["path"].get<std::string>().ends_with("Clientra/" + table) ||
          t["path"].get<std::string>().ends_with("Clientra\\" + table))  // the Windows program's separator
        return t;
    return nlohmann::json();
  }

  cvtest::TempDir dir_;
};

TEST_F(RunCommand, JsonSummaryOfAPartialUpdate) {
  Install();
  cvtest::RunResult r = Run("--json");
  // The uncatalogued table is left alone by design: that is no skip.
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], 0);
  EXPECT_EQ(j["exitCode"], 0);
  const nlohmann::json log = j["logEntry"];
  ASSERT_GE(log.size(), 2u) << r.out;
  const size_t notice = cvtest::RunNoDisplayDetail().empty() ? 0 : 1;
  ASSERT_GE(log.size(), 2u + notice) << r.out;
  // (The Windows program writes its paths with '\\'.)
  EXPECT_EQ(log[log.size() - 2 - notice], "----Clientra files partially updated");
  EXPECT_EQ(cvtest::Slashed(log[log.size() - 1 - notice]), "    --Unable to open " + dir_.path() + "Clientra/CLIENTS.DBF");
  if (notice) {
    EXPECT_EQ(log.back(), cvtest::RunNoDisplayDetail());
  }
  EXPECT_EQ(cvtest::Slashed(j["installation"]["log"]), dir_.path() + "Common/CLTUNEUP.TXT");
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["before"]["deleted"], 3);
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["after"]["records"], 6);
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["after"]["deleted"], 0);
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["outcome"], "changed");
  EXPECT_TRUE(TableRow(j, "BPAUTH.DBF")["before"]["tags"].empty());
  EXPECT_FALSE(TableRow(j, "BPAUTH.DBF")["after"]["tags"].empty());
  EXPECT_EQ(TableRow(j, "CLIENTS.DBF")["before"], TableRow(j, "CLIENTS.DBF")["after"]);
  EXPECT_EQ(TableRow(j, "CLIENTS.DBF")["outcome"], "not in catalogue");
  EXPECT_EQ(TableRow(j, "CVLOG.DBF")["outcome"], "log table");
  // The header said three records fewer than the file held; the run mends it.
  const nlohmann::json efstatus = TableRow(j, "EFSTATUS.DBF");
  EXPECT_EQ(efstatus["before"]["fileRecords"].get<int>(), efstatus["before"]["headerCount"].get<int>() + 3);
  EXPECT_EQ(efstatus["after"]["fileRecords"], efstatus["after"]["headerCount"]);
  EXPECT_EQ(j["journals"]["before"]["count"], 5);
  EXPECT_EQ(j["commonFiles"]["usersFileReset"], false);
  EXPECT_EQ(j["commonFiles"]["tempFilesDeleted"], 4);
  EXPECT_TRUE(j["seconds"].is_number());
  // The uncatalogued table failed, so the users file is left alone.
  EXPECT_EQ(cvtest::ReadFile(dir_ / "Common/users.net"), "2\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Save/~$ret0001.tmp"));

  r = Run("--reset-users-always");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("----Clientra files partially updated"), std::string::npos) << r.out;
  EXPECT_EQ(cvtest::ReadFile(dir_ / "Common/users.net"), "0\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Common/~users.lck"));
}

// Checked before the library is called, so nothing is written anywhere.
TEST_F(RunCommand, EachRunIsRecordedInTheHistoryAndStatusSaysNoneIsGoingOn) {
  Install();
  cvtest::RunResult r = Run("--json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string hostArgs = "--progress none --install-dir " + Quote(dir_.path());
  ASSERT_EQ(Host(hostArgs + " compact-journals").exitCode, 0);
  cvtest::RunResult h = Host(hostArgs + " history --json");
  ASSERT_EQ(h.exitCode, 0) << h.err;
  const nlohmann::json history = nlohmann::json::parse(h.out);
  EXPECT_EQ(cvtest::Slashed(history["history"]), dir_.path() + "Common/cvdbrx-history.jsonl");
  ASSERT_EQ(history["records"].size(), 2u) << h.out;
  // The scheduled run's record is its report, with when and how it ran.
  nlohmann::json run = history["records"][0];
  EXPECT_EQ(run["entryPoint"], "DoTask");
  EXPECT_EQ(run["command"], "run");
  EXPECT_TRUE(IsTimeStamp(run["time"])) << run["time"];
  for (const char* added : {"time", "entryPoint", "command"}) run.erase(added);
  EXPECT_EQ(run, nlohmann::json::parse(r.out));
  EXPECT_EQ(history["records"][1]["entryPoint"], "CompactJournals");
  EXPECT_EQ(history["records"][1]["files"].size(), 5u);

  h = Host(hostArgs + " history --last 1");
  ASSERT_EQ(h.exitCode, 0) << h.err;
  const std::vector<std::string> lines = cvtest::SplitLines(h.out);
  ASSERT_EQ(lines.size(), 2u) << h.out;
  EXPECT_NE(lines[1].find("CompactJournals  exit 0; 5 journals"), std::string::npos) << h.out;

  h = Host(hostArgs + " status --json");
  ASSERT_EQ(h.exitCode, 0) << h.err;
  EXPECT_EQ(nlohmann::json::parse(h.out), nlohmann::json({{"running", false}, {"stale", false}}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Common/cvdbrx-status.json"));
}

TEST_F(RunCommand, NoInstallationIsSaidBeforeAnyWork) {
  Install();
  ASSERT_FALSE(std::filesystem::exists(dir_ / "Common/CLTUNEUP.TXT"));
  std::string ini = cvtest::ReadFile(dir_ / "Corvantis.ini");
  cvtest::WriteFile(dir_ / "Corvantis.ini",
                    WithValue(ini, "ClientraDir", dir_.path() + "Gone"));
  cvtest::RunResult r = Run("");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("the client data directory " + dir_.path() + "Gone"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Common/CLTUNEUP.TXT"));

  cvtest::TempDir empty;
  r = Host("--progress none --install-dir " + Quote(empty.path()) + " run");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("not an installation: there is no product file corprd18.ini"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

// A key that is missing, wrong or of the wrong length is said as such
// before the library runs for minutes.
TEST_F(RunCommand, KeyThatDoesNotOpenTheTables) {
  Install("--encrypt");
  const std::string conf = cvtest::ReadFile(dir_ / "cvdbrx.conf");
  struct Case {
    std::string key;
    const char* message;
  } cases[] = {
      {"", "the client tables are encrypted"},
      {"ABCDEFGHIJKLMNOP", "the configured encryption key does not open"},
      {"short", "has 5 characters; the engine takes exactly 16"},
  };
  for (const Case& c : cases) {
    cvtest::WriteFile(dir_ / "cvdbrx.conf", WithValue(conf, "EncryptionKey", c.key));
    cvtest::RunResult r = Run("");
    EXPECT_EQ(r.exitCode, 3) << c.key;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.key << ": " << r.err;
  }
}

// The one run on files with the shipped key derivation rounds
// (SampleInstallation's other encrypted ones record few).
TEST_F(RunCommand, EncryptedInstallationRunsWithTheConfiguredKey) {
  cvtest::RunResult written = cvtest::SampleInstallation(dir_.path(), "--records 6 --encrypt", true);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  cvtest::RunResult r = Run("--json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["before"]["code"], 0) << r.out;
  EXPECT_EQ(TableRow(j, "EFMAIN.DBF")["after"]["deleted"], 0) << r.out;
}

TEST_F(RunCommand, ProgressJsonShowsOnePositionPerTable) {
  Install();
  cvtest::RunResult r = Host("--progress json --install-dir " + Quote(dir_.path()) + " run");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One time-stamped event a line; the last one is the result.
  std::vector<nlohmann::json> events;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '{') continue;
    events.push_back(nlohmann::json::parse(line));
    EXPECT_TRUE(IsTimeStamp(events.back()["time"].get<std::string>())) << line;
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "result");
  EXPECT_EQ(events.back()["exitCode"], 0);
  size_t at = 0;
  while (at < events.size() && events[at].value("text", "") != "Reindexing clientra databases...") ++at;
  ASSERT_LT(at, events.size()) << r.err;
  // 24 tables written, CVLOG.DBF left out by the scan.
  std::vector<int> positions;
  for (size_t i = at; i < events.size(); ++i)
    if (events[i]["event"] == "position" && events[i]["range"] == 23) positions.push_back(events[i]["position"]);
  ASSERT_FALSE(positions.empty()) << r.err;
  EXPECT_EQ(positions.front(), 1);
  EXPECT_EQ(positions.back(), 23);
}

// On a terminal: what is being done, the percentage and the elapsed time,
// redrawn on one line of standard error.
TEST_F(RunCommand, TerminalLineShowsTextPercentageAndElapsedTime) {
  Install();
  cvtest::RunResult r = cvtest::RunShell(
      "env -u CVDBRX_ENCRYPTION_KEY COLUMNS=80 script -qec " +
      Quote(Quote(cvtest::HostProgram()) + " --install-dir " + Quote(dir_.path()) + " --progress tty run") +
      " /dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // "\rReindexing clientra databases...  [####----]  45%  0:01"
  size_t at = r.out.find("\rReindexing clientra databases...  [");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(at + 1, r.out.find('\r', at + 1) - at - 1);
  const size_t pct = line.find("%  ");
  ASSERT_NE(pct, std::string::npos) << line;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[pct - 1]))) << line;
  EXPECT_EQ(line.find(':', pct), pct + 4) << line;
  EXPECT_NE(r.out.find("100%"), std::string::npos);
}

TEST_F(RunCommand, AJournalLeftAloneMakesTheRunDoneWithSkips) {
  Install();
  // Not a journal, though named as one: the run leaves it and says so.
  ASSERT_EQ(mkfifo((dir_ / "CY2018/PIPE.jn1").c_str(), 0644), 0);
  cvtest::RunResult r = Run("--json");
  EXPECT_EQ(r.exitCode, 5) << r.err << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  bool told = false;
  for (const nlohmann::json& line : j["logEntry"]) told = told || line.get<std::string>().find("PIPE.jn1") != std::string::npos;
  EXPECT_TRUE(told) << r.out;
}

// What the task library told of each table and journal is what every
// command shows, with the engine's message, and by it every command exits.
TEST_F(RunCommand, TheLibrarysOwnReasonIsShownAndEveryCommandExitsByIt) {
  Install();
  // A directory where EFMAIN's index goes: the table opens, but no new index
  // can replace the old one.
  const std::string index = dir_ / "Clientra/EFMAIN.CDX";
  std::filesystem::remove(index);
  std::filesystem::create_directory(index);
  ASSERT_EQ(mkfifo((dir_ / "CY2018/PIPE.jn1").c_str(), 0644), 0);
  cvtest::RunResult r = Run("--json");
  EXPECT_EQ(r.exitCode, 5) << r.err << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json efmain = TableRow(j, "EFMAIN.DBF");
  EXPECT_EQ(efmain["outcome"], "failed") << efmain;
  EXPECT_NE(efmain["why"].get<std::string>().find("EFMAIN.CDX"), std::string::npos) << efmain;
  bool pipeTold = false;
  for (const nlohmann::json& f : j["journals"]["files"])
    if (f["path"].get<std::string>().ends_with("PIPE.jn1")) {
      pipeTold = true;
      EXPECT_EQ(f["outcome"], "left alone") << f;
    }
  EXPECT_TRUE(pipeTold) << r.out;

  for (const char* command : {"reindex", "repair-journals", "compact-journals"}) {
    SCOPED_TRACE(command);
    r = Host("--progress none --install-dir " + Quote(dir_.path()) + " " + command + " --json");
    EXPECT_EQ(r.exitCode, 5) << r.err << r.out;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exitCode"], 5);
  }
  r = Host("--progress none --install-dir " + Quote(dir_.path()) + " reindex");
  EXPECT_NE(r.out.find("(failed: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("usage report:    not configured"), std::string::npos) << r.out;
}

// A second tune-up while one holds the log does nothing of its own to
// show: the files' state is the other run's.
TEST_F(RunCommand, ARefusedRunShowsNoAfterState) {
  Install();
  ASSERT_EQ(Run("").exitCode, 0);
  const int held = ::open((dir_ / "Common/CLTUNEUP.TXT").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  cvtest::RunResult r = Run("--json");
  cvtest::RunResult text = Run("");
  ::close(held);
  EXPECT_EQ(r.exitCode, 4) << r.err << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["refused"], true);
  EXPECT_FALSE(j.contains("tables"));
  EXPECT_FALSE(j.contains("journals"));
  EXPECT_EQ(text.exitCode, 4);
  EXPECT_NE(text.out.find("refused: this run changed nothing"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("tables changed"), std::string::npos) << text.out;
}

// A network installation whose journal directory starts with '.': the
// library lists the journals under it as given (from the working
// directory) and reads and writes them under the data depot. The command
// shows those, not the files it listed.
TEST_F(RunCommand, RepairJournalsShowsTheJournalsTheDepotPlaces) {
  Install();
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "depot");
  fs::rename(dir_ / "CY2018", dir_ / "depot/CY2018");
  fs::create_directories(dir_ / "work");
  fs::copy(dir_ / "depot/CY2018", dir_ / "work/CY2018", fs::copy_options::recursive);
  std::string ini = cvtest::ReadFile(dir_ / "Corvantis.ini");
  ini = WithValue(ini, "CurrYearDirectory", "./CY2018");
  ini.replace(ini.find("[Networking]\r\n"), 14, "[Networking]\r\nDataDepot=" + dir_.path() + "depot\r\n");
  cvtest::WriteFile(dir_ / "Corvantis.ini", ini);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "work/CY2018"))
    if (e.path().extension() == ".jn1") listed.emplace_back(e.path().string(), cvtest::ReadFile(e.path().string()));

  cvtest::RunResult r = cvtest::RunShell("cd " + Quote(dir_ / "work") + " && env -u CVDBRX_ENCRYPTION_KEY " +
                                         Quote(cvtest::HostProgram()) + " --progress none --install-dir " +
                                         Quote(dir_.path()) + " repair-journals --json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["files"].size(), listed.size()) << r.out;
  size_t changed = 0;
  for (const nlohmann::json& f : j["files"]) {
    EXPECT_EQ(f["path"].get<std::string>().rfind(dir_.path() + "depot/CY2018/", 0), 0u) << f;
    changed += f["outcome"] == "changed";
  }
  EXPECT_GT(changed, 0u) << r.out;
  for (const auto& [path, bytes] : listed) EXPECT_EQ(cvtest::ReadFile(path), bytes) << path;
}

// A temporary file the run cannot delete (read-only here) ends the run
// there: the library reports it by its result and tells why, the program
// exits 4 and says which file, and the log's entry ends with the reason.
TEST_F(RunCommand, ATemporaryFileThatCannotBeDeletedEndsTheRunWithItsReason) {
  Install();
  const std::string owner = dir_ / "Save/~$Smith return.docx";
  cvtest::WriteFile(owner, "owner");
  ASSERT_EQ(chmod(owner.c_str(), 0444), 0);
  cvtest::RunResult r = Run("--json");
  EXPECT_EQ(r.exitCode, 4) << r.err << r.out;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["exitCode"], 4);
  EXPECT_EQ(j["result"], 1);
  const std::string reason = j["failure"]["reason"].get<std::string>();
  EXPECT_TRUE(j["failure"]["path"].get<std::string>().ends_with("~$Smith return.docx")) << r.out;
  EXPECT_NE(reason.find("Run ended: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("access denied"), std::string::npos) << reason;
  EXPECT_EQ(j["error"], reason);
  EXPECT_EQ(j["logEntry"].back(), "    --" + reason);
  EXPECT_NE(r.err.find("cvdbrx: run: " + reason), std::string::npos) << r.err;
  EXPECT_EQ(cvtest::ReadFile(owner), "owner");
  chmod(owner.c_str(), 0644);
}

TEST_F(RunCommand, UnknownArgumentIsAUsageError) {
  EXPECT_EQ(Run("--bogus").exitCode, 2);
}

// The start check judges the key by every table, whatever their names: a
// table encrypted under another key fails alone, listed first or not, and
// the rest of the tune-up is done, journals included. (The crash tests' copy
// of the program, for its few key derivation rounds.)
TEST(StartCheck, ATableUnderAnotherKeyFailsAloneWhateverItsName) {
  namespace fs = std::filesystem;
  auto crashHost = [](const std::string& args) {
    return cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY CVDBRX_CRASH_KEY_ROUNDS=10 " +
                            Quote(cvtest::BuildDir() + "/bin/cvdbrx-crash") + " " + args);
  };
  cvtest::TempDir tmp;
  ASSERT_EQ(crashHost("sample-install " + Quote(tmp / "theirs") + " --encrypt --records 3").exitCode, 0);
  // The stranger's name in our data directory: listed first (the catalogue
  // knows it by its "0" rule), or one of ours replaced.
  for (const char* name : {"0A", "EFMAIN"}) {
    SCOPED_TRACE(name);
    const std::string dir = tmp / (std::string("ours-") + name);
    ASSERT_EQ(crashHost("sample-install " + Quote(dir) + " --encrypt --records 3").exitCode, 0);
    const std::string stranger = dir + "/Clientra/" + name + ".DBF";
    fs::copy_file(tmp / "theirs/Clientra/EFMAIN.DBF", stranger, fs::copy_options::overwrite_existing);
    fs::copy_file(tmp / "theirs/Clientra/EFMAIN.CDX", dir + "/Clientra/" + name + ".CDX",
                  fs::copy_options::overwrite_existing);
    const std::string bytes = cvtest::ReadFile(stranger);

    cvtest::RunResult r = crashHost("--progress none --install-dir " + Quote(dir) + " run --json");
    ASSERT_EQ(r.exitCode, 5) << r.err << r.out;  // done, a table failed
    const nlohmann::json j = nlohmann::json::parse(r.out);
    int changed = 0;
    for (const nlohmann::json& t : j["tables"]) {
      if (t["path"] == stranger) {
        EXPECT_EQ(t["outcome"], "failed") << t;
        EXPECT_EQ(t["before"]["code"], engine::kErrWrongKey) << t;
      } else {
        changed += t["outcome"] == "changed";
      }
    }
    EXPECT_GT(changed, 10) << r.out;
    int journalsRewritten = 0;
    for (const nlohmann::json& f : j["journals"]["files"]) journalsRewritten += f["before"] != f["after"];
    EXPECT_GT(journalsRewritten, 0) << r.out;
    EXPECT_EQ(cvtest::ReadFile(stranger), bytes);
  }
}

}  // namespace
