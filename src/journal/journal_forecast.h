// What the tune-up's journal work (journal/journal_runs.h) would leave of one
// journal, told from its bytes: the compaction at discovery of a journal
// without a counter, the repair's merge, and the compaction of a journal
// larger than the threshold, each by the rules of journal_rules.h.
//
// Thread safety: a pure function of the bytes given; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace journal {

struct JournalForecast {
  bool loaded = true;      // false: too large for a load, left as it is
  bool rewritten = false;  // some step writes the journal anew
  bool merged = false;     // rows under two keys are merged
  uint32_t entries = 0;    // entries afterwards
  uint64_t bytes = 0;      // bytes afterwards
};

// For a journal that is neither held nor awaiting its rescue copy.
JournalForecast ForecastJournal(std::string_view bytes);

}  // namespace journal
