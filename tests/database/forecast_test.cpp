// The forecast of the treatment of one table (cvdbrx check) against the
// treatment itself: each table is foretold, then maintained, and the code,
// the header and the records it ends with are the foretold ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "damaged_record.h"
#include "database/catalogue.h"
#include "db_test_util.h"

namespace {

using dbtest::Row;

const std::vector<engine::FieldSpec> kFiveCharFields = {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38},
                                                        {"CLNTNAME", 'C', 20}};

Row Live(const std::string& file, int guid) { return Row{false, {file, "{G" + std::to_string(guid) + "}", "N"}}; }
Row Dead(const std::string& file, int guid) { return Row{true, {file, "{G" + std::to_string(guid) + "}", "N"}}; }

void SetCount(const std::string& path, uint32_t count) {
  std::string bytes = cvtest::ReadFile(path);
  for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = char(count >> (8 * i));
  cvtest::WriteFile(path, bytes);
}

uint32_t CountOf(const std::string& path) {
  const std::string b = cvtest::ReadFile(path);
  return uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8 | uint32_t(uint8_t(b[6])) << 16 |
         uint32_t(uint8_t(b[7])) << 24;
}

class TableForecastTest : public dbtest::TaskTest {};

TEST_F(TableForecastTest, EachTableEndsAsForetold) {
  // Seven records: two repeat a FILENAME, one repeats a GUID, one is deleted.
  const std::vector<Row> rows = {Live("A", 1), Live("B", 2), Live("A", 3), Dead("C", 4),
                                 Live("D", 2), Live("E", 5), Live("A", 6)};
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string&)> damage;
    int32_t code;
    bool headerWritten;
    uint32_t repeats;
  } cases[] = {
      {"as written", "CLNTS.DBF", nullptr, 0, false, 3},
      {"a header counting two more", "CLNTS.DBF", [](const std::string& p) { SetCount(p, 9); }, 0, true, 3},
      // The repeats past the header's count are met too: the repaired
      // header counts them.
      {"a header counting two", "CLNTS.DBF", [](const std::string& p) { SetCount(p, 2); }, 0, true, 3},
      {"a damaged record the header counts", "CLNTS.DBF",
       [](const std::string& p) {
         SetCount(p, 4);
         cvtest::SetDeletionFlag(p, 2, 'A');
       },
       e4recordDamaged, false, 0},
      {"a damaged record past the header's count", "CLNTS.DBF",
       [](const std::string& p) {
         SetCount(p, 4);
         cvtest::SetDeletionFlag(p, 6, 'A');
       },
       e4recordDamaged, true, 0},
      {"not a table", "CLNTS.DBF", [](const std::string& p) { cvtest::WriteFile(p, std::string(200, 'x')); },
       e4header, false, 0},
      {"uncatalogued, its header undercounting", "CLIENTS.DBF", [](const std::string& p) { SetCount(p, 3); },
       database::kUncatalogued, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.name;
    dbtest::WriteTable(path, kFiveCharFields, rows);
    if (c.damage) c.damage(path);
    const std::string before = cvtest::ReadFile(path);
    engine::Options options;
    const database::TableForecast f = database::ForecastMaintenance(path, options);
    EXPECT_EQ(cvtest::ReadFile(path), before) << "the forecast wrote";
    EXPECT_EQ(f.code, c.code) << f.message;
    EXPECT_EQ(f.headerWritten, c.headerWritten);
    EXPECT_EQ(f.repeatsTotal, c.repeats);

    const int32_t result = tables.MaintainTable(path);
    EXPECT_EQ(result == r4unique ? 0 : result, c.code);
    if (c.code == 0) {
      EXPECT_EQ(f.records, 7u);
      EXPECT_EQ(f.deleted, 1u);
      EXPECT_EQ(f.recordsAfter, 3u);
      EXPECT_EQ(CountOf(path), f.recordsAfter);
      EXPECT_EQ(dbtest::ReadTable(path).records.size(), f.recordsAfter);
    } else if (c.code != e4header) {
      EXPECT_EQ(CountOf(path), c.headerWritten ? f.header.expected : f.header.stored);
    }
    std::remove(path.c_str());
    std::remove(database::IndexPathOf(path).c_str());
  }
}

}  // namespace
