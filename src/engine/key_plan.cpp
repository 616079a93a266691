#include "engine/key_plan.h"

#include <cctype>
#include <cstring>

#include "engine/expr_functions.h"
#include "engine/expr_nodes.h"

namespace engine {
namespace {

bool Named(const expr::Call& c, const char* name) { return std::strcmp(c.def().name, name) == 0; }

const expr::FieldRef* FieldOf(const ExprNode& n) { return dynamic_cast<const expr::FieldRef*>(&n); }

bool IsNumberField(const Field& f) { return std::strchr("NFIBY", f.type) != nullptr && f.type; }
bool IsDateField(const Field& f) { return f.type == 'D' || f.type == 'T'; }

}  // namespace

bool KeyPlan::Compile(const Expr& key, KeyPlan* out) {
  KeyPlan p;
  for (int c = 0; c < 256; ++c) p.upper_[c] = uint8_t(std::toupper(c));
  const ExprNode& root = key.tree();
  switch (key.type()) {
    case ValueType::kCharacter:
      if (!p.CompileText(root) || p.length_ != size_t(key.width())) return false;
      break;
    case ValueType::kNumeric:
    case ValueType::kDate: {
      const expr::FieldRef* f = FieldOf(root);
      bool number = key.type() == ValueType::kNumeric;
      if (!f || !(number ? IsNumberField(f->field()) : IsDateField(f->field()))) return false;
      Step s;
      s.kind = number ? Kind::kNumberKey : Kind::kDateKey;
      s.field = f->field();
      s.length = 8;
      p.steps_.push_back(s);
      p.length_ = 8;
      break;
    }
    default: return false;
  }
  if (p.length_ != size_t(key.KeyLength())) return false;
  *out = std::move(p);
  return true;
}

// Appends the steps that write a text node's value at length_; every text
// form here is exactly its node's width long.
bool KeyPlan::CompileText(const ExprNode& node) {
  if (node.type != ValueType::kCharacter || node.width < 0) return false;
  Step s;
  s.at = uint32_t(length_);
  if (const expr::FieldRef* f = FieldOf(node)) {
    s.kind = Kind::kCopy;
    s.field = f->field();
    s.length = f->field().length;
  } else if (auto l = dynamic_cast<const expr::Literal*>(&node)) {
    s.kind = Kind::kLiteral;
    s.literal = l->value().text;
    s.length = uint32_t(s.literal.size());
  } else if (auto b = dynamic_cast<const expr::Binary*>(&node)) {
    if (b->op() != expr::Op::kAdd) return false;
    return CompileText(b->left()) && CompileText(b->right()) && length_ == s.at + size_t(node.width);
  } else if (auto c = dynamic_cast<const expr::Call*>(&node)) {
    if (Named(*c, "UPPER") && c->args().size() == 1) {
      if (!CompileText(*c->args()[0])) return false;
      s.kind = Kind::kUpper;
      s.length = uint32_t(length_ - s.at);
      steps_.push_back(s);
      return s.length == uint32_t(node.width);
    }
    const expr::FieldRef* f = c->args().empty() ? nullptr : FieldOf(*c->args()[0]);
    if (!f) return false;
    if (Named(*c, "STR") && IsNumberField(f->field())) {
      s.kind = Kind::kStr;
      s.width = c->width;
      s.decimals = c->strDecimals;
      s.length = uint32_t(c->width);
    } else if (Named(*c, "DTOS") && IsDateField(f->field())) {
      s.kind = Kind::kDtos;
      s.length = 8;
    } else {
      return false;
    }
    s.field = f->field();
  } else {
    return false;
  }
  if (s.length != uint32_t(node.width)) return false;
  length_ += s.length;
  steps_.push_back(std::move(s));
  return true;
}

void KeyPlan::Key(const char* record, uint8_t* out) const {
  for (const Step& s : steps_) {
    uint8_t* to = out + s.at;
    const char* from = record + s.field.offset;
    switch (s.kind) {
      case Kind::kCopy: std::memcpy(to, from, s.length); break;
      case Kind::kLiteral: std::memcpy(to, s.literal.data(), s.length); break;
      case Kind::kUpper:
        for (uint32_t i = 0; i < s.length; ++i) to[i] = upper_[to[i]];
        break;
      case Kind::kStr: {
        std::string t = FormatNumber(expr::FieldNumber(s.field, from), s.width, s.decimals);
        std::memcpy(to, t.data(), s.length);
        break;
      }
      case Kind::kDtos: std::memcpy(to, expr::DateText(expr::FieldJulian(s.field, from)).data(), 8); break;
      case Kind::kNumberKey: cdx::EncodeNumber(expr::FieldNumber(s.field, from), to); break;
      case Kind::kDateKey: cdx::EncodeNumber(double(expr::FieldJulian(s.field, from)), to); break;
    }
  }
}

bool FilterPlan::Compile(const Expr& filter, FilterPlan* out) {
  bool inverted = false;
  const ExprNode* n = &filter.tree();
  for (;;) {
    if (auto u = dynamic_cast<const expr::Unary*>(n)) {
      if (!u->isNot()) return false;
      inverted = !inverted;
      n = &u->operand();
      continue;
    }
    auto c = dynamic_cast<const expr::Call*>(n);
    if (!c || !Named(*c, "DELETED")) return false;
    break;
  }
  out->inverted_ = inverted;
  return true;
}

}  // namespace engine
