// The task library's dynamic symbol table, as nm reads it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tool_test_support.h"

namespace {

TEST(ExportTable, ExactlyTheTenExports) {
  cvtest::RunResult r = cvtest::RunShell("nm -D --defined-only " + cvtest::Quote(cvtest::TaskLibraryFile()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (!name.empty()) names.insert(name);
  }
  std::set<std::string> expected = {"GetDllVersion",   "GetTaskCount",    "GetTaskInfo",     "DoTask",
                                    "DoOptions",       "AreThereOptions", "IncludeThisTask", "ReindexClientra",
                                    "RepairJournals",  "CompactJournals"};
  EXPECT_EQ(names, expected);
}

}  // namespace
