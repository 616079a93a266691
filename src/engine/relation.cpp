#include "engine/relation.h"

#include "engine/errors.h"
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
