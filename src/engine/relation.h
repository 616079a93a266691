// A walk over every record of a table in the order of an expression's key
// (record number among equal keys), or in record order without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/status.h"
#include "engine/table.h"

namespace engine {

class Relation {
 public:
  explicit Relation(Table* table) : table_(table) {}

  Status SetSort(const std::string& expression);  // parse errors as Expr::Parse
  // To the first record of the order: 0, or kEof when the table is empty.
  Status Top();
  // n records on (or back): 0 on a record, kEof / kBof past either end.
  Status Skip(long n);

  static constexpr int kEof = r4eof;
  static constexpr int kBof = r4bof;

 private:
  Status Build();
  Table* table_;
  std::unique_ptr<Expr> sort_;
  std::vector<uint32_t> order_;
  bool built_ = false;
  long pos_ = 0;
};

}  // namespace engine
