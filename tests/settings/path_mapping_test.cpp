// Directories the suite wrote on Windows, mapped to local paths through
// [Paths]: the prefix chosen, the rest's separators and letter case, and
// what is refused.
#include "settings/path_mapping.h"

#include <gtest/gtest.h>

#include <map>

#include "install_fixture.h"
#include "platform/framework/exceptions.h"
#include "platform/os/env.h"
#include "settings/install_dirs.h"
#include "settings/local_paths.h"

namespace {

// A directory tree as names per local directory.
const std::map<std::string, std::vector<std::string>> kDisk = {
    {"/srv/office", {"Corvantis", "other"}},
    {"/srv/office/Corvantis", {"Common", "CY2018", "Clientra"}},
    {"/srv/office/Corvantis/Clientra", {"a.dbf"}},
    {"/srv/share", {"corvantis"}},
    {"/srv/share/corvantis", {"Save", "SAVE", "Data", "data2"}},
    {"/srv/special", {"Common"}},
};

bool ListFake(const std::string& dir, std::vector<std::string>* names) {
  const auto it = kDisk.find(dir);
  if (it == kDisk.end()) return false;
  *names = it->second;
  return true;
}

const char* const kConf =
    "[Engine]\r\nEncryptionKey=x\r\n"
    "[paths]\r\n"
    "F:\\ = /srv/office/\r\n"
    "\\\\Server\\Share=\"/srv/share\"\r\n"
    "f:/corvantis/common/=/srv/special\r\n"
    "; a comment\r\n";

TEST(PathMapping, MapsBySettingsValue) {
  const settings::PathMappings m = settings::ParsePathMappings(kConf);
  ASSERT_TRUE(m.problems.empty()) << m.problems.front();
  ASSERT_EQ(m.entries.size(), 3u);
  struct Case {
    const char* value;
    const char* path;   // expected local path; empty when refused
    const char* error;  // a part of the refusal
  } cases[] = {
      // Not Windows-style: as written.
      {"", "", nullptr},
      {"/srv/local/Common", "/srv/local/Common", nullptr},
      // Drive letter, any case, either slash; components found without case.
      {"F:\\CORVANTIS\\cy2018", "/srv/office/Corvantis/CY2018", nullptr},
      {"f:/corvantis/Clientra/", "/srv/office/Corvantis/Clientra", nullptr},
      {"F:", "/srv/office", nullptr},
      {"F:\\Corvantis\\.\\Clientra\\..\\CY2018", "/srv/office/Corvantis/CY2018", nullptr},
      // The longest prefix wins, on whole components.
      {"F:\\Corvantis\\Common", "/srv/special", nullptr},
      {"F:\\Corvantis\\Common\\Sub", "/srv/special/Sub", nullptr},
      {"F:\\Corvantis\\CommonX", "/srv/office/Corvantis/CommonX", nullptr},
      // What does not exist is kept as written from there on.
      {"F:\\Corvantis\\New\\CLIENTRA", "/srv/office/Corvantis/New/CLIENTRA", nullptr},
      // UNC.
      {"\\\\SERVER\\share\\Corvantis\\DATA", "/srv/share/corvantis/Data", nullptr},
      // An exact name is taken even beside one that differs in case; without
      // one, two such names are refused.
      {"\\\\server\\share\\corvantis\\Save", "/srv/share/corvantis/Save", nullptr},
      {"\\\\server\\share\\corvantis\\save", "", "only in letter case (Save, SAVE)"},
      // ".." is taken back before the prefix is chosen, as Windows does, and
      // may not climb above the drive or share: no target can be left.
      {"F:\\Corvantis\\Common\\..\\Clientra", "/srv/office/Corvantis/Clientra", nullptr},
      {"F:\\Corvantis\\Common\\..\\..\\x", "/srv/office/x", nullptr},
      {"F:\\..\\etc", "", "leads out of F:\\"},
      {"F:\\Corvantis\\..\\..\\etc\\passwd", "", "leads out of F:\\"},
      {"\\\\server\\share\\..\\..\\etc", "", "leads out of \\\\server\\share"},
      {"F:Corvantis", "/srv/office/Corvantis", nullptr},
      // No mapping: a suggestion instead.
      {"G:\\Corvantis\\Common", "", "add a [Paths] entry such as G:\\=/srv/office/"},
      {"\\\\other\\docs\\Corvantis", "", "such as \\\\other\\docs=/srv/office/"},
      {"Corvantis\\Common", "", "such as Corvantis\\Common="},
  };
  // Rooted with no drive or share, and no entry for it: the local path it
  // names, as the Windows build under wine writes them (Z: is the root).
  for (const char* v : {"\\dev\\shm\\Office\\Common", "/dev/shm\\Office\\Common\\"}) {
    const settings::MappedPath r = settings::MapSettingPath(m, "[UninstallInfo] CommonFiles", v, ListFake);
    EXPECT_EQ(r.path, "/dev/shm/Office/Common") << v;
    EXPECT_FALSE(r.mapped) << v;
    EXPECT_EQ(r.error, "") << v;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const settings::MappedPath r = settings::MapSettingPath(m, "[UninstallInfo] CommonFiles", c.value, ListFake);
    EXPECT_EQ(r.path, c.path);
    if (c.error) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      EXPECT_EQ(r.error.rfind("[UninstallInfo] CommonFiles names ", 0), 0u) << r.error;
      EXPECT_FALSE(r.mapped);
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.mapped, settings::IsWindowsStylePath(c.value));
    }
  }
}

TEST(PathMapping, EntriesThatCannotBeUsedAreSaid) {
  struct Case {
    const char* section;
    const char* problem;  // empty: used
  } cases[] = {
      {"F:\\=/srv/f", ""},
      {"F:\\=srv/f", "must be an absolute path"},
      {"F:\\=", "must be an absolute path"},
      {"Corvantis=/srv/f", "is no Windows path prefix"},
      {"\\\\=/srv/f", "is no Windows path prefix"},
      {"=/srv/f", "no prefix"},
      {"F:\\", "no '='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    const settings::PathMappings m = settings::ParsePathMappings(std::string("[Paths]\n") + c.section + "\n");
    if (*c.problem == '\0') {
      EXPECT_EQ(m.entries.size(), 1u);
      EXPECT_TRUE(m.problems.empty());
    } else {
      EXPECT_TRUE(m.entries.empty());
      ASSERT_EQ(m.problems.size(), 1u);
      EXPECT_NE(m.problems[0].find(c.problem), std::string::npos) << m.problems[0];
    }
  }
  // The first entry for a prefix and the first section of the name count.
  const settings::PathMappings twice =
      settings::ParsePathMappings("[Paths]\nF:\\=/a\nf:=/b\n[Other]\nG:\\=/c\n[PATHS]\nH:\\=/d\n");
  ASSERT_EQ(twice.entries.size(), 1u);
  EXPECT_EQ(twice.entries[0].target, "/a");
  ASSERT_EQ(twice.problems.size(), 1u);
  EXPECT_NE(twice.problems[0].find("mapped already"), std::string::npos);
}

// The task library's readers on this system: through cvdbrx.conf beside the
// library, or refused naming the setting.
class LocalPathsTest : public cvtest::InstallFixture {
 protected:
  LocalPathsTest() { app_.profileName = "Corv18.ini"; }
};

TEST_F(LocalPathsTest, LibraryReadersMapOrRefuse) {
  if (!settings::PathMappingApplies()) {
    // Windows opens what the suite wrote; [Paths] is not read.
    Write("cvdbrx.conf", "[Paths]\nF:\\=/srv/office/\n");
    EXPECT_EQ(LocalDirectorySetting("[UninstallInfo] CommonFiles", "F:\\Common"), "F:\\Common");
    return;
  }
  platform::DefaultEnv()->CreateDirectory(install_ / "Common");
  Write("Corv18.ini", "[UninstallInfo]\nCommonFiles=F:\\COMMON\\\n[GlobalOptions]\nCurrYearDirectory=G:\\CY2018\n");
  try {
    GetCommonFilesDir();
    ADD_FAILURE() << "an unmapped Windows path was used";
  } catch (const platform::InvalidArgException& e) {
    EXPECT_NE(std::string(e.what()).find("[UninstallInfo] CommonFiles names F:\\COMMON\\"), std::string::npos)
        << e.what();
  }
  Write("cvdbrx.conf", "[Paths]\nF:\\=" + install_.path() + "\n");
  EXPECT_EQ(GetCommonFilesDir(), install_ / "Common/");
  EXPECT_THROW(GetCurrYearDir(), platform::InvalidArgException);
  EXPECT_EQ(LocalDirectorySetting("[Preferences] SaveDirectory", "/srv/as/written"), "/srv/as/written");
}

}  // namespace
