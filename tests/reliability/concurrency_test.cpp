// Two host processes tuning up one installation at once: where one holds a
// table, a journal or the log, the other waits (its waits cut short here)
// or fails cleanly; neither corrupts a table or a journal, and a next run
// completes the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crash_harness.h"

using namespace reltest;

namespace {

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

TEST(TwoTuneUpsAtOnce, NeitherCorruptsATableOrAJournal) {
  CrashHarness h(TuneUpScenario());
  const std::string shared = SharedTuneUpPreparation();
  ASSERT_TRUE(shared.empty() ? h.Prepare() : h.Load(shared)) << h.error();
  // The second run starts at once, and at points through the first one.
  const int64_t span = std::max<int64_t>(h.referenceMicros(), 1000);
  const int races = 8;
  int bothWhole = 0, oneFailed = 0;
  for (int i = 0; i < races; ++i) {
    int64_t delay = span * i / races;
    int codes[2];
    std::vector<std::string> problems = h.RunTwoAtOnce(delay, codes);
    ASSERT_TRUE(problems.empty()) << "second run " << delay << " us after the first:" << Join(problems);
    // A run that could not get what the other held ends with the task's
    // failure code (1), the host's code for a run with failed tables (5), or
    // for a library that raised on the held log (4); never with a crash or
    // a hang.
    for (int c : codes) EXPECT_TRUE(c == h.referenceCode() || c == 1 || c == 4 || c == 5) << "exit " << c;
    if (codes[0] == h.referenceCode() && codes[1] == h.referenceCode()) ++bothWhole;
    else ++oneFailed;
  }
  RecordFigure("concurrent-tuneup-pairs", races);
  RecordFigure("concurrent-tuneup-pairs-with-a-failed-run", uint64_t(oneFailed));
  RecordFigure("concurrent-tuneup-pairs-with-repeated-journal-entries", h.racesWithRepeatedEntries());
  EXPECT_EQ(bothWhole + oneFailed, races);
}

}  // namespace
