// xBase expressions over a table's current record: field names, literals,
// the operators + - * / = == <> # != < > <= >= $ .AND. .OR. .NOT. ! and the
// functions DELETED RECNO UPPER LOWER LTRIM RTRIM TRIM ALLTRIM SUBSTR LEFT
// RIGHT STR VAL DTOS DTOC CTOD IIF SPACE LEN AT ABS INT DATE. Names are not
// case-sensitive and a function may be written with its first four letters.
//
// Thread safety: a parsed Expr is only read, so threads may evaluate it at
// once, each on a table (and current record) of its own. Ownership: Parse
// gives the caller the Expr, which keeps copies of the fields it names: the
// table need not outlive it. Values are the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cdx_key.h"
#include "engine/table.h"

namespace engine {

enum class ValueType : char { kCharacter = 'C', kNumeric = 'N', kDate = 'D', kLogical = 'L' };

struct Value {
  ValueType type = ValueType::kCharacter;
  std::string text;    // character values
  double number = 0;   // numeric values
  int32_t julian = 0;  // dates: Julian day, 0 empty
  bool logical = false;
};

class ExprNode;

class Expr {
 public:
  ~Expr();
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  // kErrExpr for text that does not parse, kErrFieldName for an unknown
  // field, kErrExprType for operands of the wrong types.
  static int Parse(const Table& table, const std::string& text, std::unique_ptr<Expr>* out);

  const std::string& source() const { return source_; }
  ValueType type() const;
  // Width of the result: characters for character values (sets a key's
  // length), the field or STR width for numbers, 8 for dates, 1 for logicals.
  int width() const;
  int decimals() const;

  // Evaluates on the table's current record.
  int Evaluate(const Table& table, Value* out) const;
  // Key of the index layout: padded text, or 8 bytes for numbers and dates.
  int KeyLength() const;
  cdx::KeyType KeyType() const;
  int Key(const Table& table, std::string* out) const;
  // The value as text, `width()` long: character values padded, numbers
  // right-aligned with the expression's decimals, dates CCYYMMDD, logicals T/F.
  int Text(const Table& table, std::string* out) const;
  // Evaluates a logical expression (FOR filters).
  int Test(const Table& table, bool* out) const;
  // The parsed tree, for the key plans compiled from it (key_plan.h).
  const ExprNode& tree() const { return *root_; }

 private:
  Expr() = default;
  std::string source_;
  std::unique_ptr<ExprNode> root_;
};

// STR(): right-aligned decimal text of `width` with `decimals`; decimals
// give way when the number is too wide, asterisks when its whole part does
// not fit.
std::string FormatNumber(double value, int width, int decimals);

}  // namespace engine
