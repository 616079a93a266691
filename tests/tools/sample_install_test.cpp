// cvdbrx sample-install: what it writes, and that a seed fixes the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;
namespace fs = std::filesystem;

cvtest::RunResult Host(const std::string& args) { return cvtest::RunShell(Quote(cvtest::HostProgram()) + " " + args); }

// Every file under dir by its relative path, with the installation's own
// path in the text taken out.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string text = cvtest::ReadFile(e.path().string());
    // The Windows program writes the path with its own separator.
    std::string windowsDir = dir;
    std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
    for (const std::string& d : {dir, windowsDir})
      for (size_t at; (at = text.find(d)) != std::string::npos;) text.replace(at, d.size(), "<root>/");
    out[fs::relative(e.path(), dir).string()] = text;
  }
  return out;
}

TEST(SampleInstall, SameSeedSameBytesOtherSeedOtherData) {
  cvtest::TempDir tmp;
  ASSERT_EQ(Host("sample-install " + Quote(tmp / "a") + " --seed 7 --records 10").exitCode, 0);
  ASSERT_EQ(Host("sample-install " + Quote(tmp / "b") + " --seed 7 --records 10").exitCode, 0);
  ASSERT_EQ(Host("sample-install " + Quote(tmp / "c") + " --seed 8 --records 10").exitCode, 0);
  auto a = Files(tmp / "a/"), b = Files(tmp / "b/"), c = Files(tmp / "c/");
  EXPECT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) EXPECT_TRUE(b.count(name) && b[name] == bytes) << name;
  EXPECT_NE(a["Clientra/EFMAIN.DBF"], c["Clientra/EFMAIN.DBF"]);
  EXPECT_NE(a["CY2018/Office/FRONTDESK.jn1"], c["CY2018/Office/FRONTDESK.jn1"]);
}

// The other host-program tests take copies of one installation written per
// process: a copy must be what sample-install writes in the copy's place.
TEST(SampleInstall, TheTestsCopyIsWhatItWritesInItsPlace) {
  // Every file's mode and bytes, by path.
  auto tree = [](const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st{};
      ::stat(e.path().c_str(), &st);
      out[e.path().string()] = std::to_string(st.st_mode) + " " +
                               (e.is_regular_file() ? cvtest::ReadFile(e.path().string()) : std::string("<dir>"));
    }
    return out;
  };
  cvtest::TempDir first, copy;
  ASSERT_EQ(cvtest::SampleInstallation(first.path(), "--records 3").exitCode, 0);
  cvtest::RunResult r = cvtest::SampleInstallation(copy.path(), "--records 3");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto copied = tree(copy.path());
  for (const auto& e : fs::directory_iterator(copy.path())) fs::remove_all(e.path());
  ASSERT_EQ(Host("sample-install " + Quote(copy.path()) + " --records 3").exitCode, 0);
  const auto written = tree(copy.path());
  EXPECT_GT(written.size(), 50u);
  for (const auto& [path, described] : written) {
    auto it = copied.find(path);
    EXPECT_TRUE(it != copied.end() && it->second == described) << path;
  }
  EXPECT_EQ(copied.size(), written.size());
  EXPECT_NE(cvtest::Slashed(cvtest::ReadFile(copy / "Corvantis.ini")).find("ClientraDir=" + copy.path() + "Clientra\r\n"),
            std::string::npos);
}

// An encrypted copy, written by the Linux build's test copy of the program:
// its main settings file is what the program under test writes there, and
// the program under test opens its tables with the copy's key.
TEST(SampleInstall, TheTestsEncryptedCopyOpensInTheProgramUnderTest) {
  cvtest::TempDir copy, plain;
  ASSERT_EQ(cvtest::SampleInstallation(copy.path(), "--records 3 --encrypt").exitCode, 0);
  ASSERT_EQ(Host("sample-install " + Quote(plain.path()) + " --records 3").exitCode, 0);
  std::string ini = cvtest::ReadFile(plain / "Corvantis.ini");
  for (const auto& [from, to] : {std::pair(plain.path(), copy.path()),
                                 std::pair(cvtest::Backslashed(plain.path()), cvtest::Backslashed(copy.path()))})
    for (size_t at = 0; (at = ini.find(from, at)) != std::string::npos; at += to.size()) ini.replace(at, from.size(), to);
  EXPECT_EQ(cvtest::ReadFile(copy / "Corvantis.ini"), ini);
  cvtest::RunResult r = cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) +
                                         " --install-dir " + Quote(copy.path()) + " table info --json " +
                                         Quote(copy / "Clientra/EFMAIN.DBF"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"encrypted\":true"), std::string::npos) << r.out;
}

TEST(SampleInstall, WritesTheWholeInstallation) {
  cvtest::TempDir tmp;
  cvtest::RunResult r = Host("sample-install " + Quote(tmp / "i"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto files = Files(tmp / "i/");
  for (const char* name : {"corprd18.ini", "Corvantis.ini", "CorTskSch18.ini", "cvdbrx.conf", "Common/eindb.dbf",
                           "Common/users.net", "Common/~users.lck", "Common/account.ini", "Save/~$ret0001.tmp",
                           "Clientra/ALL.DBF", "Clientra/ALL.CDX", "Clientra/CLIENTS.DBF", "Clientra/CVLOG.DBF",
                           "Clientra/0A.DBF", "CY2018/ARCHIVE.jn1", "CY2018/Remote/Laptop/LAPTOP.jn1"})
    EXPECT_TRUE(files.count(name)) << name;
  EXPECT_FALSE(files.count("Clientra/BPAUTH.CDX"));  // the table without its index
  EXPECT_EQ(files["Corvantis.ini"].find("CommonFiles=<root>/Common\r\n") != std::string::npos, true);
  EXPECT_GT(files["CY2018/ARCHIVE.jn1"].size(), 204800u);
  EXPECT_EQ(files["CY2018/Remote/Laptop/LAPTOP.jn1"][0], '{');  // no counter
  EXPECT_EQ(files["cvdbrx.conf"].find("EncryptionKey"), std::string::npos);
  // The header of EFSTATUS says three records fewer than the file holds.
  const std::string& efstatus = files["Clientra/EFSTATUS.DBF"];
  ASSERT_GT(efstatus.size(), 12u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(efstatus[at])) | uint32_t(uint8_t(efstatus[at + 1])) << 8 |
           uint32_t(uint8_t(efstatus[at + 2])) << 16 | uint32_t(uint8_t(efstatus[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(efstatus[at])) | uint32_t(uint8_t(efstatus[at + 1])) << 8; };
  const uint32_t held = uint32_t(efstatus.size() - u16(8)) / u16(10);
  EXPECT_EQ(u32(4) + 3, held);
}

// A directory that holds anything but an earlier sample is left alone: the
// sample's fake tables must never land on an office's real ones.
TEST(SampleInstall, RefusesADirectoryThatHoldsSomethingElse) {
  cvtest::TempDir tmp;
  fs::create_directories(tmp / "office/Clientra");
  cvtest::WriteFile(tmp / "office/Clientra/EFMAIN.DBF", "real client data");
  cvtest::WriteFile(tmp / "office/corprd18.ini", "[SKU]\r\nID=Corvantis\r\n");

  cvtest::RunResult r = Host("sample-install " + Quote(tmp / "office"));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  EXPECT_EQ(cvtest::ReadFile(tmp / "office/Clientra/EFMAIN.DBF"), "real client data");
  EXPECT_EQ(cvtest::ReadFile(tmp / "office/corprd18.ini"), "[SKU]\r\nID=Corvantis\r\n");
  EXPECT_EQ(Files(tmp / "office/").size(), 2u);

  // An empty directory, and an earlier sample written again, are fine.
  fs::create_directories(tmp / "empty");
  ASSERT_EQ(Host("sample-install " + Quote(tmp / "empty") + " --records 3").exitCode, 0);
  cvtest::RunResult again = Host("sample-install " + Quote(tmp / "empty") + " --records 3");
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

// The program is the crash tests' copy of this build's (the same commands),
// whose encrypted files take few key derivation rounds: with the shipped
// rounds each of the installations' files costs 28 ms.
// RunCommand.EncryptedInstallationRunsWithTheConfiguredKey runs the shipped
// program on an installation it wrote with its own rounds.
TEST(SampleInstall, EncryptWritesANewKeyNobodyElseReads) {
  cvtest::TempDir tmp;
  auto CrashHost = [](const std::string& args) {
    return cvtest::RunShell("env CVDBRX_CRASH_KEY_ROUNDS=10 " + Quote(cvtest::BuildDir() + "/bin/cvdbrx-crash") + " " +
                            args);
  };
  cvtest::RunResult r = CrashHost("sample-install " + Quote(tmp / "e") + " --encrypt --records 5");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string conf = cvtest::ReadFile(tmp / "e/cvdbrx.conf");
  size_t at = conf.find("EncryptionKey=");
  ASSERT_NE(at, std::string::npos);
  const std::string key = conf.substr(at + 14, conf.find("\r\n", at) - at - 14);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(r.out.find(key), std::string::npos);
  EXPECT_EQ(r.err.find(key), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((tmp / "e/cvdbrx.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without the key the tables do not open; with the installation's they do.
  const std::string table = Quote(tmp / "e/Clientra/EFMAIN.DBF");
  EXPECT_NE(cvtest::RunShell("env -u CVDBRX_ENCRYPTION_KEY " + Quote(cvtest::HostProgram()) + " table info " + table).exitCode, 0);
  r = CrashHost("--install-dir " + Quote(tmp / "e") + " table info " + table);
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // A second installation gets a key of its own.
  ASSERT_EQ(CrashHost("sample-install " + Quote(tmp / "f") + " --encrypt --records 5").exitCode, 0);
  EXPECT_EQ(cvtest::ReadFile(tmp / "f/cvdbrx.conf").find(key), std::string::npos);
}

TEST(SampleInstall, BadArgumentsAreUsageErrors) {
  cvtest::TempDir tmp;
  for (const std::string& args : {std::string("sample-install"), "sample-install " + Quote(tmp / "x") + " --records 0",
                                  "sample-install " + Quote(tmp / "x") + " --seed abc",
                                  "sample-install " + Quote(tmp / "x") + " --bogus",
                                  "sample-install " + Quote(tmp / "x") + " " + Quote(tmp / "y")})
    EXPECT_EQ(Host(args).exitCode, 2) << args;
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

// The path is written into the main settings file: a line break in it would
// name directories of the path's choosing there.
TEST(SampleInstall, RefusesAPathWithALineBreakAndTouchesNothing) {
  cvtest::TempDir tmp;
  const std::string injected = "x\n[UninstallInfo]\nClientraDir=" + tmp.path() + "elsewhere";
  fs::create_directory(tmp / "cwd\rhere");
  struct Case {
    const char* what;
    std::string args;
  } cases[] = {
      {"LF in DIR", "sample-install " + Quote(tmp / injected)},
      {"CR in DIR", "sample-install " + Quote(tmp / "a\rb")},
      {"LF, relative, with --json", "sample-install --json " + Quote("y\nz")},
      {"relative DIR under a directory with CR", "sample-install plain"},
  };
  for (const Case& c : cases) {
    const std::string command =
        std::string(c.what).find("under") != std::string::npos
            ? "cd " + Quote(tmp / "cwd\rhere") + " && " + Quote(cvtest::HostProgram()) + " " + c.args
            : "cd " + Quote(tmp.path()) + " && " + Quote(cvtest::HostProgram()) + " " + c.args;
    const cvtest::RunResult r = cvtest::RunShell(command);
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_NE(r.err.find("cvdbrx: sample-install: the directory's path holds a line break"), std::string::npos)
        << c.what << ": " << r.err;
  }
  // Nothing was written: only the directory the test made is there.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) names.push_back(e.path().string());
  EXPECT_EQ(names, std::vector<std::string>{tmp / "cwd\rhere"});
}

}  // namespace
