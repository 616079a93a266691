// Compiled key plans: every form they know gives the interpreter's key on
// records of edge values, and forms they do not know are left to the
// interpreter (do not compile).
#include <gtest/gtest.h>

#include "engine/table.h"
#include "key_plan_util.h"
#include "test_support.h"

namespace {

using engine::Options;
using engine::Table;

// The table holds fields of nine types and 600 records drawn from the fixed seed 11, so a failing
// record number means the same record on the next run.
std::unique_ptr<Table> PlanTable(const cvtest::TempDir& dir) {
  std::unique_ptr<Table> t;
  EXPECT_EQ(Table::Create(dir / "P.dbf", 0x30,
                          {{"NAME", 'C', 12}, {"CODE", 'C', 3}, {"AMT", 'N', 9, 2}, {"NUM", 'N', 5},
                           {"FL", 'F', 8, 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"CNT", 'I', 4},
                           {"DBL", 'B', 8}, {"CUR", 'Y', 8}, {"STAMP", 'T', 8}},
                          Options{}, &t),
            engine::kOk);
  plantest::AppendEdgeRecords(t.get(), 600, 11);
  return t;
}

TEST(KeyPlan, KnownFormsGiveTheInterpretersKeys) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t = PlanTable(dir);
  for (const char* e :
       {"NAME", "NAME+CODE", "CODE+NAME+CODE", "UPPER(NAME)", "UPPER(NAME+CODE)+CODE", "UPPE(name)",
        "NAME+\"-\"+CODE", "STR(AMT)", "STR(AMT,5)", "STR(AMT,12,2)", "STR(AMT,4,2)", "STR(NUM,5,0)",
        "STR(NUM,3)", "STR(FL,10,4)", "STR(CNT,11)", "STR(DBL,20,3)", "STR(CUR,8,2)", "NAME+STR(NUM,5,0)+CODE",
        "DTOS(BORN)", "DTOS(STAMP)", "NAME+DTOS(BORN)", "AMT", "NUM", "FL", "CNT", "DBL", "CUR", "BORN",
        "STAMP"}) {
    SCOPED_TRACE(e);
    // The call returns true once the expression compiles, and a key that differs is reported by
    // the EXPECTs inside it. This line itself tests just that a plan exists.
    EXPECT_TRUE(plantest::PlanMatchesInterpreter(t.get(), e, false));
  }
  // Passing true compiles a FilterPlan and compares its Test with the interpreter's. About a
  // quarter of the records are deleted, so both answers occur.
  for (const char* e : {".NOT. DELETED()", "DELETED()", "!DELETED()", ".NOT. .NOT. DELETED()", ".NOT.DELE()"}) {
    SCOPED_TRACE(e);
    EXPECT_TRUE(plantest::PlanMatchesInterpreter(t.get(), e, true));
  }
}

TEST(KeyPlan, OtherFormsAreLeftToTheInterpreter) {
  cvtest::TempDir dir;
  std::unique_ptr<Table> t = PlanTable(dir);
  // Here false must come from Compile: text that does not parse also returns false, but fails the
  // helper's own EXPECT_EQ. STR(AMT,12,2) has a plan, while STR(AMT*2,10,2), with a computed
  // argument, has none.
  for (const char* e : {"TRIM(NAME)", "NAME-CODE", "SUBSTR(NAME,2,3)", "STR(AMT*2,10,2)", "STR(-AMT,10,2)",
                        "DTOS(BORN+1)", "IIF(OK,NAME,CODE)", "OK", "AMT+1", "LOWER(NAME)", "UPPER(TRIM(NAME))",
                        "DTOC(BORN)"})
    EXPECT_FALSE(plantest::PlanMatchesInterpreter(t.get(), e, false)) << e;
  for (const char* e : {"OK", "AMT > 1", "DELETED() .AND. OK", ".NOT. OK"})
    EXPECT_FALSE(plantest::PlanMatchesInterpreter(t.get(), e, true)) << e;
}

}  // namespace
