// Key and FOR expressions compiled once for an index build: each record's
// key is made straight from its bytes, without the interpreter, for the forms
// client tags use (fields joined with +, UPPER() of text, STR() of a number
// field, DTOS() of a date field, a number or date field alone, DELETED() and
// .NOT. of it). Any other form does not compile and the interpreter
// evaluates it. A plan gives exactly the interpreter's key: it reads fields
// through the same helpers and formats through the same functions.
//
// Thread safety: once compiled, a plan is only read: any number of threads
// may make keys with it at once, each from its own record bytes into its own
// buffer. Ownership: a plan keeps copies of what it needs from the Expr and
// the table's fields; neither need outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr.h"

namespace engine {

class KeyPlan {
 public:
  // False when the key has a form the plan does not know.
  static bool Compile(const Expr& key, KeyPlan* out);
  // The key of a record (deletion flag at 0): length() bytes into out.
  // Reads only the record; plans may run on several threads at once.
  void Key(const char* record, uint8_t* out) const;
  size_t length() const { return length_; }

 private:
  enum class Kind : uint8_t { kCopy, kLiteral, kUpper, kStr, kDtos, kNumberKey, kDateKey };
  struct Step {
    Kind kind = Kind::kCopy;
    uint32_t at = 0;      // output offset
    uint32_t length = 0;  // bytes written (kUpper: bytes changed in place)
    Field field;          // the field read (kCopy uses its offset)
    int width = 0, decimals = 0;  // STR()
    std::string literal;
  };
  bool CompileText(const ExprNode& node);

  std::vector<Step> steps_;
  size_t length_ = 0;
  uint8_t upper_[256] = {};
};

class FilterPlan {
 public:
  // False when the FOR expression has a form the plan does not know.
  static bool Compile(const Expr& filter, FilterPlan* out);
  bool Test(const char* record) const { return (record[0] == '*') != inverted_; }

 private:
  bool inverted_ = false;  // .NOT. DELETED()
};

}  // namespace engine
