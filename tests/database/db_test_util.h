// Helpers of the table maintenance tests: an engine context switched to the
// maintenance settings with the table maintenance over it, small tables
// written through the engine, and what a table and its index hold, read
// back through the engine's own reader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/index.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "platform/os/env.h"
#include "database/engine_context.h"
#include "database/table_maintenance.h"
#include "test_support.h"

namespace dbtest {

struct Row {
  bool deleted;
  std::vector<std::string> values;
};

// Writes a plain table with the given fields and rows.
inline void WriteTable(const std::string& path, const std::vector<engine::FieldSpec>& fields,
                       const std::vector<Row>& rows, const engine::Options& options = engine::Options()) {
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(path, 0x03, fields, options, &t), 0) << path;
  for (const Row& row : rows) {
    std::string rec = t->BlankRecord();
    for (size_t i = 0; i < row.values.size(); ++i) t->PutField(&rec, int(i), row.values[i]);
    ASSERT_EQ(t->Append(rec), 0);
    if (row.deleted) {
      ASSERT_EQ(t->Delete(), 0);
    }
  }
  ASSERT_EQ(t->Close(), 0);
}

struct Record {
  uint32_t recno;
  bool deleted;
  std::string bytes;  // the whole record, deletion flag included
};

struct TableContents {
  uint32_t headerCount = 0;
  std::vector<Record> records;
  bool productionFlag = false;
};

inline TableContents ReadTable(const std::string& path) {
  TableContents out;
  std::unique_ptr<engine::Table> t;
  engine::Status rc = engine::Table::Open(path, engine::Options(), &t);
  EXPECT_EQ(rc, 0) << path;
  if (rc != 0) return out;
  out.headerCount = t->recordCount();
  out.productionFlag = t->hasProductionIndex();
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    EXPECT_EQ(t->Go(r), 0);
    out.records.push_back({r, t->deleted(), std::string(t->record(), t->recordLength())});
  }
  t->Close();
  return out;
}

struct TagContents {
  engine::TagSummary summary;
  std::vector<std::pair<uint32_t, std::string>> keys;  // in index order
};

// Every tag of the index at path (name order) with its keys.
inline std::map<std::string, TagContents> ReadIndex(const std::string& tablePath, const std::string& indexPath) {
  std::map<std::string, TagContents> out;
  std::unique_ptr<engine::Table> t;
  EXPECT_EQ(engine::Table::Open(tablePath, engine::Options(), &t), 0);
  if (!t) return out;
  std::unique_ptr<engine::Index> ix;
  engine::Status rc = engine::Index::Open(t.get(), indexPath, &ix);
  EXPECT_EQ(rc, 0) << indexPath;
  if (rc == 0) {
    std::vector<engine::TagSummary> tags;
    EXPECT_EQ(ix->Summaries(&tags), 0);
    for (const auto& s : tags) {
      TagContents& tc = out[s.name];
      tc.summary = s;
      EXPECT_EQ(ix->Walk(s.name, [&](uint32_t r, const std::string& k) { tc.keys.emplace_back(r, k); }), 0);
    }
    ix->Close();
  }
  t->Close();
  return out;
}

// The value of an expression on each record of a table, as the engine
// evaluates it (recno -> text).
inline std::map<uint32_t, std::string> Evaluate(ENGINE4* c, const std::string& tablePath, const std::string& expr) {
  std::map<uint32_t, std::string> out;
  TABLE4* t = d4open(c, tablePath.c_str());
  EXPECT_NE(t, nullptr);
  if (!t) return out;
  EXPR4* e = expr4parseLow(t, expr.c_str(), nullptr);
  EXPECT_NE(e, nullptr) << expr;
  long n = d4recCountDo2(t, 0);
  for (long r = 1; e && r <= n; ++r) {
    EXPECT_EQ(d4go(t, r), 0);
    char* v = nullptr;
    int len = expr4vary(e, &v);
    EXPECT_GE(len, 0);
    out[uint32_t(r)] = std::string(v, size_t(len));
  }
  if (e) expr4free(e);
  d4close(t);
  c->errorCode = 0;
  return out;
}

// An engine context brought up as a run's and switched to the maintenance
// settings, the table maintenance over it with the run's counters, and a
// fake clock for the retry waits.
class TaskTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(code4initLow(&context, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0), 0);
    code4dateFormatSet(&context, "MM/DD/CCYY");
    context.errDefaultUnique = 20;
    context.maintenanceExclusive = 1;
    saved = database::SwitchToMaintenance(&context);
  }
  void TearDown() override {
    database::RestoreSettings(&context, saved);
    code4close(&context);
    code4initUndo(&context);
  }

  ENGINE4 context{};
  database::MaintenanceSettings saved;
  int32_t recordsImpacted = 0;
  int32_t clientraSize = 0;
  cvtest::FakeClock clock;
  cvtest::TempDir dir;
  database::TableMaintenance tables{&context, {&recordsImpacted, &clientraSize}};
};

}  // namespace dbtest
