// The engine context holder: bring-up, the key from the installation's
// configuration, settings, shutdown and a second bring-up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "database/engine_context.h"
#include "engine/errors.h"
#include "engine/table.h"
#include "test_support.h"

namespace {

const char* kKey = "K3y-for-tests..!";

void MakeEncryptedTable(const std::string& path) {
  engine::Options o;
  o.key = kKey;
  o.encrypt = true;
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(path, 0x03, {{"SSN", 'C', 9}}, o, &t), engine::kOk);
  std::string r = t->BlankRecord();
  t->PutField(&r, 0, "123456789");
  ASSERT_EQ(t->Append(r), engine::kOk);
}

TEST(EngineContextHolder, BringsUpWithTheConfiguredKeyAndShutsDown) {
  cvtest::TempDir dir;
  MakeEncryptedTable(dir / "E.dbf");
  ::setenv("CVDBRX_ENCRYPTION_KEY", kKey, 1);
  EngineContextHolder h;
  ASSERT_EQ(h.InitEngineContext(), 0);
  EXPECT_EQ(h.initialised, 1);
  h.ApplySettings(true);
  EXPECT_EQ(h.context.errDefaultUnique, r4unique);
  EXPECT_EQ(h.context.maintenanceExclusive, 1);
  EXPECT_STREQ(h.context.dateFormat, "MM/DD/CCYY");
  TABLE4* t = d4open(&h.context, (dir / "E.dbf").c_str());
  ASSERT_NE(t, nullptr) << h.context.errorCode;
  EXPECT_EQ(d4recCountDo2(t, 0), 1);

  // A second bring-up releases the first (its table closes) and starts from
  // the engine's defaults.
  ASSERT_EQ(h.InitEngineContext(), 0);
  EXPECT_EQ(h.context.errDefaultUnique, 0);
  EXPECT_EQ(h.context.maintenanceExclusive, 0);
  h.Shutdown();
  EXPECT_EQ(h.initialised, 0);

  // Without a key the encrypted table is a clear error, not garbage.
  ::setenv("CVDBRX_ENCRYPTION_KEY", "", 1);
  ASSERT_EQ(h.InitEngineContext(), 0);
  EXPECT_EQ(d4open(&h.context, (dir / "E.dbf").c_str()), nullptr);
  EXPECT_EQ(h.context.errorCode, engine::kErrNoKey);
  h.context.errorCode = 0;
  h.Shutdown();

  // A malformed key setting is no key: the context still comes up clean.
  ::setenv("CVDBRX_ENCRYPTION_KEY", "short", 1);
  ASSERT_EQ(h.InitEngineContext(), 0);
  EXPECT_EQ(h.context.errorCode, 0);
  h.Shutdown();
  ::unsetenv("CVDBRX_ENCRYPTION_KEY");

  // Shutdown of a holder never brought up does nothing harmful.
  EngineContextHolder fresh;
  fresh.Shutdown();
  EXPECT_EQ(fresh.initialised, 0);
}

// As the application brings it up: its settings, a second bring-up that
// releases the first, and shutdown.
TEST(EngineContextHolder, ApplicationSettingsAndASecondBringUpReleasesTheFirst) {
  cvtest::TempDir dir;
  {
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Create(dir / "S.dbf", 0x03, {{"NAME", 'C', 6}}, engine::Options{}, &t), engine::kOk);
  }
  EngineContextHolder h;
  ASSERT_EQ(h.InitEngineContext(std::string()), 0);
  h.ApplySettings(false);
  EXPECT_STREQ(h.context.dateFormat, "MM/DD/CCYY");
  EXPECT_EQ(h.context.errDefaultUnique, r4unique);
  EXPECT_EQ(h.context.maintenanceExclusive, 0);

  // A table held exclusively by the first context is let go by the second
  // bring-up: the first context was released, its tables closed.
  h.context.maintenanceExclusive = 1;
  ASSERT_NE(d4open(&h.context, (dir / "S.dbf").c_str()), nullptr);
  ASSERT_EQ(h.InitEngineContext(std::string()), 0);
  EXPECT_EQ(h.initialised, 1);
  h.context.maintenanceExclusive = 1;
  TABLE4* t = d4open(&h.context, (dir / "S.dbf").c_str());
  EXPECT_NE(t, nullptr) << h.context.errorCode;

  h.Shutdown();
  EXPECT_EQ(h.initialised, 0);
  EXPECT_EQ(h.context.impl, nullptr);
  // After shutdown it comes up as a fresh holder does.
  ASSERT_EQ(h.InitEngineContext(std::string()), 0);
  EXPECT_EQ(h.initialised, 1);
  EXPECT_EQ(h.context.errDefaultUnique, 0);
  h.ApplySettings(true);
  EXPECT_EQ(h.context.maintenanceExclusive, 1);
  h.Shutdown();
  h.Shutdown();  // a second shutdown finds nothing to release
  EXPECT_EQ(h.initialised, 0);
}

}  // namespace
