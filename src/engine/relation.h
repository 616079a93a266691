// A walk over every record of a table in the order of an expression's key
// (record number among equal keys), or in record order without one.
//
// Thread safety: a Relation is used by the thread that uses its table, one
// at a time; its sorts may run on the engine's pool (build_threads.h), which
// it joins before it returns. Ownership: it points at the Table without
// owning it; the table must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/status.h"
#include "engine/table.h"

namespace engine {

class BuildThreads;
class KeyPlan;
class KeySorter;

class Relation {
 public:
  explicit Relation(Table* table) : table_(table) {}

  Status SetSort(const std::string& expression);  // parse errors as Expr::Parse
  // To the first record of the order: 0, or kEof when the table is empty.
  Status Top();
  // n records on (or back): 0 on a record, kEof / kBof past either end.
  Status Skip(long n);
  // Marks deleted every record that a walk in this order, passing over the
  // records already marked, finds with the same key text (Expr::Text, byte
  // for byte) as the unmarked record before it: of every run of equal keys
  // the first stays. These are the records, in the order, that such a walk
  // with Top, Skip and Table::Delete marks, but the table is read once in
  // record order, not a record at a time in key order. A mark that cannot
  // be written leaves its record live; *deleted counts the others. Needs a
  // sort expression.
  Status DeleteRepeats(uint32_t* deleted);
  // The records DeleteRepeats would mark, in the order it marks them, each
  // with the key text it repeats; nothing is written (after a failure, those
  // found before it). MarkRepeats then marks them, so what leaves the table
  // can be kept somewhere first.
  struct Repeat {
    uint32_t recno;
    std::string key;
  };
  Status FindRepeats(std::vector<Repeat>* repeats);
  Status MarkRepeats(const std::vector<Repeat>& repeats, uint32_t* deleted);

  static constexpr int kEof = r4eof;
  static constexpr int kBof = r4bof;

 private:
  Status Build();
  // The sort keys of every unmarked record, through the compiled plan.
  Status PlannedKeys(const KeyPlan& plan, BuildThreads* pool, KeySorter* sorter);
  Table* table_;
  std::unique_ptr<Expr> sort_;
  std::vector<uint32_t> order_;
  bool built_ = false;
  long pos_ = 0;
};

}  // namespace engine
