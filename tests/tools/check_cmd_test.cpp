// cvdbrx check: a diagnosis that changes no byte, and whose dry run says
// what the tune-up then does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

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

TEST(CheckCommand, ChangesNoByteAndForetellsTheDeletions) {
  for (const char* extra : {"", " --encrypt"}) {
    SCOPED_TRACE(extra);
    cvtest::TempDir dir;
    ASSERT_EQ(Host("sample-install " + Quote(dir.path()) + " --records 6" + extra).exitCode, 0);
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
      long n = 0;
      for (const auto& [tag, count] : t["repeatedKeys"].items()) n += count.get<long>();
      foretold[t["path"]] = n;
      if (t["path"].get<std::string>().ends_with("EFSTATUS.DBF")) {
        EXPECT_EQ(t["fileRecords"].get<int>(), t["headerCount"].get<int>() + 3);
      }
      if (t["path"].get<std::string>().ends_with("CLIENTS.DBF")) {
        EXPECT_EQ(t["catalogued"], false);
      }
    }

    // The run deletes what check said it would.
    r = Host("--progress none --install-dir " + Quote(dir.path()) + " run --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json run = nlohmann::json::parse(r.out);
    int compared = 0;
    for (const auto& t : run["tables"]) {
      if (t["outcome"] != "changed") continue;
      const long live = t["before"]["records"].get<long>() - t["before"]["deleted"].get<long>();
      EXPECT_EQ(live - t["after"]["records"].get<long>(), foretold[t["path"]]) << t["path"];
      ++compared;
    }
    EXPECT_GT(compared, 10);
  }
}

// A journal another program holds open exclusively is reported as held.
TEST(CheckCommand, AHeldJournalIsSaidToBeHeld) {
  cvtest::TempDir dir;
  ASSERT_EQ(Host("sample-install " + Quote(dir.path()) + " --records 2").exitCode, 0);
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
  ASSERT_EQ(Host("sample-install " + Quote(dir.path()) + " --records 2").exitCode, 0);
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
