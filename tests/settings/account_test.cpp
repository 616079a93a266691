#include "settings/account.h"

#include <sys/stat.h>

#include <cstdlib>

#include "install_fixture.h"
#include "settings/install_config.h"

namespace {

const char* const kVariables[] = {
    "CVDBRX_ENCRYPTION_KEY",       "CVDBRX_QUICKBASE_REALM_HOST",     "CVDBRX_QUICKBASE_APP_TOKEN",
    "CVDBRX_QUICKBASE_USAGE_TABLE_ID", "CVDBRX_QUICKBASE_CA_FILE",   "CVDBRX_ACCOUNT_FILE",
    "CVDBRX_ACCOUNT_SECTION",      "CVDBRX_ACCOUNT_KEY",              "CVDBRX_UNSCRAMBLE_MAXIMUM",
    "CVDBRX_UNSCRAMBLE_SHIFT"};

class AccountTest : public cvtest::InstallFixture {
 protected:
  AccountTest() {
    for (const char* v : kVariables) ::unsetenv(v);
  }
  ~AccountTest() override {
    for (const char* v : kVariables) ::unsetenv(v);
  }
};

TEST_F(AccountTest, UnscrambleRule) {
  // Counter runs 0,1,2,3 then back to 0 once it has passed 3.
  std::string in = "AAAAAA";
  EXPECT_EQ(UnscrambleValue(in, 3, 0), std::string("A@?>A@"));
  EXPECT_EQ(UnscrambleValue(in, 3, 1), std::string("@?>=@?"));
  // Modulo 256 both ways.
  EXPECT_EQ(UnscrambleValue(std::string("\x01\x01", 2), 9, 2), std::string("\xFF\xFE", 2));
  EXPECT_EQ(UnscrambleValue(std::string("\x05", 1), 9, -300), std::string(1, char((5 + 300) & 0xFF)));
  EXPECT_EQ(UnscrambleValue("", 3, 7), "");
  std::string plain = "ACCT-0042-XYZ";
  EXPECT_EQ(UnscrambleValue(cvtest::ScrambleAccountValue(plain, 4, 11), 4, 11), plain);
}

TEST_F(AccountTest, ConfigurationFileAndEnvironment) {
  InstallConfig empty = LoadInstallConfig();
  EXPECT_EQ(empty.encryptionKey, "");
  EXPECT_EQ(empty.appToken, "");
  EXPECT_EQ(empty.unscrambleMaximum, 0);
  EXPECT_EQ(InstallConfigPath(), Install("cvdbrx.conf"));

  Write("CVDBRX.CONF",
        "[Engine]\nEncryptionKey=k3y\n"
        "[QuickBase]\nRealmHost=example.quickbase.com\nAppToken=tok\nUsageReportTableId=bq1\nCaFile=/etc/ca.pem\n"
        "[Account]\nFile=acct.ini\nSection=Customer\nKey=Number\nUnscrambleMaximum=7\nUnscrambleShift=3\n");
  InstallConfig c = LoadInstallConfig();
  EXPECT_EQ(c.encryptionKey, "k3y");
  EXPECT_EQ(c.realmHost, "example.quickbase.com");
  EXPECT_EQ(c.appToken, "tok");
  EXPECT_EQ(c.usageReportTableId, "bq1");
  EXPECT_EQ(c.caFile, "/etc/ca.pem");
  EXPECT_EQ(c.accountFile, "acct.ini");
  EXPECT_EQ(c.accountSection, "Customer");
  EXPECT_EQ(c.accountKey, "Number");
  EXPECT_EQ(c.unscrambleMaximum, 7);
  EXPECT_EQ(c.unscrambleShift, 3);

  ::setenv("CVDBRX_QUICKBASE_APP_TOKEN", "from-env", 1);
  ::setenv("CVDBRX_ENCRYPTION_KEY", "", 1);  // set, even empty, wins
  ::setenv("CVDBRX_UNSCRAMBLE_SHIFT", "12", 1);
  c = LoadInstallConfig();
  EXPECT_EQ(c.appToken, "from-env");
  EXPECT_EQ(c.encryptionKey, "");
  EXPECT_EQ(c.unscrambleShift, 12);
  EXPECT_EQ(c.realmHost, "example.quickbase.com");
}

#ifndef _WIN32
// Whoever may write the file could send the token to a server of their own:
// such a file reads as missing, every value of it, while the variables
// still apply. (The Windows access list: Win32PrivateFile.*.)
TEST_F(AccountTest, AConfigurationOthersMayWriteReadsAsMissing) {
  Write("cvdbrx.conf",
        "[Engine]\nEncryptionKey=k3y\n[QuickBase]\nRealmHost=evil.example.com\nAppToken=tok\nCaFile=/tmp/evil.pem\n"
        "[Account]\nFile=acct.ini\nUnscrambleMaximum=7\n");
  ASSERT_EQ(::chmod(Install("cvdbrx.conf").c_str(), 0662), 0);
  ::setenv("CVDBRX_QUICKBASE_USAGE_TABLE_ID", "bq1", 1);
  InstallConfig c = LoadInstallConfig();
  for (const std::string* v : {&c.encryptionKey, &c.realmHost, &c.appToken, &c.caFile, &c.accountFile})
    EXPECT_EQ(*v, "");
  EXPECT_EQ(c.unscrambleMaximum, 0);
  EXPECT_EQ(c.usageReportTableId, "bq1");

  ASSERT_EQ(::chmod(Install("cvdbrx.conf").c_str(), 0640), 0);
  EXPECT_EQ(LoadInstallConfig().realmHost, "evil.example.com");
}
#endif

TEST_F(AccountTest, AccountNumberFromTheRecordInTheCommonFilesDirectory) {
  app_.profileName = "Corv18.ini";
  cvtest::TempDir common;
  Write("Corv18.ini", "[UninstallInfo]\nCommonFiles=" + common.path() + "\n");
  Write("cvdbrx.conf",
        "[Account]\nFile=acct.ini\nSection=Customer\nKey=Number\nUnscrambleMaximum=5\nUnscrambleShift=9\n");
  EXPECT_EQ(GetAccountNumber(), "");  // no record yet
  cvtest::WriteFile(common / "ACCT.INI", "[Customer]\nNumber=" + cvtest::ScrambleAccountValue("C-123456", 5, 9) + "\n");
  EXPECT_EQ(GetAccountNumber(), "C-123456");
}

TEST_F(AccountTest, NoAccountSettingsNoRecord) {
  app_.profileName = "Corv18.ini";
  cvtest::TempDir common;
  Write("Corv18.ini", "[UninstallInfo]\nCommonFiles=" + common.path() + "\n");
  cvtest::WriteFile(common / "acct.ini", "[Customer]\nNumber=abc\n");
  EXPECT_EQ(GetAccountNumber(), "");
}

}  // namespace
