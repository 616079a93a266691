#include "engine/expr_functions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/errors.h"

namespace engine::expr {
namespace {

using Args = const std::vector<Value>&;

bool Is(const Call& c, size_t i, ValueType t) { return i >= c.args().size() || c.args()[i]->type == t; }
const ExprNode& Arg(const Call& c, size_t i) { return *c.args()[i]; }

// Text in, text of the same width out (UPPER, TRIM and the like).
int TextRule(Call& c) {
  if (!Is(c, 0, ValueType::kCharacter)) return kErrExprType;
  c.type = ValueType::kCharacter;
  c.width = Arg(c, 0).width;
  return kOk;
}

int LeftRightRule(Call& c) {
  if (!Is(c, 0, ValueType::kCharacter) || !Is(c, 1, ValueType::kNumeric)) return kErrExprType;
  c.type = ValueType::kCharacter;
  c.width = Arg(c, 0).width;
  double n = 0;
  if (ConstNumber(c.args()[1].get(), &n)) c.width = std::min(c.width, std::max(0, ToCount(n)));
  return kOk;
}

int DateToTextRule(Call& c, int width) {
  if (!Is(c, 0, ValueType::kDate)) return kErrExprType;
  c.type = ValueType::kCharacter;
  c.width = width;
  return kOk;
}

int TextToNumberRule(Call& c, size_t texts, int width) {
  for (size_t i = 0; i < texts; ++i)
    if (!Is(c, i, ValueType::kCharacter)) return kErrExprType;
  c.type = ValueType::kNumeric;
  c.width = width;
  return kOk;
}

int NumberRule(Call& c, bool whole) {
  if (!Is(c, 0, ValueType::kNumeric)) return kErrExprType;
  c.type = ValueType::kNumeric;
  c.width = Arg(c, 0).width;
  c.decimals = whole ? 0 : Arg(c, 0).decimals;
  return kOk;
}

int Fixed(Call& c, ValueType type, int width) {
  c.type = type;
  c.width = width;
  return kOk;
}

std::string Upper(std::string s) {
  for (char& ch : s) ch = char(std::toupper((unsigned char)ch));
  return s;
}
std::string Lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower((unsigned char)ch));
  return s;
}

// In the table's order: a four-letter abbreviation names the first function
// it begins.
const FunctionDef kFunctions[] = {
    {"DELETED", 0, 0, [](Call& c) { return Fixed(c, ValueType::kLogical, 1); },
     [](const Call&, const Table& t, Args, Value* v) { v->logical = t.deleted(); return int(kOk); }},
    {"RECNO", 0, 0, [](Call& c) { return Fixed(c, ValueType::kNumeric, 10); },
     [](const Call&, const Table& t, Args, Value* v) { v->number = t.recNo(); return int(kOk); }},
    {"UPPER", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = Upper(a[0].text); return int(kOk); }},
    {"LOWER", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = Lower(a[0].text); return int(kOk); }},
    {"LTRIM", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = LTrim(a[0].text); return int(kOk); }},
    {"RTRIM", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = RTrim(a[0].text); return int(kOk); }},
    {"TRIM", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = RTrim(a[0].text); return int(kOk); }},
    {"ALLTRIM", 1, 1, TextRule,
     [](const Call&, const Table&, Args a, Value* v) { v->text = LTrim(RTrim(a[0].text)); return int(kOk); }},
    {"SUBSTR", 2, 3,
     [](Call& c) {
       if (!Is(c, 0, ValueType::kCharacter) || !Is(c, 1, ValueType::kNumeric) || !Is(c, 2, ValueType::kNumeric))
         return int(kErrExprType);
       c.type = ValueType::kCharacter;
       int w = Arg(c, 0).width;
       double start = 1, n = 0;
       if (ConstNumber(c.args()[1].get(), &start)) w = std::max(0, w - std::max(1, ToCount(start)) + 1);
       if (c.args().size() == 3 && ConstNumber(c.args()[2].get(), &n)) w = std::min(w, std::max(0, ToCount(n)));
       c.width = w;
       return int(kOk);
     },
     [](const Call&, const Table&, Args a, Value* v) {
       long start = ToCount(a[1].number);
       if (start < 1) start = 1;
       size_t from = size_t(start - 1);
       size_t len = a.size() == 3 ? size_t(std::max(0, ToCount(a[2].number))) : std::string::npos;
       v->text = from < a[0].text.size() ? a[0].text.substr(from, len) : std::string();
       return int(kOk);
     }},
    {"LEFT", 2, 2, LeftRightRule,
     [](const Call&, const Table&, Args a, Value* v) {
       v->text = a[0].text.substr(0, size_t(std::max(0, ToCount(a[1].number))));
       return int(kOk);
     }},
    {"RIGHT", 2, 2, LeftRightRule,
     [](const Call&, const Table&, Args a, Value* v) {
       size_t n = size_t(std::max(0, ToCount(a[1].number)));
       const std::string& s = a[0].text;
       v->text = n >= s.size() ? s : s.substr(s.size() - n);
       return int(kOk);
     }},
    {"STR", 1, 3,
     [](Call& c) {
       if (!Is(c, 0, ValueType::kNumeric) || !Is(c, 1, ValueType::kNumeric) || !Is(c, 2, ValueType::kNumeric))
         return int(kErrExprType);
       c.type = ValueType::kCharacter;
       c.width = 10;
       double n = 0;
       if (c.args().size() >= 2) {
         if (!ConstNumber(c.args()[1].get(), &n)) return int(kErrExprType);
         c.width = ToCount(n);
       }
       if (c.args().size() == 3) {
         if (!ConstNumber(c.args()[2].get(), &n)) return int(kErrExprType);
         c.strDecimals = std::max(0, ToCount(n));
       }
       if (c.width < 1 || c.width > 255) return int(kErrExprType);
       return int(kOk);
     },
     [](const Call& c, const Table&, Args a, Value* v) {
       v->text = FormatNumber(a[0].number, c.width, c.strDecimals);
       return int(kOk);
     }},
    {"VAL", 1, 1,
     [](Call& c) {
       int rc = TextToNumberRule(c, 1, 20);
       c.decimals = 4;
       return rc;
     },
     [](const Call&, const Table&, Args a, Value* v) {
       v->number = ParseNumber(a[0].text.data(), a[0].text.size());
       return int(kOk);
     }},
    {"DTOS", 1, 1, [](Call& c) { return DateToTextRule(c, 8); },
     [](const Call&, const Table&, Args a, Value* v) { v->text = DateText(a[0].julian); return int(kOk); }},
    {"DTOC", 1, 1, [](Call& c) { return DateToTextRule(c, 10); },
     [](const Call&, const Table&, Args a, Value* v) {
       std::string s = DateText(a[0].julian);
       v->text = s[0] == ' ' ? std::string(10, ' ') : s.substr(4, 2) + "/" + s.substr(6, 2) + "/" + s.substr(0, 4);
       return int(kOk);
     }},
    {"CTOD", 1, 1,
     [](Call& c) {
       if (!Is(c, 0, ValueType::kCharacter)) return int(kErrExprType);
       return Fixed(c, ValueType::kDate, 8);
     },
     [](const Call&, const Table&, Args a, Value* v) {
       // MM/DD/CCYY, the context's date format.
       int m = 0, d = 0, y = 0, used = 0;
       v->julian = 0;
       const std::string& s = a[0].text;
       if (std::sscanf(s.c_str(), "%2d/%2d/%4d%n", &m, &d, &y, &used) == 3 && m >= 1 && m <= 12 && d >= 1 &&
           d <= 31 && y >= 1 && s.find_first_not_of(' ', size_t(used)) == std::string::npos)
         v->julian = cdx::JulianDay(y, m, d);
       return int(kOk);
     }},
    {"IIF", 3, 3,
     [](Call& c) {
       if (!Is(c, 0, ValueType::kLogical) || Arg(c, 1).type != Arg(c, 2).type) return int(kErrExprType);
       c.type = Arg(c, 1).type;
       c.width = std::max(Arg(c, 1).width, Arg(c, 2).width);
       c.decimals = std::max(Arg(c, 1).decimals, Arg(c, 2).decimals);
       return int(kOk);
     },
     // Only the condition is evaluated beforehand; then the side it picks.
     [](const Call& c, const Table& t, Args a, Value* v) {
       int rc = c.args()[a[0].logical ? 1 : 2]->Eval(t, v);
       v->type = c.type;
       return rc;
     },
     true},
    {"SPACE", 1, 1,
     [](Call& c) {
       double n = 0;
       if (!Is(c, 0, ValueType::kNumeric) || !ConstNumber(c.args()[0].get(), &n)) return int(kErrExprType);
       return Fixed(c, ValueType::kCharacter, std::max(0, ToCount(n)));
     },
     [](const Call& c, const Table&, Args, Value* v) { v->text.assign(size_t(c.width), ' '); return int(kOk); }},
    {"LEN", 1, 1, [](Call& c) { return TextToNumberRule(c, 1, 5); },
     [](const Call&, const Table&, Args a, Value* v) { v->number = double(a[0].text.size()); return int(kOk); }},
    {"AT", 2, 2, [](Call& c) { return TextToNumberRule(c, 2, 5); },
     [](const Call&, const Table&, Args a, Value* v) {
       size_t p = a[0].text.empty() ? std::string::npos : a[1].text.find(a[0].text);
       v->number = p == std::string::npos ? 0 : double(p + 1);
       return int(kOk);
     }},
    {"ABS", 1, 1, [](Call& c) { return NumberRule(c, false); },
     [](const Call&, const Table&, Args a, Value* v) { v->number = std::fabs(a[0].number); return int(kOk); }},
    {"INT", 1, 1, [](Call& c) { return NumberRule(c, true); },
     [](const Call&, const Table&, Args a, Value* v) { v->number = std::trunc(a[0].number); return int(kOk); }},
    {"DATE", 0, 0, [](Call& c) { return Fixed(c, ValueType::kDate, 8); },
     [](const Call&, const Table&, Args, Value* v) {
       std::time_t now = std::time(nullptr);
       std::tm tm{};
       localtime_r(&now, &tm);
       v->julian = cdx::JulianDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
       return int(kOk);
     }},
};

}  // namespace

const FunctionDef* FindFunction(const std::string& upper) {
  for (const FunctionDef& f : kFunctions) {
    std::string full = f.name;
    if (upper == full) return &f;
    if (upper.size() >= 4 && upper.size() < full.size() && full.compare(0, upper.size(), upper) == 0) return &f;
  }
  return nullptr;
}

}  // namespace engine::expr
