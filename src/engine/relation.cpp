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
  sort_ = std::move(e);
  built_ = false;
  return kOk;
}

Status Relation::Build() {
  order_.clear();
  uint32_t n = table_->recordCount();
  if (!sort_) {
    order_.reserve(n);
    for (uint32_t r = 1; r <= n; ++r) order_.push_back(r);
    built_ = true;
    return kOk;
  }
  KeySorter sorter(size_t(sort_->KeyLength()), table_->options().sortMemoryLimit, table_->options().tempDirectory);
  std::string key;
  for (uint32_t r = 1; r <= n; ++r) {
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
  return kOk;
}

Status Relation::DeleteRepeats(uint32_t* deleted) {
  *deleted = 0;
  if (!sort_) return kErrParam;
  const uint32_t n = table_->recordCount();
  const size_t len = size_t(sort_->KeyLength());
  KeySorter sorter(len, table_->options().sortMemoryLimit, table_->options().tempDirectory);
  // The keys of the unmarked records, as Build makes them for every record.
  KeyPlan plan;
  if (KeyPlan::Compile(*sort_, &plan) && table_->recordLength() > 0) {
    const uint16_t recordLength = table_->recordLength();
    const uint32_t perBlock = std::max<uint32_t>(1, uint32_t((1u << 20) / recordLength));
    std::string block;
    std::vector<uint8_t> key(len);
    for (uint32_t first = 1; first <= n; first += perBlock) {
      const uint32_t count = std::min(perBlock, n - first + 1);
      Status rc = table_->ReadRecords(first, count, &block);
      if (!rc.ok()) return rc;
      for (uint32_t i = 0; i < count; ++i) {
        const char* record = block.data() + size_t(i) * recordLength;
        if (record[0] == '*') continue;
        plan.Key(record, key.data());
        rc = sorter.Add(key.data(), first + i);
        if (!rc.ok()) return rc;
      }
    }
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
  const int threads = table_->options().sortThreads;
  if (threads > 0 && sorter.runsSpilled() == 0) {
    // Sorted in parts on the build's threads, as an index build sorts.
    const std::vector<KeySorter::SortPart> parts = sorter.SplitSort();
    if (!parts.empty()) {
      BuildThreads pool(threads);
      if (!pool.Run(parts.size(), [&](size_t i) { sorter.SortOnePart(parts[i]); })) return kErrMemory;
    }
  }
  Status rc = sorter.Finish();
  if (!rc.ok()) return rc;
  // A character key is its text; other keys order by value, and their texts
  // are compared as the walk would, record by record.
  const bool keyIsText = sort_->type() == ValueType::kCharacter;
  std::string previous, text;
  bool first = true;
  for (;;) {
    const uint8_t* key;
    uint32_t recno;
    bool end;
    rc = sorter.Next(&key, &recno, &end);
    if (!rc.ok()) return rc;
    if (end) return kOk;
    if (keyIsText) {
      text.assign(reinterpret_cast<const char*>(key), len);
    } else {
      rc = table_->Go(recno);
      if (!rc.ok()) return rc;
      if (sort_->Text(*table_, &text) != kOk) continue;  // passed over, as the walk passes it
    }
    if (!first && text == previous) {
      rc = table_->Go(recno);
      if (!rc.ok()) return rc;
      if (table_->Delete().ok()) ++*deleted;
    }
    first = false;
    previous.swap(text);
  }
}

Status Relation::Top() {
  Status rc = Build();
  if (!rc.ok()) return rc;
  pos_ = 0;
  if (order_.empty()) return kEof;
  return table_->Go(order_[0]);
}

Status Relation::Skip(long n) {
  if (!built_) {
    Status rc = Top();
    if (!rc.ok()) return rc;
    --n;
  }
  long next = pos_ + n;
  if (next >= long(order_.size())) {
    pos_ = long(order_.size());
    return kEof;
  }
  if (next < 0) {
    pos_ = -1;
    return kBof;
  }
  pos_ = next;
  return table_->Go(order_[size_t(pos_)]);
}

}  // namespace engine
