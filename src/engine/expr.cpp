#include "engine/expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/errors.h"
#include "platform/os/path.h"

namespace engine {

// ---- nodes

class ExprNode {
 public:
  virtual ~ExprNode() = default;
  virtual int Eval(const Table& t, Value* v) const = 0;
  ValueType type = ValueType::kCharacter;
  int width = 0;
  int decimals = 0;
  int depth = 1;  // of the tree below and including this node
};

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

// A number of an expression used as a count or a width: NaN and values far
// outside any text's length must not reach an integer conversion.
constexpr double kMaxCount = 65535;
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

class Literal : public ExprNode {
 public:
  explicit Literal(Value v) : value_(std::move(v)) {
    type = value_.type;
    if (type == ValueType::kCharacter) width = int(value_.text.size());
    else if (type == ValueType::kLogical) width = 1;
    else if (type == ValueType::kDate) width = 8;
  }
  int Eval(const Table&, Value* v) const override {
    *v = value_;
    return kOk;
  }
  const Value& value() const { return value_; }
 private:
  Value value_;
};

class FieldRef : public ExprNode {
 public:
  explicit FieldRef(const Field& f) : f_(f) {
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
  int Eval(const Table& t, Value* v) const override {
    const char* p = t.record() + f_.offset;
    v->type = type;
    switch (f_.type) {
      case 'N': case 'F': v->number = ParseNumber(p, f_.length); break;
      case 'I': {
        int32_t i;
        std::memcpy(&i, p, 4);
        v->number = i;
        break;
      }
      case 'B': std::memcpy(&v->number, p, 8); break;
      case 'Y': {
        int64_t c;
        std::memcpy(&c, p, 8);
        v->number = double(c) / 10000.0;
        break;
      }
      case 'D': {
        int32_t j = 0;
        if (!cdx::JulianFromDateText(std::string_view(p, 8), &j)) j = 0;
        v->julian = j;
        break;
      }
      case 'T': {
        int32_t j;
        std::memcpy(&j, p, 4);
        v->julian = j < 0 ? 0 : j;
        break;
      }
      case 'L': v->logical = std::strchr("TtYy", p[0]) != nullptr && p[0] != 0; break;
      default: v->text.assign(p, f_.length); break;
    }
    return kOk;
  }
 private:
  Field f_;
};

enum class Fn {
  kDeleted, kRecno, kUpper, kLower, kLtrim, kRtrim, kTrim, kAlltrim, kSubstr, kLeft, kRight,
  kStr, kVal, kDtos, kDtoc, kCtod, kIif, kSpace, kLen, kAt, kAbs, kInt, kDate,
};

struct FnInfo {
  const char* name;
  Fn fn;
  int minArgs, maxArgs;
};

constexpr FnInfo kFunctions[] = {
    {"DELETED", Fn::kDeleted, 0, 0}, {"RECNO", Fn::kRecno, 0, 0},   {"UPPER", Fn::kUpper, 1, 1},
    {"LOWER", Fn::kLower, 1, 1},     {"LTRIM", Fn::kLtrim, 1, 1},   {"RTRIM", Fn::kRtrim, 1, 1},
    {"TRIM", Fn::kTrim, 1, 1},       {"ALLTRIM", Fn::kAlltrim, 1, 1}, {"SUBSTR", Fn::kSubstr, 2, 3},
    {"LEFT", Fn::kLeft, 2, 2},       {"RIGHT", Fn::kRight, 2, 2},   {"STR", Fn::kStr, 1, 3},
    {"VAL", Fn::kVal, 1, 1},         {"DTOS", Fn::kDtos, 1, 1},     {"DTOC", Fn::kDtoc, 1, 1},
    {"CTOD", Fn::kCtod, 1, 1},       {"IIF", Fn::kIif, 3, 3},       {"SPACE", Fn::kSpace, 1, 1},
    {"LEN", Fn::kLen, 1, 1},         {"AT", Fn::kAt, 2, 2},         {"ABS", Fn::kAbs, 1, 1},
    {"INT", Fn::kInt, 1, 1},         {"DATE", Fn::kDate, 0, 0},
};

// The full name, or at least its first four letters.
const FnInfo* FindFunction(const std::string& upper) {
  for (const FnInfo& f : kFunctions) {
    std::string full = f.name;
    if (upper == full) return &f;
    if (upper.size() >= 4 && upper.size() < full.size() && full.compare(0, upper.size(), upper) == 0) return &f;
  }
  return nullptr;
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

class Call : public ExprNode {
 public:
  Call(Fn fn, std::vector<NodePtr> args) : fn_(fn), args_(std::move(args)) {
    for (const NodePtr& a : args_) depth = std::max(depth, a->depth + 1);
  }

  int Check() {
    auto argType = [&](size_t i) { return args_[i]->type; };
    auto need = [&](size_t i, ValueType t) { return i >= args_.size() || argType(i) == t; };
    double c = 0;
    switch (fn_) {
      case Fn::kDeleted: type = ValueType::kLogical; width = 1; break;
      case Fn::kRecno: type = ValueType::kNumeric; width = 10; break;
      case Fn::kUpper: case Fn::kLower: case Fn::kLtrim: case Fn::kRtrim: case Fn::kTrim: case Fn::kAlltrim:
        if (!need(0, ValueType::kCharacter)) return kErrExprType;
        type = ValueType::kCharacter;
        width = args_[0]->width;
        break;
      case Fn::kSubstr: {
        if (!need(0, ValueType::kCharacter) || !need(1, ValueType::kNumeric) || !need(2, ValueType::kNumeric))
          return kErrExprType;
        type = ValueType::kCharacter;
        int w = args_[0]->width;
        double start = 1;
        if (ConstNumber(args_[1].get(), &start)) w = std::max(0, w - std::max(1, ToCount(start)) + 1);
        if (args_.size() == 3 && ConstNumber(args_[2].get(), &c)) w = std::min(w, std::max(0, ToCount(c)));
        width = w;
        break;
      }
      case Fn::kLeft: case Fn::kRight:
        if (!need(0, ValueType::kCharacter) || !need(1, ValueType::kNumeric)) return kErrExprType;
        type = ValueType::kCharacter;
        width = args_[0]->width;
        if (ConstNumber(args_[1].get(), &c)) width = std::min(width, std::max(0, ToCount(c)));
        break;
      case Fn::kStr:
        if (!need(0, ValueType::kNumeric) || !need(1, ValueType::kNumeric) || !need(2, ValueType::kNumeric))
          return kErrExprType;
        type = ValueType::kCharacter;
        width = 10;
        if (args_.size() >= 2) {
          if (!ConstNumber(args_[1].get(), &c)) return kErrExprType;
          width = ToCount(c);
        }
        if (args_.size() == 3) {
          if (!ConstNumber(args_[2].get(), &c)) return kErrExprType;
          strDecimals_ = std::max(0, ToCount(c));
        }
        if (width < 1 || width > 255) return kErrExprType;
        break;
      case Fn::kVal:
        if (!need(0, ValueType::kCharacter)) return kErrExprType;
        type = ValueType::kNumeric;
        width = 20;
        decimals = 4;
        break;
      case Fn::kDtos: case Fn::kDtoc:
        if (!need(0, ValueType::kDate)) return kErrExprType;
        type = ValueType::kCharacter;
        width = fn_ == Fn::kDtos ? 8 : 10;
        break;
      case Fn::kCtod:
        if (!need(0, ValueType::kCharacter)) return kErrExprType;
        type = ValueType::kDate;
        width = 8;
        break;
      case Fn::kIif:
        if (!need(0, ValueType::kLogical) || args_[1]->type != args_[2]->type) return kErrExprType;
        type = args_[1]->type;
        width = std::max(args_[1]->width, args_[2]->width);
        decimals = std::max(args_[1]->decimals, args_[2]->decimals);
        break;
      case Fn::kSpace:
        if (!need(0, ValueType::kNumeric) || !ConstNumber(args_[0].get(), &c)) return kErrExprType;
        type = ValueType::kCharacter;
        width = std::max(0, ToCount(c));
        break;
      case Fn::kLen:
        if (!need(0, ValueType::kCharacter)) return kErrExprType;
        type = ValueType::kNumeric;
        width = 5;
        break;
      case Fn::kAt:
        if (!need(0, ValueType::kCharacter) || !need(1, ValueType::kCharacter)) return kErrExprType;
        type = ValueType::kNumeric;
        width = 5;
        break;
      case Fn::kAbs: case Fn::kInt:
        if (!need(0, ValueType::kNumeric)) return kErrExprType;
        type = ValueType::kNumeric;
        width = args_[0]->width;
        decimals = fn_ == Fn::kInt ? 0 : args_[0]->decimals;
        break;
      case Fn::kDate: type = ValueType::kDate; width = 8; break;
    }
    return kOk;
  }

  int Eval(const Table& t, Value* v) const override {
    std::vector<Value>& a = scratch_;
    a.resize(args_.size());
    for (size_t i = 0; i < args_.size(); ++i) {
      if (fn_ == Fn::kIif && i > 0) break;
      int rc = args_[i]->Eval(t, &a[i]);
      if (rc != kOk) return rc;
    }
    v->type = type;
    switch (fn_) {
      case Fn::kDeleted: v->logical = t.deleted(); break;
      case Fn::kRecno: v->number = t.recNo(); break;
      case Fn::kUpper:
        v->text = a[0].text;
        for (char& ch : v->text) ch = char(std::toupper((unsigned char)ch));
        break;
      case Fn::kLower:
        v->text = a[0].text;
        for (char& ch : v->text) ch = char(std::tolower((unsigned char)ch));
        break;
      case Fn::kLtrim: v->text = LTrim(a[0].text); break;
      case Fn::kRtrim: case Fn::kTrim: v->text = RTrim(a[0].text); break;
      case Fn::kAlltrim: v->text = LTrim(RTrim(a[0].text)); break;
      case Fn::kSubstr: {
        long start = ToCount(a[1].number);
        if (start < 1) start = 1;
        size_t from = size_t(start - 1);
        size_t len = a.size() == 3 ? size_t(std::max(0, ToCount(a[2].number))) : std::string::npos;
        v->text = from < a[0].text.size() ? a[0].text.substr(from, len) : std::string();
        break;
      }
      case Fn::kLeft: {
        size_t n = size_t(std::max(0, ToCount(a[1].number)));
        v->text = a[0].text.substr(0, n);
        break;
      }
      case Fn::kRight: {
        size_t n = size_t(std::max(0, ToCount(a[1].number)));
        const std::string& s = a[0].text;
        v->text = n >= s.size() ? s : s.substr(s.size() - n);
        break;
      }
      case Fn::kStr: v->text = FormatNumber(a[0].number, width, strDecimals_); break;
      case Fn::kVal: v->number = ParseNumber(a[0].text.data(), a[0].text.size()); break;
      case Fn::kDtos: v->text = DateText(a[0].julian); break;
      case Fn::kDtoc: {
        std::string s = DateText(a[0].julian);
        v->text = s[0] == ' ' ? std::string(10, ' ') : s.substr(4, 2) + "/" + s.substr(6, 2) + "/" + s.substr(0, 4);
        break;
      }
      case Fn::kCtod: {
        // MM/DD/CCYY, the context's date format.
        int m = 0, d = 0, y = 0;
        v->julian = 0;
        int used = 0;
        const std::string& s = a[0].text;
        if (std::sscanf(s.c_str(), "%2d/%2d/%4d%n", &m, &d, &y, &used) == 3 && m >= 1 && m <= 12 && d >= 1 &&
            d <= 31 && y >= 1 && s.find_first_not_of(' ', size_t(used)) == std::string::npos)
          v->julian = cdx::JulianDay(y, m, d);
        break;
      }
      case Fn::kIif: {
        int rc = args_[a[0].logical ? 1 : 2]->Eval(t, v);
        if (rc != kOk) return rc;
        v->type = type;
        break;
      }
      case Fn::kSpace: v->text.assign(size_t(width), ' '); break;
      case Fn::kLen: v->number = double(a[0].text.size()); break;
      case Fn::kAt: {
        size_t p = a[0].text.empty() ? std::string::npos : a[1].text.find(a[0].text);
        v->number = p == std::string::npos ? 0 : double(p + 1);
        break;
      }
      case Fn::kAbs: v->number = std::fabs(a[0].number); break;
      case Fn::kInt: v->number = std::trunc(a[0].number); break;
      case Fn::kDate: {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        v->julian = cdx::JulianDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        break;
      }
    }
    return kOk;
  }

 private:
  Fn fn_;
  std::vector<NodePtr> args_;
  int strDecimals_ = 0;
  mutable std::vector<Value> scratch_;
};

enum class Op { kAdd, kSub, kMul, kDiv, kEq, kExactEq, kNe, kLt, kGt, kLe, kGe, kContains, kAnd, kOr };

int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? (unsigned char)a[i] : ' ';
    unsigned char y = i < b.size() ? (unsigned char)b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

class Binary : public ExprNode {
 public:
  Binary(Op op, NodePtr l, NodePtr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {
    depth = std::max(l_->depth, r_->depth) + 1;
  }

  int Check() {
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

  int Eval(const Table& t, Value* v) const override {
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

 private:
  Op op_;
  NodePtr l_, r_;
  mutable Value left_, right_;
};

class Unary : public ExprNode {
 public:
  Unary(bool isNot, NodePtr e) : not_(isNot), e_(std::move(e)) {
    depth = e_->depth + 1;
    type = e_->type;
    width = e_->width;
    decimals = e_->decimals;
  }
  int Eval(const Table& t, Value* v) const override {
    int rc = e_->Eval(t, v);
    if (rc != kOk) return rc;
    if (not_) v->logical = !v->logical;
    else v->number = -v->number;
    return kOk;
  }
 private:
  bool not_;
  NodePtr e_;
};

// ---- parser

class Parser {
 public:
  Parser(const Table& t, const std::string& s) : t_(t), s_(s) {}

  int Parse(NodePtr* out) {
    int rc = Or(out);
    if (rc != kOk) return rc;
    Skip();
    return p_ == s_.size() ? kOk : kErrExpr;
  }

 private:
  void Skip() {
    while (p_ < s_.size() && std::isspace((unsigned char)s_[p_])) ++p_;
  }
  bool Peek(const char* tok) {
    Skip();
    size_t n = std::strlen(tok);
    if (s_.size() - p_ < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::toupper((unsigned char)s_[p_ + i]) != tok[i]) return false;
    return true;
  }
  bool Eat(const char* tok) {
    if (!Peek(tok)) return false;
    p_ += std::strlen(tok);
    return true;
  }

  int Or(NodePtr* out) {
    Nest nest(this);
    if (depth_ > kMaxDepth) return kErrExpr;
    int rc = And(out);
    while (rc == kOk && Eat(".OR.")) {
      NodePtr r;
      if ((rc = And(&r)) != kOk) return rc;
      rc = Combine(Op::kOr, out, std::move(r));
    }
    return rc;
  }
  int And(NodePtr* out) {
    int rc = Not(out);
    while (rc == kOk && Eat(".AND.")) {
      NodePtr r;
      if ((rc = Not(&r)) != kOk) return rc;
      rc = Combine(Op::kAnd, out, std::move(r));
    }
    return rc;
  }
  int Not(NodePtr* out) {
    if (Eat(".NOT.") || (Peek("!") && !Peek("!=") && Eat("!"))) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return kErrExpr;
      NodePtr e;
      int rc = Not(&e);
      if (rc != kOk) return rc;
      if (e->type != ValueType::kLogical) return kErrExprType;
      *out = std::make_unique<Unary>(true, std::move(e));
      return kOk;
    }
    return Comparison(out);
  }
  int Comparison(NodePtr* out) {
    int rc = Additive(out);
    if (rc != kOk) return rc;
    static const struct { const char* tok; Op op; } ops[] = {
        {"==", Op::kExactEq}, {"<>", Op::kNe}, {"!=", Op::kNe}, {"<=", Op::kLe}, {">=", Op::kGe},
        {"=", Op::kEq},       {"#", Op::kNe},  {"<", Op::kLt},  {">", Op::kGt},  {"$", Op::kContains}};
    for (const auto& o : ops) {
      if (Eat(o.tok)) {
        NodePtr r;
        if ((rc = Additive(&r)) != kOk) return rc;
        return Combine(o.op, out, std::move(r));
      }
    }
    return kOk;
  }
  int Additive(NodePtr* out) {
    int rc = Multiplicative(out);
    while (rc == kOk) {
      Op op;
      if (Eat("+")) op = Op::kAdd;
      else if (Peek("-") && !Peek("->") && Eat("-")) op = Op::kSub;
      else break;
      NodePtr r;
      if ((rc = Multiplicative(&r)) != kOk) return rc;
      rc = Combine(op, out, std::move(r));
    }
    return rc;
  }
  int Multiplicative(NodePtr* out) {
    int rc = UnaryMinus(out);
    while (rc == kOk) {
      Op op;
      if (Eat("*")) op = Op::kMul;
      else if (Eat("/")) op = Op::kDiv;
      else break;
      NodePtr r;
      if ((rc = UnaryMinus(&r)) != kOk) return rc;
      rc = Combine(op, out, std::move(r));
    }
    return rc;
  }
  int UnaryMinus(NodePtr* out) {
    if (Eat("-")) {
      Nest nest(this);
      if (depth_ > kMaxDepth) return kErrExpr;
      NodePtr e;
      int rc = UnaryMinus(&e);
      if (rc != kOk) return rc;
      if (e->type != ValueType::kNumeric) return kErrExprType;
      *out = std::make_unique<Unary>(false, std::move(e));
      return kOk;
    }
    Eat("+");
    return Primary(out);
  }

  int Combine(Op op, NodePtr* left, NodePtr right) {
    auto b = std::make_unique<Binary>(op, std::move(*left), std::move(right));
    if (b->depth > kMaxDepth) return kErrExpr;
    int rc = b->Check();
    if (rc != kOk) return rc;
    *left = std::move(b);
    return kOk;
  }

  int Primary(NodePtr* out) {
    Skip();
    if (p_ >= s_.size()) return kErrExpr;
    char c = s_[p_];
    if (c == '(') {
      ++p_;
      int rc = Or(out);
      if (rc != kOk) return rc;
      return Eat(")") ? kOk : kErrExpr;
    }
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t end = s_.find(close, p_ + 1);
      if (end == std::string::npos) return kErrExpr;
      Value v;
      v.text = s_.substr(p_ + 1, end - p_ - 1);
      p_ = end + 1;
      *out = std::make_unique<Literal>(std::move(v));
      return kOk;
    }
    for (const char* lit : {".T.", ".F.", ".Y.", ".N."}) {
      if (Eat(lit)) {
        Value v;
        v.type = ValueType::kLogical;
        v.logical = lit[1] == 'T' || lit[1] == 'Y';
        *out = std::make_unique<Literal>(std::move(v));
        return kOk;
      }
    }
    if (std::isdigit((unsigned char)c) || (c == '.' && p_ + 1 < s_.size() && std::isdigit((unsigned char)s_[p_ + 1]))) {
      size_t start = p_;
      while (p_ < s_.size() && (std::isdigit((unsigned char)s_[p_]) || s_[p_] == '.')) ++p_;
      std::string num = s_.substr(start, p_ - start);
      if (std::count(num.begin(), num.end(), '.') > 1) return kErrExpr;
      Value v;
      v.type = ValueType::kNumeric;
      v.number = std::strtod(num.c_str(), nullptr);
      auto lit = std::make_unique<Literal>(std::move(v));
      size_t dot = num.find('.');
      lit->width = int(num.size());
      lit->decimals = dot == std::string::npos ? 0 : int(num.size() - dot - 1);
      *out = std::move(lit);
      return kOk;
    }
    if (std::isalpha((unsigned char)c) || c == '_') {
      std::string name = Name();
      if (Eat("->")) {  // alias->field: the alias is this table
        Skip();
        name = Name();
        if (name.empty()) return kErrExpr;
        return FieldNode(name, out);
      }
      if (Eat("(")) return Function(name, out);
      return FieldNode(name, out);
    }
    return kErrExpr;
  }

  std::string Name() {
    Skip();
    size_t start = p_;
    while (p_ < s_.size() && (std::isalnum((unsigned char)s_[p_]) || s_[p_] == '_')) ++p_;
    return platform::ToUpperAscii(s_.substr(start, p_ - start));
  }

  int FieldNode(const std::string& name, NodePtr* out) {
    int i = t_.FieldIndex(name);
    if (i < 0) return kErrFieldName;
    *out = std::make_unique<FieldRef>(t_.fields()[size_t(i)]);
    return kOk;
  }

  int Function(const std::string& name, NodePtr* out) {
    const FnInfo* f = FindFunction(name);
    if (!f) return kErrExpr;
    std::vector<NodePtr> args;
    if (!Eat(")")) {
      for (;;) {
        NodePtr a;
        int rc = Or(&a);
        if (rc != kOk) return rc;
        args.push_back(std::move(a));
        if (Eat(")")) break;
        if (!Eat(",")) return kErrExpr;
      }
    }
    if (int(args.size()) < f->minArgs || int(args.size()) > f->maxArgs) return kErrExpr;
    auto call = std::make_unique<Call>(f->fn, std::move(args));
    if (call->depth > kMaxDepth) return kErrExpr;
    int rc = call->Check();
    if (rc != kOk) return rc;
    *out = std::move(call);
    return kOk;
  }

  // Nesting and the tree's depth are bounded, so parsing, evaluating and
  // freeing any text never runs out of stack; real keys nest a few levels.
  static constexpr int kMaxDepth = 100;
  struct Nest {
    explicit Nest(Parser* p) : p_(p) { ++p_->depth_; }
    ~Nest() { --p_->depth_; }
    Parser* p_;
  };

  const Table& t_;
  const std::string& s_;
  size_t p_ = 0;
  int depth_ = 0;
};

}  // namespace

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
    if (n > 0 && n <= width) return std::string(buf, size_t(n));
  }
  return std::string(size_t(width), '*');
}

Expr::~Expr() = default;

int Expr::Parse(const Table& table, const std::string& text, std::unique_ptr<Expr>* out) {
  std::unique_ptr<Expr> e(new Expr());
  e->source_ = text;
  if (text.find_first_not_of(" \t") == std::string::npos) return kErrExpr;
  Parser p(table, e->source_);
  int rc = p.Parse(&e->root_);
  if (rc != kOk) return rc;
  *out = std::move(e);
  return kOk;
}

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
    case ValueType::kLogical: *out = v.logical ? "T" : "F"; break;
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
