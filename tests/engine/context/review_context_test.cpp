// The engine context holder as the application brings it up: its settings,
// a second bring-up that releases the first, and shutdown.
#include <gtest/gtest.h>

#include "database/engine_context.h"
#include "engine/errors.h"
#include "engine/table.h"
#include "platform/os/env.h"
#include "test_support.h"

namespace {

using engine::Options;
using engine::Table;

TEST(ReviewContext, ApplicationSettingsAndASecondBringUpReleasesTheFirst) {
  cvtest::TempDir dir;
  {
    std::unique_ptr<Table> t;
    ASSERT_EQ(Table::Create(dir / "S.dbf", 0x03, {{"NAME", 'C', 6}}, Options{}, &t), engine::kOk);
  }
  EngineContextHolder h;
  ASSERT_EQ(h.InitEngineContext(std::string()), 0);
  h.ApplySettings(false);
  EXPECT_STREQ(h.context.dateFormat, "MM/DD/CCYY");
  EXPECT_EQ(h.context.errDefaultUnique, 20);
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
