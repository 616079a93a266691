// Every key and FOR expression of the catalogue compiles into a plan, and
// the plan gives the interpreter's key on records of edge values in the
// fields of the table the expression belongs to.
#include <gtest/gtest.h>

#include <set>

#include "database/catalogue.h"
#include "key_plan_util.h"
#include "test_support.h"
#include "tools/sample/sample_tables.h"

namespace {

TEST(CataloguePlans, EveryCatalogueExpressionPlansToTheInterpretersKeys) {
  cvtest::TempDir dir;
  std::set<std::string> seen;
  int tables = 0;
  for (const sample::TableSchema& schema : sample::CatalogueSchemas()) {
    SCOPED_TRACE(schema.name);
    database::TableTags entry;
    ASSERT_EQ(database::GetTableTags(schema.name + ".DBF", &entry), 0);
    std::vector<engine::FieldSpec> fields;
    for (const sample::Column& c : schema.columns) fields.push_back({c.name, c.type, c.length, c.decimals});
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(dir / (schema.name + ".DBF"), 0x30, fields, engine::Options{}, &t), engine::kOk);
    plantest::AppendEdgeRecords(t.get(), 300, uint32_t(++tables));
    for (const TAG4DESC* tag = entry.tags; tag->name; ++tag) {
      SCOPED_TRACE(tag->name);
      EXPECT_TRUE(plantest::PlanMatchesInterpreter(t.get(), tag->expression, false)) << tag->expression;
      if (tag->filter && *tag->filter) {
        EXPECT_TRUE(plantest::PlanMatchesInterpreter(t.get(), tag->filter, true)) << tag->filter;
      }
      seen.insert(tag->expression);
    }
  }
  // The catalogue's forms: fields alone and joined, with STR() of a number.
  EXPECT_TRUE(seen.count("FILENAME+STATECODE+RECTYPE+STR(STSRELNUM,5,0)+REJECTNUM"));
  EXPECT_TRUE(seen.count("FILENAME+STR(COPYNUM,9,0)"));
  EXPECT_GT(seen.size(), 10u);
}

}  // namespace
