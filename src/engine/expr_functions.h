// The functions of expressions: each one's name, argument counts, type rule
// and evaluation, side by side in one table (expr_functions.cpp).
//
// Thread safety: the table is constant; any thread may look it up.
#pragma once

#include <string>
#include <vector>

#include "engine/expr_nodes.h"

namespace engine::expr {

struct FunctionDef {
  const char* name;
  int minArgs, maxArgs;
  // Sets the call's type, width and decimals from its arguments; kErrExprType
  // when they do not fit the function.
  int (*rule)(Call& call);
  // The value on the current record from the arguments' values (all of them,
  // unless the function evaluates its own: IIF takes only the one it picks).
  int (*eval)(const Call& call, const Table& t, const std::vector<Value>& args, Value* out);
  bool evaluatesOwnArguments = false;
};

// The function of that upper-case name, or of which it is the first four or
// more letters; nullptr when none.
const FunctionDef* FindFunction(const std::string& upper);

}  // namespace engine::expr
