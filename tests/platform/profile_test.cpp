#include "platform/os/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace {

const char kSettings[] =
    "; comment line\r\n"
    "[First]\r\n"
    "Key=one\r\n"
    "  Spaced Key  =   padded value   \r\n"
    "Quoted=\"  inside  \"\r\n"
    "Single='single'\r\n"
    "Half=\"open\r\n"
    "Twice=\"\"x\"\"\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "[ second ]\r\n"
    "Key=two\r\n"
    "[FIRST]\r\n"
    "Key=ignored\r\n"
    "Later=only in the second First\r\n";

class ProfileTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& section, const std::string& key, const std::string& def = "dflt",
                   uint32_t size = 256) {
    return platform::ReadProfileString(file_, section, key, def, size);
  }
  void SetUp() override { cvtest::WriteFile(file_, kSettings); }
  cvtest::TempDir dir_;
  std::string file_ = dir_ / "settings.ini";
};

TEST_F(ProfileTest, ValuesAsTheSystemReadsThem) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"First", "Key", "one"},
      {"first", "KEY", "one"},                   // names without regard to case
      {"First", "Spaced Key", "padded value"},  // blanks around names and values
      {"  First ", " key ", "one"},
      {"First", "Quoted", "  inside  "},  // one pair of quotes, blanks inside kept
      {"First", "Single", "single"},
      {"First", "Half", "\"open"},       // unmatched quote stays
      {"First", "Twice", "\"x\""},       // only one pair goes
      {"First", "Dup", "first"},         // first key wins
      {"First", "Empty", ""},            // present but empty is not the default
      {"First", "NoEquals", "dflt"},
      {"second", "Key", "two"},
      {"First", "Later", "dflt"},  // a repeated section is not read
      {"Missing", "Key", "dflt"},
      {"First", "Missing", "dflt"},
      {"First", "comment line", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
}

// The system's reader has no comment syntax: a line starting with ';' is a
// key line like any other, so only a lookup of the key with its ';' finds it.
TEST_F(ProfileTest, SemicolonLinesAreOrdinaryKeyLines) {
  cvtest::WriteFile(file_, "[S]\n;Old=commented\n  ; Spaced = s\nOld=live\n;[T]\nAfter=still S\n");
  EXPECT_EQ(Read("S", "Old"), "live");
  EXPECT_EQ(Read("S", ";Old"), "commented");
  EXPECT_EQ(Read("S", "; Spaced"), "s");
  EXPECT_EQ(Read("S", "After"), "still S");  // ";[T]" is no section header
  EXPECT_EQ(Read("T", "After"), "dflt");
}

TEST_F(ProfileTest, LineEndsAndByteOrderMark) {
  cvtest::WriteFile(file_, "\xEF\xBB\xBF[S]\nA=lf\nB=x\r\n[T]\rC=cr\n");
  EXPECT_EQ(Read("S", "A"), "lf");
  EXPECT_EQ(Read("S", "B"), "x");
}

// Saved as "Unicode" by a text editor: UTF-16 little-endian after its
// byte-order mark, read in the ANSI code page.
TEST_F(ProfileTest, Utf16FileWithByteOrderMarkReadsAsText) {
  const std::u16string text = u"[UninstallInfo]\r\nCommonFiles=C:\\Corvantis\\Caf\u00e9\r\nOther=\u4e2d\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) bytes += {char(c & 0xFF), char(c >> 8)};
  cvtest::WriteFile(file_, bytes);
  EXPECT_EQ(Read("uninstallinfo", "CommonFiles"), "C:\\Corvantis\\Caf\xE9");
  EXPECT_EQ(Read("UninstallInfo", "Other"), "?");
  EXPECT_EQ(Read("UninstallInfo", "Missing"), "dflt");
}

// A value ends at its first NUL: the zero-filled block a power cut leaves
// at the end of a file adds nothing to it.
TEST_F(ProfileTest, ValueEndsAtItsFirstNul) {
  const char kText[] = "[S]\r\nDir=C:\\Data\0\0\0\0\r\nMid=ab\0cd\r\nZero=\0x\r\n";
  cvtest::WriteFile(file_, std::string(kText, sizeof kText - 1));
  EXPECT_EQ(Read("S", "Dir"), "C:\\Data");
  EXPECT_EQ(Read("S", "Mid"), "ab");
  EXPECT_EQ(Read("S", "Zero"), "");
  char buffer[16];
  EXPECT_EQ(platform::GetPrivateProfileString("S", "Dir", "", buffer, sizeof buffer, file_), 7u);
  EXPECT_STREQ(buffer, "C:\\Data");
}

TEST_F(ProfileTest, ValueIsCutToTheBufferSize) {
  std::string longValue(300, 'v');
  longValue[253] = 'L';
  longValue[258] = 'M';
  cvtest::WriteFile(file_, "[S]\nK=" + longValue + "\n");
  EXPECT_EQ(Read("S", "K", "", 255), longValue.substr(0, 254));
  EXPECT_EQ(Read("S", "K", "", 260), longValue.substr(0, 259));
  EXPECT_EQ(Read("S", "K", "", 1), "");

  char buf[8] = "xxxxxxx";
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "", buf, 4, file_), 3u);
  EXPECT_STREQ(buf, "vvv");
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "", buf, 0, file_), 0u);
  EXPECT_EQ(platform::GetPrivateProfileString("S", "none", "default", buf, 5, file_), 4u);
  EXPECT_STREQ(buf, "defa");  // the default is cut the same way
}

TEST_F(ProfileTest, DefaultLosesTrailingBlanks) {
  EXPECT_EQ(Read("S", "none", "  value  "), "  value");
}

TEST_F(ProfileTest, MissingFileGivesDefault) {
  EXPECT_EQ(platform::ReadProfileString(dir_ / "none.ini", "First", "Key", "d", 256), "d");
  EXPECT_EQ(platform::ReadProfileString(dir_.path(), "First", "Key", "d", 256), "d");  // a directory
  EXPECT_EQ(platform::ReadProfileString("", "First", "Key", "d", 256), "d");
}

TEST_F(ProfileTest, FileNamesResolveWithoutRegardToCase) {
  std::filesystem::create_directories(dir_ / "Data");
  cvtest::WriteFile(dir_ / "Data/Suite.INI", "[S]\nK=found\n");
  EXPECT_EQ(platform::ReadProfileString(dir_ / "data/suite.ini", "s", "k", "", 256), "found");
  EXPECT_EQ(platform::ReadProfileString(dir_ / "DATA\\SUITE.ini", "s", "k", "", 256), "found");
}

TEST_F(ProfileTest, BareNamesLookInTheSystemSettingsDirectory) {
  EXPECT_EQ(platform::ReadProfileString("settings.ini", "First", "Key", "d", 256), "d");
  ::setenv("CVDBRX_WINDOWS_DIR", dir_.path().c_str(), 1);
  EXPECT_EQ(platform::ReadProfileString("SETTINGS.INI", "First", "Key", "d", 256), "one");
  ::unsetenv("CVDBRX_WINDOWS_DIR");
}

}  // namespace
