// An installation the suite wrote on Windows, its settings naming
// directories with drive letters, shares and backslashes in any letter case,
// maintained on the Linux file server that serves it through cvdbrx.conf's
// [Paths]. The Windows program opens such settings as they are and ignores
// [Paths].
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

bool WindowsProgram() { return std::getenv("CVDBRX_TEST_HOST_PROGRAM") != nullptr; }

class WindowsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inst_);
    const cvtest::RunResult r = cvtest::SampleInstallation(inst_, "--records 6");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    conf_ = cvtest::ReadFile(inst_ + "cvdbrx.conf");
  }

  // The main settings file with these directory settings.
  void WriteSettings(const std::string& common, const std::string& data, const std::string& currYear,
                     const std::string& save) const {
    cvtest::WriteFile(inst_ + "Corvantis.ini",
                      "[UninstallInfo]\r\nCommonFiles=" + common + "\r\nClientraDir=" + data +
                          "\r\n\r\n[Preferences]\r\nSaveDirectory=" + save +
                          "\r\n\r\n[Networking]\r\nWorkStationName=FRONTDESK\r\n\r\n[GlobalOptions]\r\n"
                          "CurrYearDirectory=" +
                          currYear + "\r\n");
  }
  // cvdbrx.conf as written, with this [Paths] section after it.
  void WritePaths(const std::string& paths) const {
    const std::string conf = inst_ + "cvdbrx.conf";
    cvtest::WriteFile(conf, conf_ + (paths.empty() ? "" : "\r\n[Paths]\r\n" + paths));
    ::chmod(conf.c_str(), 0600);
  }
  // Run from the test's own folder: a Windows path taken for a relative
  // name would land there.
  cvtest::RunResult Host(const std::string& args) const {
    return cvtest::RunShell("cd " + Quote(root_.path()) + " && env -u CVDBRX_ENCRYPTION_KEY " +
                            Quote(cvtest::HostProgram()) + " --progress none --install-dir " + Quote(inst_) + " " +
                            args);
  }
  std::vector<std::string> RootEntries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_.path())) out.push_back(e.path().filename().string());
    return out;
  }

  cvtest::TempDir root_;
  const std::string inst_ = root_ / "Srv/Corvantis/";
  std::string conf_;
};

TEST_F(WindowsPaths, TheTuneUpMaintainsItThroughTheMapping) {
  std::string prefix;
  if (WindowsProgram()) {
    // As the Windows program reads them: the system's own paths, and a
    // [Paths] entry that would lead nowhere, not read.
    WriteSettings("Z:" + cvtest::Backslashed(inst_ + "COMMON"), "z:" + cvtest::Backslashed(inst_ + "clientra\\"),
                  "Z:" + cvtest::Backslashed(inst_ + "CY2018"), "Z:" + cvtest::Backslashed(inst_ + "Save"));
    WritePaths("Z:\\=/nonexistent/\r\n");
  } else {
    // Unmapped, a run stops before anything is touched, naming the setting
    // and the entry that would map it.
    WriteSettings("F:\\CORVANTIS\\COMMON", "f:/corvantis/clientra/", "\\\\FILESERVER\\Office\\Corvantis\\cy2018",
                  "F:\\Corvantis\\Common\\..\\Save");
    const std::string efmain = cvtest::ReadFile(inst_ + "Clientra/EFMAIN.DBF");
    cvtest::RunResult r = Host("run");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("[UninstallInfo] CommonFiles names F:\\CORVANTIS\\COMMON"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("add a [Paths] entry such as F:\\="), std::string::npos) << r.err;
    EXPECT_EQ(cvtest::ReadFile(inst_ + "Clientra/EFMAIN.DBF"), efmain);

    // Mapped but climbing out of the drive: refused as well.
    WritePaths("F:\\=" + root_.path() + "Srv/\r\n\\\\fileserver\\office=" + root_.path() + "Srv\r\n");
    WriteSettings("F:\\Corvantis\\..\\..\\etc", "f:/corvantis/clientra/", "\\\\FILESERVER\\Office\\Corvantis\\cy2018",
                  "F:\\Corvantis\\Save");
    r = Host("run");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("[UninstallInfo] CommonFiles names F:\\Corvantis\\..\\..\\etc, whose \"..\" leads out of F:\\"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(cvtest::ReadFile(inst_ + "Clientra/EFMAIN.DBF"), efmain);

    WriteSettings("F:\\CORVANTIS\\COMMON", "f:/corvantis/clientra/", "\\\\FILESERVER\\Office\\Corvantis\\cy2018",
                  "F:\\Corvantis\\Common\\..\\Save");
    prefix = "F:\\";
  }

  // check shows each setting as written and the path it maps to.
  cvtest::RunResult r = Host("check --json");
  ASSERT_NE(r.out, "") << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ready"], true) << r.out;
  const nlohmann::json& dirs = j["directories"];
  EXPECT_EQ(dirs["commonFiles"]["setting"], "[UninstallInfo] CommonFiles");
  if (WindowsProgram()) {
    EXPECT_EQ(dirs["commonFiles"]["written"], dirs["commonFiles"]["path"]);
    EXPECT_TRUE(dirs["commonFiles"]["mappedBy"].is_null());
  } else {
    EXPECT_EQ(dirs["commonFiles"]["written"], "F:\\CORVANTIS\\COMMON");
    EXPECT_EQ(dirs["commonFiles"]["path"], inst_ + "Common");
    EXPECT_EQ(dirs["commonFiles"]["mappedBy"], prefix);
    EXPECT_EQ(dirs["data"]["path"], inst_ + "Clientra");
    EXPECT_EQ(dirs["currYear"]["path"], inst_ + "CY2018");
    EXPECT_EQ(dirs["currYear"]["mappedBy"], "\\\\fileserver\\office");
    EXPECT_EQ(dirs["save"]["path"], inst_ + "Save");
    r = Host("check");
    EXPECT_NE(r.out.find("commonFiles:     F:\\CORVANTIS\\COMMON -> " + inst_ + "Common\n"), std::string::npos)
        << r.out;
  }
  for (const char* d : {"commonFiles", "data", "currYear", "save"}) EXPECT_EQ(dirs[d]["found"], true) << d;

  // The tune-up's work, done in the installation's own directories.
  r = Host("run --json");
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  j = nlohmann::json::parse(r.out);
  bool efmainChanged = false;
  for (const nlohmann::json& t : j["tables"])
    if (cvtest::Slashed(t["path"]).ends_with("/EFMAIN.DBF"))
      efmainChanged = t["outcome"] == "changed" && t["after"]["deleted"] == 0;
  EXPECT_TRUE(efmainChanged) << r.out;
  EXPECT_EQ(j["journals"]["before"]["count"], 5);
  EXPECT_EQ(j["commonFiles"]["tempFilesDeleted"], 4);
  EXPECT_NE(cvtest::ReadFile(inst_ + "Common/CLTUNEUP.TXT").find("----Clientra files partially updated"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(inst_ + "Save/~$ret0001.tmp"));
  // Nothing was made beside the installation under a Windows name.
  EXPECT_EQ(RootEntries(), std::vector<std::string>{"Srv"});
}

}  // namespace
