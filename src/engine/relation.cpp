/*
 * Orders a table's records by a sort expression, walks them in that order, and finds and marks
 * records that repeat an earlier one. SetSort takes the expression, Build turns it into the list
 * of record numbers in order_, and Top and Skip move pos_ through that list. FindRepeats does not
 * use the list: it sorts the keys of unmarked records afresh, and DeleteRepeats marks what it
 * found. Walking, building and searching can all move the table's current record.
 */
#include "engine/relation.h"

#include <algorithm>
#include <cstring>

#include "engine/build_threads.h"
#include "engine/errors.h"
#include "engine/key_plan.h"
#include "engine/sorter.h"

namespace engine {

Status Relation::SetSort(const std::string& expression) {
  std::unique_ptr<Expr> e;
  int rc = Expr::Parse(*table_, expression, &e);
  if (rc != kOk) return Status(rc, expression);
  if (e->KeyLength() < 1 || e->KeyLength() > 240) return Status(kErrKeyLength, expression);
  // Replaced only after the new expression has parsed and its key length fits, so a failed call
  // keeps the earlier sort. Clearing built_ makes the next Skip build the order again.
  sort_ = std::move(e);
  built_ = false;
  return Status::Ok();
}

// Starts from nothing at each call. Records marked deleted are included, and with no sort
// expression the order is simply 1 to n.
Status Relation::Build() {
  order_.clear();
  uint32_t n = table_->recordCount();
  if (!sort_) {
    order_.reserve(n);
    for (uint32_t r = 1; r <= n; ++r) order_.push_back(r);
    built_ = true;
    return Status::Ok();
  }
  KeySorter sorter(size_t(sort_->KeyLength()), table_->options().sortMemoryLimit, table_->options().tempDirectory);
  std::string key;
  for (uint32_t r = 1; r <= n; ++r) {
    // The key is computed from the table's current record, so each record has to be made current
    // first.
    Status rc = table_->Go(r);
    if (!rc.ok()) return rc;
    int code = sort_->Key(*table_, &key);
    if (code != kOk) return Status(code, sort_->source() + ", record " + std::to_string(r));
    rc = sorter.Add(reinterpret_cast<const uint8_t*>(key.data()), r);
    if (!rc.ok()) return rc;
  }
  Status rc = sorter.Finish();
  if (!rc.ok()) return rc;
  order_.reserve(n);
  for (;;) {
    const uint8_t* k;
    uint32_t r;
    bool end;
    rc = sorter.Next(&k, &r, &end);
    if (!rc.ok()) return rc;
    if (end) break;
    order_.push_back(r);
  }
  built_ = true;
  return Status::Ok();
}

// Records read a block at a time; each block's keys made in ranges on the
// pool's threads, straight into the sorter's memory in record order.
constexpr size_t kBlockBytes = 4u << 20;

// Handles each block in two passes. The first counts the unmarked records per range, which fixes
// where each range's entries begin; the second writes the keys there. The threads thus fill one
// stretch of memory without locks and still in record order.
Status Relation::PlannedKeys(const KeyPlan& plan, BuildThreads* pool, KeySorter* sorter) {
  const uint32_t n = table_->recordCount();
  const size_t recordLength = table_->recordLength();
  const size_t len = plan.length(), stride = len + 4;
  const uint32_t perBlock = uint32_t(std::max<size_t>(1, kBlockBytes / recordLength));
  const size_t ranges = pool->count() > 1 ? pool->count() * 2 : 1;
  std::vector<uint32_t> live(ranges);
  std::vector<uint8_t*> places(ranges);
  std::string block;
  std::vector<uint8_t> entry(stride);
  for (uint32_t first = 1; first <= n; first += perBlock) {
    const uint32_t count = std::min(perBlock, n - first + 1);
    Status rc = table_->ReadRecords(first, count, &block);
    if (!rc.ok()) return rc;
    // Rounded up so the ranges cover the whole block: 10 records in 4 ranges give 3 each, cut as
    // 3, 3, 3 and 1. With fewer records than ranges, the clamps in `bounds` leave the last ones
    // empty.
    const uint32_t per = uint32_t((count + ranges - 1) / ranges);
    auto bounds = [&](size_t range, uint32_t* lo, uint32_t* hi) {
      *lo = std::min(count, uint32_t(range) * per);
      *hi = std::min(count, *lo + per);
    };
    auto keyAt = [&](uint32_t i, uint8_t* at) {
      plan.Key(block.data() + size_t(i) * recordLength, at);
      const uint32_t r = first + i;
      // The record number follows the key, high byte first (258 is 00 00 01 02), so comparing
      // whole entries byte by byte puts equal keys in record order.
      at[len] = uint8_t(r >> 24);
      at[len + 1] = uint8_t(r >> 16);
      at[len + 2] = uint8_t(r >> 8);
      at[len + 3] = uint8_t(r);
    };
    // The first byte of a record is its deletion mark.
    auto isLive = [&](uint32_t i) { return block[size_t(i) * recordLength] != '*'; };
    if (!pool->Run(ranges, [&](size_t range) {
          uint32_t lo, hi, c = 0;
          bounds(range, &lo, &hi);
          for (uint32_t i = lo; i < hi; ++i) c += isLive(i);
          live[range] = c;
        }))
      return Status(kErrMemory);
    size_t total = 0;
    for (uint32_t c : live) total += c;
    uint8_t* at = sorter->Slots(total);
    if (!at) {
      // Past the sort memory: added one by one, which spills.
      for (uint32_t i = 0; i < count; ++i) {
        if (!isLive(i)) continue;
        keyAt(i, entry.data());
        rc = sorter->Add(entry.data(), first + i);
        if (!rc.ok()) return rc;
      }
      continue;
    }
    // Each range starts where the one before ends. Live counts of 3, 0 and 2 with a stride of 14
    // give offsets 0, 42 and 42.
    for (size_t range = 0; range < ranges; ++range) {
      places[range] = at;
      at += live[range] * stride;
    }
    // Must use the same bounds and the same test as the counting pass: one entry more would run
    // into the next range's place, and one fewer would leave a slot unfilled.
    if (!pool->Run(ranges, [&](size_t range) {
          uint32_t lo, hi;
          bounds(range, &lo, &hi);
          uint8_t* to = places[range];
          for (uint32_t i = lo; i < hi; ++i) {
            if (!isLive(i)) continue;
            keyAt(i, to);
            to += stride;
          }
        }))
      return Status(kErrMemory);
  }
  return Status::Ok();
}

Status Relation::FindRepeats(std::vector<Repeat>* repeats) {
  repeats->clear();
  if (!sort_) return Status(kErrParam);
  const uint32_t n = table_->recordCount();
  const size_t len = size_t(sort_->KeyLength());
  KeySorter sorter(len, table_->options().sortMemoryLimit, table_->options().tempDirectory);
  const int threads = BuildThreadsFor(table_->options(), n);
  BuildThreads pool(threads);
  // The keys of the unmarked records, as Build makes them for every record.
  KeyPlan plan;
  // An expression the plan cannot compile has its keys made one record at a time on this thread
  // instead.
  if (KeyPlan::Compile(*sort_, &plan) && table_->recordLength() > 0) {
    Status rc = PlannedKeys(plan, &pool, &sorter);
    if (!rc.ok()) return rc;
  } else {
    std::string key;
    for (uint32_t r = 1; r <= n; ++r) {
      Status rc = table_->Go(r);
      if (!rc.ok()) return rc;
      int code = sort_->Key(*table_, &key);
      if (code != kOk) return Status(code, sort_->source() + ", record " + std::to_string(r));
      if (table_->deleted()) continue;
      rc = sorter.Add(reinterpret_cast<const uint8_t*>(key.data()), r);
      if (!rc.ok()) return rc;
    }
  }
  // Done only while all the keys are still in memory.
  if (pool.count() > 1 && sorter.runsSpilled() == 0) {
    // Sorted in parts on the build's threads, as an index build sorts.
    const std::vector<KeySorter::SortPart> parts = sorter.SplitSort();
    if (!pool.Run(parts.size(), [&](size_t i) { sorter.SortOnePart(parts[i]); })) return Status(kErrMemory);
  }
  Status rc = sorter.Finish();
  if (!rc.ok()) return rc;
  // A character key is its text; other keys order by value, and their texts
  // are compared as the walk would, record by record.
  const bool keyIsText = sort_->type() == ValueType::kCharacter;
  std::string previous, text;
  std::vector<uint8_t> last(len);
  bool first = true;
  // Equal keys are neighbours once sorted, so comparing each with the one before is enough. The
  // first of a group is kept: if records 4, 9 and 12 come out in that order with one key, 9 and 12
  // are reported.
  for (;;) {
    const uint8_t* key;
    uint32_t recno;
    bool end;
    rc = sorter.Next(&key, &recno, &end);
    if (!rc.ok()) return rc;
    if (end) return Status::Ok();
    if (keyIsText) {
      // The text is the key's bytes: compared in place, no copy per record.
      if (!first && std::memcmp(last.data(), key, len) == 0)
        repeats->push_back({recno, std::string(reinterpret_cast<const char*>(key), len)});
      first = false;
      std::memcpy(last.data(), key, len);
      continue;
    } else {
      rc = table_->Go(recno);
      if (!rc.ok()) return rc;
      if (sort_->Text(*table_, &text) != kOk) continue;  // passed over, as the walk passes it
    }
    if (!first && text == previous) repeats->push_back({recno, text});
    first = false;
    // Swapping saves a copy; the old text left in `text` is replaced on the next round.
    previous.swap(text);
  }
}

Status Relation::DeleteRepeats(uint32_t* deleted) {
  *deleted = 0;
  std::vector<Repeat> repeats;
  // The repeats found before a failure are marked all the same.
  Status rc = FindRepeats(&repeats);
  Status marked = MarkRepeats(repeats, deleted);
  // An error from the search is reported ahead of one from the marking.
  return rc.ok() ? marked : rc;
}

Status Relation::MarkRepeats(const std::vector<Repeat>& repeats, uint32_t* deleted) {
  *deleted = 0;
  for (const Repeat& r : repeats) {
    Status rc = table_->Go(r.recno);
    if (!rc.ok()) return rc;
    // A record that cannot be marked is left out of the count and the loop goes on, whereas a
    // failed Go ends it.
    if (table_->Delete().ok()) ++*deleted;
  }
  return Status::Ok();
}

Status Relation::Top() {
  // The order is built again at each call, so it takes in records added since the last one.
  Status rc = Build();
  if (!rc.ok()) return rc;
  pos_ = 0;
  if (order_.empty()) return Status(kEof);
  return table_->Go(order_[0]);
}

Status Relation::Skip(long n) {
  if (!built_) {
    Status rc = Top();
    if (!rc.ok()) return rc;
    // Top has already made the first step: a Skip of 1 on a fresh relation lands on the first
    // record, a Skip of 3 on the third.
    --n;
  }
  long next = pos_ + n;
  if (next >= long(order_.size())) {
    // The position rests just past the end, or at -1 before the start, so a step back returns to
    // the nearest record. With five records it stops at 5, and Skip(-1) goes to index 4, the last
    // one. The table's current record does not move.
    pos_ = long(order_.size());
    return Status(kEof);
  }
  if (next < 0) {
    pos_ = -1;
    return Status(kBof);
  }
  pos_ = next;
  return table_->Go(order_[size_t(pos_)]);
}

}  // namespace engine
