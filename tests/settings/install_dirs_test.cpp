#include "settings/install_dirs.h"

#include "install_fixture.h"
#include "settings/edition.h"

namespace {

// The separator the readers append: the system's.
const std::string kSep(1, platform::kPathSeparator);

class InstallDirsTest : public cvtest::InstallFixture {
 protected:
  InstallDirsTest() { app_.profileName = "Corv18.ini"; }
  void WriteMain(const std::string& text) const { Write("Corv18.ini", text); }
};

TEST_F(InstallDirsTest, SettingsFilePathBesideTheLibraryFixedAtFirstCall) {
  EXPECT_EQ(GetSettingsFilePath(), "Corv18.ini");  // not there: the bare name
  WriteMain("[UninstallInfo]\n");
  EXPECT_EQ(GetSettingsFilePath(), "Corv18.ini");  // fixed
  ResetSettingsCaches();
  EXPECT_EQ(GetSettingsFilePath(), Install("Corv18.ini"));
}

TEST_F(InstallDirsTest, MissingDirectoryIsReadAgainOnEveryCall) {
  WriteMain("[UninstallInfo]\nClientraDir=x\n");
  EXPECT_EQ(GetCommonFilesDir(), "");
  EXPECT_EQ(GetCommonFilesDir(), "");
  WriteMain("[UninstallInfo]\nCommonFiles=/srv/common\n");
  EXPECT_EQ(GetCommonFilesDir(), "/srv/common" + kSep);
  WriteMain("[UninstallInfo]\nCommonFiles=/srv/changed\n");
  EXPECT_EQ(GetCommonFilesDir(), "/srv/common" + kSep);  // kept once non-empty
}

TEST_F(InstallDirsTest, DirectoriesEndInOneSeparator) {
  WriteMain(
      "[Networking]\nDataDepot=D:\\Depot\n"
      "[GlobalOptions]\nCurrYearDirectory=/srv/cy2018/\n"
      "[UninstallInfo]\nCommonFiles=C:\\Common\\\n");
#ifdef _WIN32
  EXPECT_EQ(GetDataDepotDir(), "D:\\Depot" + kSep);
  EXPECT_EQ(GetCurrYearDir(), "/srv/cy2018/");
  EXPECT_EQ(GetCommonFilesDir(), "C:\\Common\\");  // either separator counts
#else
  // Windows paths are local ones only through [Paths], and come back mapped.
  Write("cvdbrx.conf", "[Paths]\nC:\\=/srv/c/\nD:\\=/srv/d\n");
  EXPECT_EQ(GetDataDepotDir(), "/srv/d/Depot" + kSep);
  EXPECT_EQ(GetCurrYearDir(), "/srv/cy2018/");
  EXPECT_EQ(GetCommonFilesDir(), "/srv/c/Common" + kSep);
#endif
}

TEST_F(InstallDirsTest, LongValuesAreCutTo259Characters) {
  std::string value(300, 'd');
  value[258] = 'E';
  WriteMain("[GlobalOptions]\nCurrYearDirectory=" + value + "\n");
  EXPECT_EQ(GetCurrYearDir(), value.substr(0, 259) + kSep);
}

TEST_F(InstallDirsTest, NetworkFlagFixedForTheProcess) {
  WriteMain("[Networking]\nWorkStationName=FRONT-DESK\n");
  EXPECT_FALSE(IsNetworkInstall());
  WriteMain("[Networking]\nDataDepot=/srv/depot\nWorkStationName=FRONT-DESK\n");
  EXPECT_FALSE(IsNetworkInstall());
  EXPECT_EQ(GetWorkStationName(), "");  // stand-alone: not read
  EXPECT_EQ(GetDataDepotDir(), "/srv/depot" + kSep);  // the directory itself is not fixed
}

TEST_F(InstallDirsTest, WorkStationNameOnANetworkInstallation) {
  WriteMain("[Networking]\nDataDepot=/srv/depot\n");
  EXPECT_TRUE(IsNetworkInstall());
  EXPECT_EQ(GetWorkStationName(), "Another User");
  WriteMain("[Networking]\nDataDepot=/srv/depot\nWorkStationName=FRONT-DESK\n");
  EXPECT_EQ(GetWorkStationName(), "FRONT-DESK");  // not kept
}

TEST_F(InstallDirsTest, DataDepotPaths) {
  WriteMain("[Networking]\nDataDepot=X:\\Depot\n");
  // Here the depot the suite wrote on Windows is found through [Paths].
  std::string depot = "X:\\Depot";
  if (platform::kPathSeparator == '/') {
    Write("cvdbrx.conf", "[Paths]\nX:\\=/srv/x\n");
    depot = "/srv/x/Depot";
  }
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {".\\file.dbf", depot + "\\file.dbf"},
      {"..\\file.dbf", depot + "\\file.dbf"},
      {".name", depot + "name"},  // joined without a separator
      {"...", depot},
      {"relative\\a.dbf", "relative\\a.dbf"},
      {"/abs/a.dbf", "/abs/a.dbf"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDataDepotPath(c.in), c.out) << c.in;
}

TEST_F(InstallDirsTest, DataDepotDirectoryWithTrailingSeparators) {
  WriteMain("[Networking]\nDataDepot=/srv/depot//\n");
  EXPECT_EQ(ResolveDataDepotPath("./a.dbf"), "/srv/depot/a.dbf");
}

TEST_F(InstallDirsTest, StandAloneKeepsDotPaths) {
  WriteMain("[UninstallInfo]\nCommonFiles=/c\n");
  EXPECT_EQ(ResolveDataDepotPath(".\\file.dbf"), ".\\file.dbf");
}

TEST_F(InstallDirsTest, WithoutProductFileEverythingIsEmpty) {
  app_.profileName = GetMainIniFileName();
  EXPECT_EQ(app_.profileName, "");
  EXPECT_EQ(GetCommonFilesDir(), "");
  EXPECT_EQ(GetDataDepotDir(), "");
  EXPECT_EQ(GetCurrYearDir(), "");
  EXPECT_FALSE(IsNetworkInstall());
}

}  // namespace
