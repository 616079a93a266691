#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "tool_test_support.h"

namespace {

using cvtest::Quote;

const char kExpectedJson[] =
    "{\"version\":101060,\"taskCount\":1,\"tasks\":[{"
    "\"Description\":\"Optimizes the Clientra files for maximum performance\","
    "\"Title\":\"Perform Clientra Tune-up\","
    "\"DayToRun\":\"1,1,1,1,1,1,1\","
    "\"NextRun\":\"Mon \\\"early\\\" \xE2\x82\xAC\","
    "\"DefaultDayToRun\":\"0,1,1,1,1,1,0\","
    "\"LastRun\":\"\","
    "\"HostText\":\"04\","
    "\"TaskKey\":\"IndexDatabase\","
    "\"DoUpdate\":1,\"HostValue1\":0,\"HostValue2\":0,\"HostValue3\":1,"
    "\"Status\":2,\"HostNumber\":30,\"HostValue4\":0,"
    "\"includeThisTask\":1,\"areThereOptions\":0}]}\n";

TEST(HostProgram, InfoJsonOnAnInstallation) {
  cvtest::TempDir install;
  cvtest::WriteFile(install / "CORPRD18.ini", "[SKU]\nID=quessa\nINIFile=Que18.ini\n");
  // The schedule file's texts are in the ANSI code page: 0x80 is the euro sign.
  cvtest::WriteFile(install / "QueTskSch18.ini",
                    "[IndexDatabase]\r\nDayToRun=1,1,1,1,1,1,1\r\nNextRun=Mon \"early\" \x80\r\nStatus=2\r\n");
  cvtest::RunResult r =
      cvtest::RunShell(Quote(cvtest::HostProgram()) + " --install-dir " + Quote(install.path()) + " info --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kExpectedJson);

  r = cvtest::RunShell(Quote(cvtest::HostProgram()) + " --install-dir=" + Quote(install.path()) + " info");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("version: 101060"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Status           2"), std::string::npos) << r.out;
}

// No product file, no settings, no schedule: the library still loads and
// describes its task with the defaults.
TEST(HostProgram, InfoOnAnEmptyInstallation) {
  cvtest::TempDir install;
  cvtest::RunResult r =
      cvtest::RunShell(Quote(cvtest::HostProgram()) + " --install-dir " + Quote(install.path()) + " info --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"\"version\":101060,\"taskCount\":1,", "\"DayToRun\":\"0,1,1,1,1,1,0\",",
                           "\"NextRun\":\"\",", "\"LastRun\":\"\",", "\"DoUpdate\":1,", "\"Status\":0,",
                           "\"includeThisTask\":1,\"areThereOptions\":0}"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
  }
}

TEST(HostProgram, ScheduleComesFromTheProgramDirectoryNotTheLibrarys) {
  cvtest::TempDir root;
  std::filesystem::create_directories(root / "host");
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::copy_file(cvtest::HostProgram(), root / "host/cvdbrx");
  std::filesystem::copy_file(cvtest::TaskLibraryFile(), root / "elsewhere/libcvdbrx.so");
  std::filesystem::permissions(root / "host/cvdbrx", std::filesystem::perms::owner_all);
  cvtest::WriteFile(root / "host/corprd18.ini", "[SKU]\nID=Corvantis\nINIFile=Corv18.ini\n");
  cvtest::WriteFile(root / "host/CorTskSch18.ini", "[IndexDatabase]\nStatus=4\n");
  cvtest::WriteFile(root / "elsewhere/corprd18.ini", "[SKU]\nID=Corvantis\nINIFile=Corv18.ini\n");
  cvtest::WriteFile(root / "elsewhere/CorTskSch18.ini", "[IndexDatabase]\nStatus=9\n");

  cvtest::RunResult r = cvtest::RunShell("LD_LIBRARY_PATH=" + Quote(cvtest::BuildDir() + "/lib") +
                                         " CVDBRX_LIBRARY=" + Quote(root / "elsewhere/libcvdbrx.so") + " " +
                                         Quote(root / "host/cvdbrx") + " info --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"Status\":4"), std::string::npos) << r.out;
}

TEST(HostProgram, HelpAndBadArguments) {
  std::string program = Quote(cvtest::HostProgram());
  cvtest::RunResult r = cvtest::RunShell(program + " --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info"), std::string::npos);
  EXPECT_NE(r.out.find("--install-dir DIR"), std::string::npos);

  r = cvtest::RunShell(program + " info --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: cvdbrx [global options] info"), std::string::npos);
  // Every line of every help text fits in 80 columns.
  for (const char* args : {" --help", " help run", " table --help", " help table walk", " sample-install -h"}) {
    r = cvtest::RunShell(program + args);
    EXPECT_EQ(r.exitCode, 0) << args;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << args << ": " << line;
  }

  struct Case {
    const char* args;
    int exitCode;
    const char* message;
  } cases[] = {
      {" info --bogus", 2, "cvdbrx: unknown option --bogus"},
      {" info now", 2, "cvdbrx: info: unexpected argument 'now'"},
      {" --install-dir /nonexistent/dir info", 2, "cvdbrx: --install-dir: no such directory"},
      {" info --install-dir=/nonexistent/dir", 2, "cvdbrx: --install-dir: no such directory"},
      {" --install-dir", 2, "cvdbrx: --install-dir: 1 required DIR missing"},
      {" --nope info", 2, "cvdbrx: unknown option --nope"},
      {" nosuchcommand", 2, "cvdbrx: unknown command 'nosuchcommand'"},
      {" table frob x", 2, "cvdbrx: unknown command 'table frob'"},
      {" help nosuch", 2, "cvdbrx: help: unknown command 'nosuch'"},
      {"", 2, "cvdbrx: no command given"},
  };
  for (const Case& c : cases) {
    r = cvtest::RunShell(program + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(HostProgram, MissingLibraryOrExport) {
  std::string program = Quote(cvtest::HostProgram());
  cvtest::RunResult r = cvtest::RunShell("CVDBRX_LIBRARY=/nonexistent/libcvdbrx.so " + program + " info");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("cannot load the task library"), std::string::npos) << r.err;

  r = cvtest::RunShell("CVDBRX_LIBRARY=" + Quote(cvtest::BuildDir() + "/lib/libcvplatform.so") + " " + program +
                       " info");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("export GetDllVersion is missing"), std::string::npos) << r.err;
}

// Global options after the command, --opt=value, and --json errors that a
// script can read.
TEST(HostProgram, GlobalOptionsAfterTheCommandAndJsonErrors) {
  cvtest::TempDir install;
  std::string program = Quote(cvtest::HostProgram());
  cvtest::RunResult r = cvtest::RunShell(program + " info --json --install-dir=" + Quote(install.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["taskCount"], 1);

  r = cvtest::RunShell(program + " run --json --install-dir " + Quote(install.path()));
  EXPECT_EQ(r.exitCode, 3);
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["exitCode"], 3);
  EXPECT_NE(j["error"].get<std::string>().find("not an installation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("cvdbrx: run: not an installation", 0), 0u) << r.err;
}

TEST(HostProgram, VersionManPageAndCompletion) {
  std::string program = Quote(cvtest::HostProgram());
  cvtest::RunResult r = cvtest::RunShell(program + " --version --json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json v = nlohmann::json::parse(r.out);
  EXPECT_EQ(v["library"], 101060);
  EXPECT_TRUE(v["host"].is_string());
  EXPECT_TRUE(v["engine"].is_number());

  // The command table as JSON: every command, with its options.
  r = cvtest::RunShell(program + " --json help");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json table = nlohmann::json::parse(r.out);
  std::set<std::string> commands;
  for (const auto& c : table["commands"]) commands.insert(c["command"]);
  for (const char* c : {"run", "check", "table walk", "table list", "journal dump", "catalogue"})
    EXPECT_EQ(commands.count(c), 1u) << c;
  EXPECT_EQ(table["exitCodes"].size(), 9u);  // 0 to 6, and 130 and 143 for a signal
  EXPECT_EQ(table["exitCodes"].back()["code"], 143);

  // One command's entry, with its description.
  r = cvtest::RunShell(program + " --json help run");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json run = nlohmann::json::parse(r.out);
  EXPECT_EQ(run["command"], "run");
  EXPECT_NE(run["description"].get<std::string>().find("DoTask"), std::string::npos);
  EXPECT_EQ(run["exitCodes"], table["exitCodes"]);
  EXPECT_EQ(cvtest::RunShell(program + " --json help nosuch").exitCode, 2);

  // The exit-code tables of docs/operations.md and README.md are the
  // program's own, word for word (backquotes aside).
  for (const char* doc : {"/docs/operations.md", "/README.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = cvtest::ReadFile(std::string(CVDBRX_SOURCE_DIR) + doc);
    const std::string head = "| Code | Meaning |\n|---|---|\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    std::istringstream rows(text.substr(at + head.size()));
    nlohmann::json documented = nlohmann::json::array();
    for (std::string row; std::getline(rows, row) && row.rfind("| ", 0) == 0;) {
      const size_t bar = row.find(" | ");
      std::string meaning = row.substr(bar + 3, row.size() - bar - 5);
      meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
      documented.push_back({{"code", std::stoi(row.substr(2, bar - 2))}, {"meaning", meaning}});
    }
    EXPECT_EQ(documented, table["exitCodes"]);
  }

  r = cvtest::RunShell(program + " help --man");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind(".TH CVDBRX 1", 0), 0u);
  for (const char* c : {"table walk", "repair\\-journals", "EXIT STATUS"}) EXPECT_NE(r.out.find(c), std::string::npos) << c;
  // The build installs the same texts. The Windows program offers only the
  // progress backends Windows has: its entry alone differs.
  std::string installed = cvtest::ReadFile(cvtest::BuildDir() + "/share/man/man1/cvdbrx.1");
  const std::string windowsProgress = ".B \\-\\-progress auto|tty|json|none\n";
  if (r.out.find(windowsProgress) != std::string::npos) {
    auto withoutProgress = [](std::string text) {
      const size_t at = text.find(".B \\-\\-progress ");
      const size_t end = text.find('\n', text.find('\n', at) + 1);
      return at == std::string::npos ? text : text.erase(at, end + 1 - at);
    };
    installed = withoutProgress(installed);
    r.out = withoutProgress(r.out);
  }
  EXPECT_EQ(installed, r.out);

  r = cvtest::RunShell(program + " help --bash-completion > /dev/null && bash -c " +
                       Quote("source " + cvtest::BuildDir() + "/share/bash-completion/completions/cvdbrx && "
                             "COMP_WORDS=(cvdbrx table w); COMP_CWORD=2; _cvdbrx; echo ${COMPREPLY[*]}"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "walk\n");
  // An option's values after the option.
  r = cvtest::RunShell(program + " help --bash-completion > /dev/null && bash -c " +
                       Quote("source " + cvtest::BuildDir() + "/share/bash-completion/completions/cvdbrx && "
                             "COMP_WORDS=(cvdbrx --progress ''); COMP_CWORD=2; _cvdbrx; echo ${COMPREPLY[*]}"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "auto x11 tty json none\n");
}

}  // namespace
