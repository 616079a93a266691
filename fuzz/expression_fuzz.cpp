// The expression parser over any text, on a table with a field of each
// common type: parse, then evaluate on its one record and make a key, never
// a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/expr.h"
#include "engine/table.h"

namespace {

engine::Table* FuzzTable() {
  static std::unique_ptr<engine::Table> table = [] {
    std::string path = "/tmp/cvdbrx-fuzz-expr-" + std::to_string(::getpid()) + ".dbf";
    std::unique_ptr<engine::Table> t;
    engine::Options options;
    engine::Table::Create(path, 0x03,
                          {{"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"ACTIVE", 'L', 1}},
                          options, &t);
    std::string rec = t->BlankRecord();
    t->PutField(&rec, 0, "SMITH JANE");
    t->PutField(&rec, 1, "1234.50");
    t->PutField(&rec, 2, "19800101");
    t->PutField(&rec, 3, "T");
    t->Append(rec);
    t->Go(1);
    ::unlink(path.c_str());
    return t;
  }();
  return table.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::Table* table = FuzzTable();
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<engine::Expr> expr;
  if (engine::Expr::Parse(*table, text, &expr) != 0) return 0;
  engine::Value value;
  expr->Evaluate(*table, &value);
  std::string key;
  if (expr->Key(*table, &key) == 0 && int(key.size()) != expr->KeyLength()) __builtin_trap();
  std::string shown;
  expr->Text(*table, &shown);
  return 0;
}
