// The host program's journal commands, run as built.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "journal_test_util.h"
#include "test_support.h"

using jtest::E;

namespace {

struct Result {
  int code = -1;
  std::string out;
};

Result RunHost(const std::string& args) {
  std::string command = std::string(CVDBRX_BUILD_DIR) + "/bin/cvdbrx " + args + " 2>/dev/null </dev/null";
  Result r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

TEST(JournalCommand, DumpShowsCounterEntriesAndDamage) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, jtest::Journal(12, {{1, "EFMAIN", "K1", "STATECODE", "NY", 3}}) + "bad" +
                              jtest::Encode({4, "all", "K\"2", "", ""}));
  Result text = RunHost("journal dump '" + path + "'");
  ASSERT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("counter: 12\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0: kind=1 auxCode=3 table=\"EFMAIN\" recordKey=\"K1\" field=\"STATECODE\" value=\"NY\""),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("offset 37, 3 bytes: damaged"), std::string::npos) << text.out;

  Result json = RunHost("journal dump --json '" + path + "'");
  ASSERT_EQ(json.code, 0);
  EXPECT_EQ(json.out,
            "{\"path\":\"" + path +
                "\",\"counter\":12,\"entries\":[{\"kind\":1,\"auxCode\":3,\"table\":\"EFMAIN\",\"recordKey\":\"K1\","
                "\"field\":\"STATECODE\",\"value\":\"NY\"},{\"kind\":4,\"auxCode\":0,\"table\":\"all\",\"recordKey\":"
                "\"K\\\"2\",\"field\":\"\",\"value\":\"\"}],\"skipped\":[{\"offset\":37,\"length\":3,\"reason\":"
                "\"damaged\"}],\"rescuePending\":false}\n");
}

TEST(JournalCommand, BadUseIsRefused) {
  cvtest::TempDir dir;
  EXPECT_EQ(RunHost("journal dump").code, 2);
  EXPECT_EQ(RunHost("journal list x").code, 2);
  EXPECT_EQ(RunHost("journal dump '" + (dir / "missing.jn1") + "'").code, 1);
  EXPECT_EQ(RunHost("--journal-failure sometimes journal dump x").code, 2);
  EXPECT_EQ(RunHost("repair-journals extra").code, 2);
}
