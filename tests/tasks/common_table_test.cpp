// The pack of the common table at the end of a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../settings/install_fixture.h"
#include "engine/index.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "tasks/reindex_task.h"

namespace {

// Each test points the settings at a temporary directory, puts a table there and calls
// PackCommonTable. The outcome is then read through a separate engine::Table or as raw bytes, so
// it does not depend on what the task reports.
class CommonTableTest : public cvtest::InstallFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(code4initLow(&context_, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0), 0);
    task_.BindEngineContext(&context_);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the task gives up the context before the context itself is shut
    // down.
    task_.RestoreEngineContext();
    code4initUndo(&context_);
  }
  // May be called again within a test to point the same task at another directory.
  void Settings(const std::string& commonFiles) {
    WriteProduct("Corvantis");
    Write("Corvantis.ini", "[UninstallInfo]\r\nCommonFiles=" + commonFiles + "\r\n");
  }
  // eindb.dbf with three records, the second deleted.
  std::string WriteCommonTable() {
    std::string path = common_ / "eindb.dbf";
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Create(path, 0x03, {{"EIN", 'C', 9}, {"NAME", 'C', 30}}, engine::Options(), &t), 0);
    for (const char* ein : {"900000001", "900000002", "900000003"}) {
      std::string rec = t->BlankRecord();
      t->PutField(&rec, 0, ein);
      t->PutField(&rec, 1, "EMPLOYER");
      EXPECT_EQ(t->Append(rec), 0);
      // The ninth digit tells the records apart, so only 900000002 is deleted, right after its
      // append while it is still the current record. Deleting only marks it; the pack is what
      // takes it out.
      if (ein[8] == '2') {
        EXPECT_EQ(t->Delete(), 0);
      }
    }
    // Closed before the path is handed out, so that the task opens a finished file of its own
    // accord.
    EXPECT_EQ(t->Close(), 0);
    return path;
  }
  uint32_t Count(const std::string& path) {
    std::unique_ptr<engine::Table> t;
    EXPECT_EQ(engine::Table::Open(path, engine::Options(), &t), 0);
    // A failed open is reported by the check above and counts as 0, instead of going through a
    // null pointer.
    return t ? t->recordCount() : 0;
  }

  ENGINE4 context_{};
  cvtest::TempDir common_;
  zDllReIndexClientra task_;
};

TEST_F(CommonTableTest, PacksTheCommonTable) {
  Settings(common_.path());
  std::string path = WriteCommonTable();
  task_.PackCommonTable(&context_);
  // Three records less the deleted one. The context must also come back without an error, since it
  // is shared with the caller.
  EXPECT_EQ(Count(path), 2u);
  EXPECT_EQ(context_.errorCode, 0);
}

TEST_F(CommonTableTest, DirectoryWithoutTrailingSeparator) {
  // Drops the final '/', so the task has to put a separator before the file name itself.
  Settings(common_.path().substr(0, common_.path().size() - 1));
  std::string path = WriteCommonTable();
  task_.PackCommonTable(&context_);
  EXPECT_EQ(Count(path), 2u);
}

TEST_F(CommonTableTest, ProductionIndexIsRebuiltWithThePack) {
  Settings(common_.path());
  std::string path = WriteCommonTable();
  {
    TABLE4* t = d4open(&context_, path.c_str());
    ASSERT_NE(t, nullptr);
    // The entry of null pointers ends the list of tags.
    const TAG4DESC tags[] = {{"EIN_T", "EIN", "", 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(t, nullptr, tags), nullptr);
    // The table and its new index are closed here, so the pack has to find the index without help
    // from this test.
    d4close(t);
  }
  task_.PackCommonTable(&context_);
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Open(path, engine::Options(), &t), 0);
  EXPECT_EQ(t->recordCount(), 2u);
  std::unique_ptr<engine::Index> ix;
  ASSERT_EQ(engine::Index::Open(t.get(), "", &ix), 0);
  std::vector<std::pair<uint32_t, std::string>> keys;
  ASSERT_EQ(ix->Walk("EIN_T", [&](uint32_t r, const std::string& k) { keys.emplace_back(r, k); }), 0);
  // The pack moves the third record into second place, so key 900000003 must now lead to record 2.
  // An index left as it was would still send it to record 3 and still list 900000002.
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, std::string>>{{1, "900000001"}, {2, "900000003"}}));
}

TEST_F(CommonTableTest, NothingWithoutContextTableOrDirectory) {
  Settings(common_.path());
  std::string path = WriteCommonTable();
  // Comparing raw bytes catches a table that was merely rewritten, which a record count would
  // miss.
  const std::string before = cvtest::ReadFile(path);
  task_.PackCommonTable(nullptr);
  EXPECT_EQ(cvtest::ReadFile(path), before);

  // This directory is never created. The real table stays in common_, so a task that still used
  // the earlier setting would change it and be noticed.
  Settings(common_ / "elsewhere");
  task_.PackCommonTable(&context_);
  EXPECT_EQ(cvtest::ReadFile(path), before);

  Settings("");
  task_.PackCommonTable(&context_);
  EXPECT_EQ(cvtest::ReadFile(path), before);
  EXPECT_EQ(context_.errorCode, 0);
}

TEST_F(CommonTableTest, TableThatCannotBeOpenedLeavesTheContextClean) {
  Settings(common_.path());
  std::string path = WriteCommonTable();
  // Replaces the valid table with plain text, so the open fails inside the task. The error must
  // not remain in the context, where later engine calls would meet it, and the file must keep its
  // bytes.
  cvtest::WriteFile(path, "not a table");
  task_.PackCommonTable(&context_);
  EXPECT_EQ(context_.errorCode, 0);
  EXPECT_EQ(cvtest::ReadFile(path), "not a table");
}

}  // namespace
