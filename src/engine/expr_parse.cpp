// Parsing: expression text to the tree of expr_nodes.h, with each node's
// type rule applied as it is built, so a parsed expression is well typed.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/errors.h"
#include "engine/expr_functions.h"
#include "engine/expr_nodes.h"
#include "platform/os/path.h"

namespace engine {
namespace {

using namespace expr;  // NOLINT(google-build-using-namespace): the parser builds these nodes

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
    const FunctionDef* f = FindFunction(name);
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
    auto call = std::make_unique<Call>(f, std::move(args));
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

}  // namespace engine
