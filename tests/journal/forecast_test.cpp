// The forecast of the journal work (cvdbrx check) against the work itself:
// each journal is foretold from its bytes, then the repair run is made on it,
// and the file it leaves has the foretold entries and bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal_forecast.h"
#include "journal/journal_format.h"
#include "journal/journal_runs.h"
#include "journal_test_util.h"
#include "test_support.h"

using jtest::E;

namespace {

// Entries setting one field again and again: all but the last are
// superseded.
std::string Superseded(size_t count, size_t valueBytes) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += jtest::Encode({1, "EFMAIN", "K" + std::to_string(i % 3), "NAME", std::string(valueBytes, char('a' + i % 26))});
  return out;
}

TEST(JournalForecast, EachJournalEndsAsForetold) {
  const std::string rowUnderTwoKeys =
      jtest::Encode({1, "EFMAIN", "K2", "STATECODE", "NY"}) + jtest::Encode({1, "EFMAIN", "K2", "RECTYPE", "1"}) +
      jtest::Encode({1, "EFMAIN", "K1", "STATECODE", "NY"}) + jtest::Encode({1, "EFMAIN", "K1", "RECTYPE", "1"}) +
      jtest::Encode({0, "EFMAIN", "K2", "NAME", "Ann"});
  const std::string damage = "\x01\x02garbage\x03";
  struct Case {
    const char* what;
    std::string bytes;
    bool rewritten;
  } cases[] = {
      {"small, nothing to merge", jtest::Counter(3) + Superseded(6, 5), false},
      {"small with a damaged stretch", jtest::Counter(3) + Superseded(2, 5) + damage + Superseded(2, 5), false},
      {"a counter of 0", jtest::Counter(0) + Superseded(6, 5), true},
      {"no counter", Superseded(6, 5), true},
      {"a row under two keys", jtest::Counter(7) + rowUnderTwoKeys, true},
      {"larger than the threshold", jtest::Counter(9) + Superseded(2200, 100), true},
      {"larger, with a damaged stretch", jtest::Counter(9) + Superseded(1100, 100) + damage + Superseded(1100, 100),
       true},
      {"larger, its counter at its end", jtest::Counter(0xFFFFFFFFu) + Superseded(2200, 100), true},
      {"a row under two keys in a large journal", jtest::Counter(2) + rowUnderTwoKeys + Superseded(2200, 100), true},
      {"empty", "", false},
      {"shorter than a counter", "\x7B\x01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cvtest::TempDir dir;
    cvtest::FakeClock clock;
    const std::string path = dir / "FRONTDESK.jn1";
    cvtest::WriteFile(path, c.bytes);
    const journal::JournalForecast f = journal::ForecastJournal(c.bytes);
    EXPECT_EQ(f.rewritten, c.rewritten);
    EXPECT_TRUE(f.loaded);

    journal::RepairJournalsUnder(dir.path(), nullptr);
    const std::string after = cvtest::ReadFile(path);
    JournalEntryList entries;
    journal::ScanJournal(after, &entries, nullptr);
    EXPECT_EQ(f.bytes, after.size());
    EXPECT_EQ(f.entries, entries.size());
    if (!c.rewritten) {
      EXPECT_EQ(after, c.bytes);
    }
  }
}

}  // namespace
