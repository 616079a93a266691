// Compiled key plans against the interpreter: the input gives one record's
// bytes (any bytes, so blanks, garbage numbers, impossible dates and high
// bytes all come) and, after it, the choices that build a key or FOR
// expression from the forms plans know and some they do not. Wherever a
// plan compiles, its key and its FOR test must be the interpreter's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/expr.h"
#include "engine/key_plan.h"
#include "engine/table.h"

namespace {

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t Next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

// A table of one field of each kind the plans read; a new one once it holds
// 4096 records, so the file stays small.
engine::Table* FuzzTable() {
  static std::unique_ptr<engine::Table> table;
  if (!table || table->recordCount() >= 4096) {
    table.reset();
    std::string path = "/tmp/cvdbrx-fuzz-plan-" + std::to_string(::getpid()) + ".dbf";
    std::unique_ptr<engine::Table> t;
    engine::Table::Create(path, 0x30,
                          {{"NAME", 'C', 12}, {"CODE", 'C', 3}, {"AMT", 'N', 9, 2}, {"NUM", 'N', 5},
                           {"FL", 'F', 8, 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}, {"CNT", 'I', 4}, {"DBL", 'B', 8},
                           {"CUR", 'Y', 8}, {"STAMP", 'T', 8}},
                          engine::Options{}, &t);
    ::unlink(path.c_str());
    table = std::move(t);
  }
  return table.get();
}

const char* const kText[] = {"NAME", "CODE"};
const char* const kNumber[] = {"AMT", "NUM", "FL", "CNT", "DBL", "CUR"};
const char* const kDate[] = {"BORN", "STAMP"};

std::string Pick(Bytes* b, const char* const* list, size_t n) { return list[b->Next() % n]; }

std::string Text(Bytes* b, int depth) {
  switch (depth > 3 ? 0 : b->Next() % 9) {
    case 0: case 1: return Pick(b, kText, 2);
    case 2: return Text(b, depth + 1) + "+" + Text(b, depth + 1);
    case 3: return "UPPER(" + Text(b, depth + 1) + ")";
    case 4: {
      std::string s = "STR(" + Pick(b, kNumber, 6);
      if (b->Next() % 3) s += "," + std::to_string(1 + b->Next() % 24);
      if (b->Next() % 2) s += "," + std::to_string(b->Next() % 8);
      return s + ")";
    }
    case 5: return "DTOS(" + Pick(b, kDate, 2) + ")";
    case 6: return "\"" + std::string(b->Next() % 4, char('a' + b->Next() % 26)) + "\"";
    case 7: return "TRIM(" + Text(b, depth + 1) + ")";  // left to the interpreter
    default: return "STR(" + Pick(b, kNumber, 6) + "*2,10,2)";
  }
}

std::string Key(Bytes* b) {
  switch (b->Next() % 4) {
    case 0: return Pick(b, kNumber, 6);
    case 1: return Pick(b, kDate, 2);
    default: return Text(b, 0);
  }
}

std::string Filter(Bytes* b) {
  std::string s = "DELETED()";
  for (int i = b->Next() % 4; i > 0; --i) s = (b->Next() % 2 ? ".NOT. " : "!") + s;
  return b->Next() % 5 ? s : s + " .AND. OK";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::Table* t = FuzzTable();
  std::string record(t->recordLength(), ' ');
  size_t take = std::min(size, record.size());
  std::memcpy(record.data(), data, take);
  Bytes b{data + take, size - take};
  if (!t || t->Append(record) != 0) return 0;  // the record appended is the current one
  const bool filter = b.Next() % 3 == 0;
  std::string text = filter ? Filter(&b) : Key(&b);
  std::unique_ptr<engine::Expr> e;
  if (engine::Expr::Parse(*t, text, &e) != 0) return 0;
  if (filter) {
    engine::FilterPlan plan;
    bool in = false;
    if (!engine::FilterPlan::Compile(*e, &plan) || e->Test(*t, &in) != 0) return 0;
    if (plan.Test(t->record()) != in) __builtin_trap();
    return 0;
  }
  engine::KeyPlan plan;
  std::string interpreted;
  if (!engine::KeyPlan::Compile(*e, &plan) || e->Key(*t, &interpreted) != 0) return 0;
  uint8_t key[256];
  plan.Key(t->record(), key);
  if (plan.length() != interpreted.size() || std::memcmp(key, interpreted.data(), plan.length()) != 0)
    __builtin_trap();
  return 0;
}
