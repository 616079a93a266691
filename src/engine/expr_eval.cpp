// Evaluation: the value helpers, each node's evaluation and the operators'
// type rules beside their evaluation; the functions are in expr_functions.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/errors.h"
#include "engine/expr_functions.h"
#include "engine/expr_nodes.h"

namespace engine {
namespace expr {
namespace {

constexpr double kMaxCount = 65535;

}  // namespace

int ToCount(double v) {
  if (!(v > -kMaxCount)) return int(-kMaxCount);  // also NaN
  if (v > kMaxCount) return int(kMaxCount);
  return int(v);
}

std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string LTrim(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The leading decimal number of a text, as xBase reads a numeric field or
// VAL(): blanks, a sign, digits with one point (a comma taken as one) and an
// exponent; anything else ends it. Hexadecimal, "inf" and "nan" are not
// numbers here, so damaged text never becomes a huge value or a NaN key.
double ParseNumber(const char* p, size_t n) {
  char buf[64];
  size_t i = 0, len = 0;
  while (i < n && p[i] == ' ') ++i;
  auto digit = [&](size_t k) { return k < n && p[k] >= '0' && p[k] <= '9'; };
  auto put = [&](char ch) {
    if (len < sizeof buf - 1) buf[len++] = ch;
  };
  if (i < n && (p[i] == '-' || p[i] == '+')) put(p[i++]);
  bool digits = false, point = false;
  for (; i < n; ++i) {
    if (digit(i)) {
      put(p[i]);
      digits = true;
    } else if ((p[i] == '.' || p[i] == ',') && !point) {
      put('.');
      point = true;
    } else {
      break;
    }
  }
  if (digits && i < n && (p[i] == 'e' || p[i] == 'E')) {
    size_t k = i + 1;
    if (k < n && (p[k] == '-' || p[k] == '+')) ++k;
    if (digit(k)) {
      put('e');
      for (size_t j = i + 1; j < n && (j < k || digit(j)); ++j) put(p[j]);
    }
  }
  if (!digits) return 0;
  buf[len] = 0;
  double v = std::strtod(buf, nullptr);
  return std::isfinite(v) ? v : 0;
}

// Day arithmetic: a result outside years 1 to 9999 (all a CCYYMMDD date can
// hold) is the empty date, so no sum of days overflows.
int32_t AddDays(double julian, double days) {
  static const int32_t kFirst = cdx::JulianDay(1, 1, 1), kLast = cdx::JulianDay(9999, 12, 31);
  double r = julian + std::trunc(days);
  if (!(r >= kFirst && r <= kLast)) return 0;
  return int32_t(r);
}

std::string DateText(int32_t julian) {
  int y, m, d;
  if (julian == 0 || !cdx::CivilFromJulian(julian, &y, &m, &d)) return std::string(8, ' ');
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
  return buf;
}

bool ConstNumber(const ExprNode* n, double* out) {
  if (auto l = dynamic_cast<const Literal*>(n)) {
    if (l->value().type != ValueType::kNumeric) return false;
    *out = l->value().number;
    return true;
  }
  return false;
}

int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? (unsigned char)a[i] : ' ';
    unsigned char y = i < b.size() ? (unsigned char)b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Literal::Literal(Value v) : value_(std::move(v)) {
  type = value_.type;
  if (type == ValueType::kCharacter) width = int(value_.text.size());
  else if (type == ValueType::kLogical) width = 1;
  else if (type == ValueType::kDate) width = 8;
}

int Literal::Eval(const Table&, Value* v) const {
  *v = value_;
  return kOk;
}

FieldRef::FieldRef(const Field& f) : f_(f) {
  width = f.length;
  decimals = f.decimals;
  switch (f.type) {
    case 'N': case 'F': type = ValueType::kNumeric; break;
    case 'I': type = ValueType::kNumeric; width = 11; break;
    case 'B': type = ValueType::kNumeric; width = 20; break;
    case 'Y': type = ValueType::kNumeric; width = 20; decimals = 4; break;
    case 'D': case 'T': type = ValueType::kDate; width = 8; break;
    case 'L': type = ValueType::kLogical; width = 1; break;
    default: type = ValueType::kCharacter; break;
  }
}

double FieldNumber(const Field& f, const char* p) {
  switch (f.type) {
    case 'I': {
      int32_t i;
      std::memcpy(&i, p, 4);
      return i;
    }
    case 'B': {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
    case 'Y': {
      int64_t c;
      std::memcpy(&c, p, 8);
      return double(c) / 10000.0;
    }
    default: return ParseNumber(p, f.length);
  }
}

int32_t FieldJulian(const Field& f, const char* p) {
  int32_t j = 0;
  if (f.type == 'T') {
    std::memcpy(&j, p, 4);
    return j < 0 ? 0 : j;
  }
  if (!cdx::JulianFromDateText(std::string_view(p, 8), &j)) j = 0;
  return j;
}

int FieldRef::Eval(const Table& t, Value* v) const {
  const char* p = t.record() + f_.offset;
  v->type = type;
  switch (f_.type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y': v->number = FieldNumber(f_, p); break;
    case 'D': case 'T': v->julian = FieldJulian(f_, p); break;
    case 'L': v->logical = std::strchr("TtYy", p[0]) != nullptr && p[0] != 0; break;
    default: v->text.assign(p, f_.length); break;
  }
  return kOk;
}

Call::Call(const FunctionDef* def, std::vector<NodePtr> args) : def_(def), args_(std::move(args)) {
  for (const NodePtr& a : args_) depth = std::max(depth, a->depth + 1);
}

int Call::Check() { return def_->rule(*this); }

int Call::Eval(const Table& t, Value* v) const {
  std::vector<Value>& a = scratch_;
  a.resize(args_.size());
  size_t before = def_->evaluatesOwnArguments ? std::min<size_t>(1, args_.size()) : args_.size();
  for (size_t i = 0; i < before; ++i) {
    int rc = args_[i]->Eval(t, &a[i]);
    if (rc != kOk) return rc;
  }
  v->type = type;
  return def_->eval(*this, t, a, v);
}

Binary::Binary(Op op, NodePtr l, NodePtr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {
  depth = std::max(l_->depth, r_->depth) + 1;
}

int Binary::Check() {
  ValueType a = l_->type, b = r_->type;
  switch (op_) {
    case Op::kAdd:
    case Op::kSub:
      if (a == ValueType::kCharacter && b == ValueType::kCharacter) {
        type = a;
        width = l_->width + r_->width;
      } else if (a == ValueType::kNumeric && b == ValueType::kNumeric) {
        type = a;
        width = std::max(l_->width, r_->width) + 1;
        decimals = std::max(l_->decimals, r_->decimals);
      } else if (a == ValueType::kDate && b == ValueType::kNumeric) {
        type = ValueType::kDate;
        width = 8;
      } else if (op_ == Op::kAdd && a == ValueType::kNumeric && b == ValueType::kDate) {
        type = ValueType::kDate;
        width = 8;
      } else if (op_ == Op::kSub && a == ValueType::kDate && b == ValueType::kDate) {
        type = ValueType::kNumeric;
        width = 10;
      } else {
        return kErrExprType;
      }
      return kOk;
    case Op::kMul:
    case Op::kDiv:
      if (a != ValueType::kNumeric || b != ValueType::kNumeric) return kErrExprType;
      type = a;
      width = 20;
      decimals = std::max(l_->decimals, r_->decimals) + (op_ == Op::kDiv ? 2 : 0);
      return kOk;
    case Op::kAnd:
    case Op::kOr:
      if (a != ValueType::kLogical || b != ValueType::kLogical) return kErrExprType;
      type = a;
      width = 1;
      return kOk;
    case Op::kContains:
      if (a != ValueType::kCharacter || b != ValueType::kCharacter) return kErrExprType;
      type = ValueType::kLogical;
      width = 1;
      return kOk;
    default:
      if (a != b) return kErrExprType;
      type = ValueType::kLogical;
      width = 1;
      return kOk;
  }
}

int Binary::Eval(const Table& t, Value* v) const {
  Value& a = left_;
  int rc = l_->Eval(t, &a);
  if (rc != kOk) return rc;
  if (op_ == Op::kAnd || op_ == Op::kOr) {
    if (op_ == Op::kAnd && !a.logical) { v->type = type; v->logical = false; return kOk; }
    if (op_ == Op::kOr && a.logical) { v->type = type; v->logical = true; return kOk; }
    rc = r_->Eval(t, v);
    v->type = type;
    return rc;
  }
  Value& b = right_;
  rc = r_->Eval(t, &b);
  if (rc != kOk) return rc;
  ValueType ta = l_->type;
  v->type = type;
  switch (op_) {
    case Op::kAdd:
      if (ta == ValueType::kCharacter) { v->text = a.text; v->text += b.text; }
      else if (type == ValueType::kDate) v->julian = ta == ValueType::kDate ? AddDays(a.julian, b.number) : AddDays(b.julian, a.number);
      else v->number = a.number + b.number;
      return kOk;
    case Op::kSub:
      if (ta == ValueType::kCharacter) {
        // The left side's trailing blanks move to the end.
        std::string l = RTrim(a.text);
        v->text = l + b.text;
        v->text.append(a.text.size() - l.size(), ' ');
      } else if (ta == ValueType::kDate && r_->type == ValueType::kDate) {
        v->number = double(int64_t{a.julian} - b.julian);
      } else if (ta == ValueType::kDate) {
        v->julian = AddDays(a.julian, -b.number);
      } else {
        v->number = a.number - b.number;
      }
      return kOk;
    case Op::kMul: v->number = a.number * b.number; return kOk;
    case Op::kDiv: v->number = b.number == 0 ? 0 : a.number / b.number; return kOk;
    case Op::kContains: v->logical = b.text.find(a.text) != std::string::npos; return kOk;  // left within right
    default: break;
  }
  int c = 0;
  switch (ta) {
    case ValueType::kCharacter:
      if (op_ == Op::kEq || op_ == Op::kNe) {
        // Not exact: the left side need only start with the right side.
        c = CompareText(a.text.substr(0, b.text.size()), b.text);
      } else if (op_ == Op::kExactEq) {
        c = RTrim(a.text) == RTrim(b.text) ? 0 : 1;
      } else {
        c = CompareText(a.text, b.text);
      }
      break;
    case ValueType::kNumeric: c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0; break;
    case ValueType::kDate: c = a.julian < b.julian ? -1 : a.julian > b.julian ? 1 : 0; break;
    case ValueType::kLogical: c = int(a.logical) - int(b.logical); break;
  }
  switch (op_) {
    case Op::kEq: case Op::kExactEq: v->logical = c == 0; break;
    case Op::kNe: v->logical = c != 0; break;
    case Op::kLt: v->logical = c < 0; break;
    case Op::kGt: v->logical = c > 0; break;
    case Op::kLe: v->logical = c <= 0; break;
    case Op::kGe: v->logical = c >= 0; break;
    default: break;
  }
  return kOk;
}

Unary::Unary(bool isNot, NodePtr e) : not_(isNot), e_(std::move(e)) {
  depth = e_->depth + 1;
  type = e_->type;
  width = e_->width;
  decimals = e_->decimals;
}

int Unary::Eval(const Table& t, Value* v) const {
  int rc = e_->Eval(t, v);
  if (rc != kOk) return rc;
  if (not_) v->logical = !v->logical;
  else v->number = -v->number;
  return kOk;
}

}  // namespace expr

std::string FormatNumber(double value, int width, int decimals) {
  if (width < 1) return std::string();
  if (decimals < 0) decimals = 0;
  if (decimals > 0 && decimals >= width - 1) decimals = std::max(0, width - 2);
  if (!std::isfinite(value)) return std::string(size_t(width), '*');
  // Decimals give way first; asterisks only when the whole part does not fit.
  for (int d = decimals; d >= 0; --d) {
    double scale = std::pow(10.0, d);
    double rounded = std::round(value * scale) / scale;
    if (!std::isfinite(rounded)) continue;
    if (rounded == 0) rounded = 0;  // no "-0"
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%*.*f", width, d, rounded);
    if (n <= 0 || n > width) continue;
    if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
    // Wider than the buffer (a long literal's width): formatted again in full.
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", width, d, rounded);
    out.resize(size_t(n));
    return out;
  }
  return std::string(size_t(width), '*');
}

using expr::DateText;

ValueType Expr::type() const { return root_->type; }
int Expr::width() const { return root_->width; }
int Expr::decimals() const { return root_->decimals; }

int Expr::Evaluate(const Table& table, Value* out) const {
  if (table.recNo() == 0) return kErrRecNo;
  return root_->Eval(table, out);
}

int Expr::KeyLength() const {
  switch (type()) {
    case ValueType::kCharacter: return width();
    case ValueType::kLogical: return 1;
    default: return 8;
  }
}

cdx::KeyType Expr::KeyType() const { return static_cast<cdx::KeyType>(static_cast<char>(type())); }

int Expr::Key(const Table& table, std::string* out) const {
  Value v;
  int rc = Evaluate(table, &v);
  if (rc != kOk) return rc;
  switch (type()) {
    case ValueType::kCharacter: *out = cdx::CharacterKey(v.text, size_t(width())); break;
    case ValueType::kNumeric: *out = cdx::NumberKey(v.number); break;
    case ValueType::kDate: *out = cdx::DateKey(v.julian); break;
    case ValueType::kLogical: *out = cdx::LogicalKey(v.logical); break;
  }
  return kOk;
}

int Expr::Text(const Table& table, std::string* out) const {
  Value v;
  int rc = Evaluate(table, &v);
  if (rc != kOk) return rc;
  switch (type()) {
    case ValueType::kCharacter:
      *out = v.text;
      out->resize(size_t(width()), ' ');
      break;
    case ValueType::kNumeric: *out = FormatNumber(v.number, width(), decimals()); break;
    case ValueType::kDate: *out = DateText(v.julian); break;
    case ValueType::kLogical:
// GCC 12 warns of an overlap that cannot happen when std::string is given a
// one-character literal, once the assignment is inlined (-O3; GCC bug
// 105329, https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      *out = v.logical ? "T" : "F";
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
      break;
  }
  return kOk;
}

int Expr::Test(const Table& table, bool* out) const {
  if (type() != ValueType::kLogical) return kErrExprType;
  Value v;
  int rc = Evaluate(table, &v);
  if (rc != kOk) return rc;
  *out = v.logical;
  return kOk;
}

}  // namespace engine
