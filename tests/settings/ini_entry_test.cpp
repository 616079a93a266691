#include "settings/ini_entry.h"

#include <filesystem>

#include "install_fixture.h"
#include "res/string_ids.h"
#include "settings/edition.h"

namespace {

class IniEntryTest : public cvtest::InstallFixture {};

TEST_F(IniEntryTest, BareNameResolvesBesideTheHostProgramWhenThere) {
  Write("suite.ini", "[Sec]\nKey=here\n");
  zIniEntry found("suite.ini", "Sec", res::kIdsStatusKey, platform::kNoStringId);
  EXPECT_EQ(found.file, Install("suite.ini"));
  found.Read("Key", platform::kNoStringId);
  EXPECT_EQ(found.value, "here");

  zIniEntry missing("other.ini", "Sec", res::kIdsStatusKey, platform::kNoStringId);
  EXPECT_EQ(missing.file, "other.ini");
}

TEST_F(IniEntryTest, FullPathTakesOnlyItsFileNameBesideTheHostProgram) {
  cvtest::TempDir elsewhere;
  cvtest::WriteFile(elsewhere / "suite.ini", "[Sec]\nKey=elsewhere\n");
  cvtest::WriteFile(elsewhere / "only.ini", "[Sec]\nKey=only there\n");
  Write("suite.ini", "[Sec]\nKey=beside the program\n");

  zIniEntry moved(elsewhere / "suite.ini", "Sec", res::kIdsStatusKey, platform::kNoStringId);
  EXPECT_EQ(moved.file, Install("suite.ini"));
  moved.Read("Key", platform::kNoStringId);
  EXPECT_EQ(moved.value, "beside the program");

  std::string windowsStyle = "C:\\Suite\\Data\\only.ini";
  zIniEntry kept(elsewhere / "only.ini", "Sec", res::kIdsStatusKey, platform::kNoStringId);
  EXPECT_EQ(kept.file, elsewhere / "only.ini");
  kept.Read("Key", platform::kNoStringId);
  EXPECT_EQ(kept.value, "only there");
  zIniEntry backslashes(windowsStyle, "Sec", res::kIdsStatusKey, platform::kNoStringId);
  EXPECT_EQ(backslashes.file, windowsStyle);
}

TEST_F(IniEntryTest, FileNamesResolveWithoutRegardToCase) {
  Write("CORPRD18.INI", "[sku]\r\nid=QUESSA\r\ninifile=Main.ini\r\n");
  zIniEntry entry(res::kIdsProductFile, res::kIdsSkuSection, res::kIdsProductIdKey, platform::kNoStringId);
  EXPECT_EQ(entry.value, "QUESSA");
  EXPECT_EQ(GetEdition(), kEditionQuessa);
  EXPECT_EQ(GetMainIniFileName(), "Main.ini");
}

TEST_F(IniEntryTest, EmptyFileNameFallsBackToTheApplicationSettingsFile) {
  Write("Main.ini", "[UninstallInfo]\nCommonFiles=/srv/common\nClientraDir=/srv/data\n");
  zIniEntry none("", "UninstallInfo", res::kIdsCommonFilesKey, platform::kNoStringId);
  EXPECT_EQ(none.file, "");  // no settings file yet
  EXPECT_EQ(none.value, "");

  app_.profileName = "Main.ini";
  zIniEntry entry("", res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey, platform::kNoStringId);
  EXPECT_EQ(entry.file, Install("Main.ini"));
  EXPECT_EQ(entry.value, "/srv/common");

  // A settings file name with a directory is used as it is.
  cvtest::TempDir other;
  cvtest::WriteFile(other / "Main.ini", "[UninstallInfo]\nCommonFiles=other\n");
  app_.profileName = other / "Main.ini";
  zIniEntry withDir("", res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey, platform::kNoStringId);
  EXPECT_EQ(withDir.file, other / "Main.ini");
  EXPECT_EQ(withDir.value, "other");
}

TEST_F(IniEntryTest, ReadFormsAndTheNoneId) {
  Write("Main.ini", "[UninstallInfo]\nCommonFiles=/c\nClientraDir=/d\nSaveDirectory=ignored\n");
  zIniEntry entry("Main.ini", res::kIdsUninstallInfoSection, res::kIdsCommonFilesKey, platform::kNoStringId);
  EXPECT_EQ(entry.key, "CommonFiles");
  EXPECT_EQ(entry.value, "/c");

  EXPECT_EQ(entry.Read(res::kIdsClientraDirKey, platform::kNoStringId), 0);
  EXPECT_EQ(entry.key, "ClientraDir");
  EXPECT_EQ(entry.value, "/d");

  // 65535 as the key reads the current key again, and sees a changed file.
  Write("Main.ini", "[UninstallInfo]\nClientraDir=/d2\n");
  EXPECT_EQ(entry.Read(platform::kNoStringId, platform::kNoStringId), 0);
  EXPECT_EQ(entry.key, "ClientraDir");
  EXPECT_EQ(entry.value, "/d2");

  // 65535 as the default is an empty default; the other forms name theirs.
  entry.Read(res::kIdsCommonFilesKey, platform::kNoStringId);
  EXPECT_EQ(entry.value, "");
  entry.Read(res::kIdsCommonFilesKey, std::string("fallback"));
  EXPECT_EQ(entry.value, "fallback");
  entry.Read("Missing", res::kIdsHostText);
  EXPECT_EQ(entry.value, "04");
  entry.Read("missing", std::string("text default"));
  EXPECT_EQ(entry.key, "missing");
  EXPECT_EQ(entry.value, "text default");
  entry.Read(platform::kNoStringId, std::string("again"));
  EXPECT_EQ(entry.key, "missing");
  EXPECT_EQ(entry.value, "again");
}

TEST_F(IniEntryTest, LongValuesAreCutTo254Characters) {
  std::string value;
  for (int i = 0; i < 300; ++i) value.push_back(char('a' + i % 26));
  Write("Main.ini", "[S]\nLong=" + value + "\n");
  zIniEntry entry("Main.ini", "S", platform::kNoStringId, platform::kNoStringId);
  entry.Read("Long", platform::kNoStringId);
  EXPECT_EQ(entry.value, value.substr(0, 254));
}

TEST_F(IniEntryTest, MissingFileSectionOrKeyGivesTheDefault) {
  zIniEntry entry("nothing.ini", "S", res::kIdsStatusKey, res::kIdsDefaultDayToRun);
  EXPECT_EQ(entry.value, "0,1,1,1,1,1,0");
  Write("Main.ini", "[S]\nK=v\n");
  zIniEntry section("Main.ini", "Other", res::kIdsStatusKey, res::kIdsHostNumber);
  EXPECT_EQ(section.value, "30");
}

}  // namespace
