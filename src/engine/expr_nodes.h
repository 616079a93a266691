// The tree a parsed expression is: its nodes and the value helpers they
// share. Internal to the expression code (expr_parse.cpp builds the tree,
// expr_functions.cpp holds the functions, expr_eval.cpp evaluates).
//
// Thread safety: as the Expr that owns the tree (expr.h). Ownership: each
// node owns its children.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/expr.h"
#include "engine/table.h"

namespace engine {

class ExprNode {
 public:
  virtual ~ExprNode() = default;
  virtual int Eval(const Table& t, Value* v) const = 0;
  ValueType type = ValueType::kCharacter;
  int width = 0;
  int decimals = 0;
  int depth = 1;  // of the tree below and including this node
};

namespace expr {

using NodePtr = std::unique_ptr<ExprNode>;

// A number of an expression used as a count or a width, bounded so that NaN
// and values far outside any text's length never reach an integer conversion.
int ToCount(double v);
std::string RTrim(std::string s);
std::string LTrim(const std::string& s);
// The leading decimal number of a text, as xBase reads a numeric field or VAL().
double ParseNumber(const char* p, size_t n);
// A Julian day as CCYYMMDD; blanks for the empty date.
std::string DateText(int32_t julian);
// Day arithmetic; a result outside years 1 to 9999 is the empty date.
int32_t AddDays(double julian, double days);
// Texts compared as if the shorter were padded with blanks.
int CompareText(const std::string& a, const std::string& b);

class Literal : public ExprNode {
 public:
  explicit Literal(Value v);
  int Eval(const Table&, Value* v) const override;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

class FieldRef : public ExprNode {
 public:
  explicit FieldRef(const Field& f);
  int Eval(const Table& t, Value* v) const override;
  const Field& field() const { return f_; }

 private:
  Field f_;
};

// A numeric field's value and a date field's Julian day (0 empty) as the
// record holds them; the key plans read fields through the same two.
double FieldNumber(const Field& f, const char* p);
int32_t FieldJulian(const Field& f, const char* p);

// True when n is a numeric literal; its value in *out.
bool ConstNumber(const ExprNode* n, double* out);

struct FunctionDef;

class Call : public ExprNode {
 public:
  Call(const FunctionDef* def, std::vector<NodePtr> args);
  // The function's type rule: sets type, width and decimals, or kErrExprType.
  int Check();
  int Eval(const Table& t, Value* v) const override;

  const std::vector<NodePtr>& args() const { return args_; }
  const FunctionDef& def() const { return *def_; }
  int strDecimals = 0;  // STR()'s third argument

 private:
  const FunctionDef* def_;
  std::vector<NodePtr> args_;
  mutable std::vector<Value> scratch_;
};

enum class Op { kAdd, kSub, kMul, kDiv, kEq, kExactEq, kNe, kLt, kGt, kLe, kGe, kContains, kAnd, kOr };

class Binary : public ExprNode {
 public:
  Binary(Op op, NodePtr l, NodePtr r);
  // The operator's type rule: sets type, width and decimals, or kErrExprType.
  int Check();
  int Eval(const Table& t, Value* v) const override;
  Op op() const { return op_; }
  const ExprNode& left() const { return *l_; }
  const ExprNode& right() const { return *r_; }

 private:
  Op op_;
  NodePtr l_, r_;
  mutable Value left_, right_;
};

// .NOT. of a logical, or - of a number.
class Unary : public ExprNode {
 public:
  Unary(bool isNot, NodePtr e);
  int Eval(const Table& t, Value* v) const override;
  bool isNot() const { return not_; }
  const ExprNode& operand() const { return *e_; }

 private:
  bool not_;
  NodePtr e_;
};

}  // namespace expr
}  // namespace engine
