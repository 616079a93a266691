#include "journal/journal_forecast.h"

#include <optional>

#include "journal/journal_format.h"
#include "journal/journal_rules.h"
#include "journal/journal_runs.h"

namespace journal {
namespace {

// What a rewrite writes: the counter (also put in front of the first
// entries of a file without one) and the entries.
uint64_t RewrittenBytes(const JournalEntryList& entries, bool withCounter) {
  uint64_t bytes = withCounter || !entries.empty() ? kCounterSize : 0;
  for (const JournalEntry& e : entries) bytes += EncodedSize(e);
  return bytes;
}

}  // namespace

JournalForecast ForecastJournal(std::string_view bytes) {
  JournalForecast f;
  f.bytes = bytes.size();
  if (bytes.size() > kMaxScanBytes) {
    f.loaded = false;
    return f;
  }
  JournalEntryList entries;
  ScanJournal(bytes, &entries, nullptr);
  f.entries = uint32_t(entries.size());
  // The counter as the journal's loader reads it; none is read from a file
  // shorter than one.
  std::optional<uint32_t> counter;
  if (bytes.size() >= kCounterSize) counter = DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
  auto rewrite = [&](bool withCounter) {
    f.rewritten = true;
    f.entries = uint32_t(entries.size());
    f.bytes = RewrittenBytes(entries, withCounter);
  };

  // Discovery compacts a journal whose counter reads 0.
  if (counter && *counter == 0) {
    DropSuperseded(entries);
    counter = CompactedCounter(0);
    rewrite(true);
  }
  const uint32_t read = counter.value_or(0);
  if (MergeRowKeys(entries)) {
    f.merged = true;
    DropSuperseded(entries);
    const uint32_t compacted = CompactedCounter(read + 1);
    counter = compacted == 0xFFFFFFFFu ? 0 : compacted;
    rewrite(true);
  }
  if (f.bytes > kCompactionThreshold) {
    const uint32_t compacted = CompactedCounter(counter.value_or(0));
    DropSuperseded(entries);
    rewrite(compacted != 0xFFFFFFFFu);
  }
  return f;
}

}  // namespace journal
