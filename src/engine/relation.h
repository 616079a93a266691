// A walk over every record of a table in the order of an expression's key
// (record number among equal keys), or in record order without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/table.h"

namespace engine {

class Relation {
 public:
  explicit Relation(Table* table) : table_(table) {}

  int SetSort(const std::string& expression);  // parse errors as Expr::Parse
  // To the first record of the order: 0, or kEof when the table is empty.
  int Top();
  // n records on (or back): 0 on a record, kEof / kBof past either end.
  int Skip(long n);

  static constexpr int kEof = 3;
  static constexpr int kBof = 2;

 private:
  int Build();
  Table* table_;
  std::unique_ptr<Expr> sort_;
  std::vector<uint32_t> order_;
  bool built_ = false;
  long pos_ = 0;
};

}  // namespace engine
