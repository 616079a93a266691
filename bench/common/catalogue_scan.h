// Floors over client tables: each tag's FOR and key expressions from the
// catalogue, evaluated over every record in one sequential pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/catalogue.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/key_plan.h"
#include "engine/table.h"
#include "engine/xbase.h"

namespace bench {

// A table's tags as the catalogue gives them; unique tags keep the first
// record of a key, so the build of a table with repeats runs to the end.
inline std::vector<engine::TagDef> CatalogueTags(const std::string& path) {
  database::TableTags entry;
  std::vector<engine::TagDef> out;
  if (database::GetTableTags(path, &entry) != 0) return out;
  for (const TAG4DESC* t = entry.tags; t->name; ++t) {
    engine::TagDef d;
    d.name = t->name;
    d.keyExpression = t->expression;
    d.forExpression = t->filter ? t->filter : "";
    d.unique = t->unique != 0;
    d.refuseRepeats = false;
    d.descending = t->descending != 0;
    out.push_back(d);
  }
  return out;
}

struct Compiled {
  std::unique_ptr<engine::Expr> key, filter;
};

inline bool Compile(const engine::Table& t, const std::vector<engine::TagDef>& tags, std::vector<Compiled>* out) {
  for (const engine::TagDef& d : tags) {
    Compiled c;
    if (engine::Expr::Parse(t, d.keyExpression, &c.key) != engine::kOk) return false;
    if (!d.forExpression.empty() && engine::Expr::Parse(t, d.forExpression, &c.filter) != engine::kOk) return false;
    out->push_back(std::move(c));
  }
  return true;
}

// Reads every record once and evaluates every tag's FOR and key; hands each
// key to fn (tag, key, recno).
template <typename Fn>
bool Scan(engine::Table* t, const std::vector<Compiled>& tags, Fn fn) {
  std::string key;
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    if (t->Go(r) != engine::kOk) return false;
    for (size_t i = 0; i < tags.size(); ++i) {
      bool in = true;
      if (tags[i].filter && tags[i].filter->Test(*t, &in) != engine::kOk) return false;
      if (!in) continue;
      if (tags[i].key->Key(*t, &key) != engine::kOk) return false;
      fn(i, key, r);
    }
  }
  return true;
}

struct Planned {
  engine::KeyPlan key;
  engine::FilterPlan filter;
  bool hasFilter = false;
};

// The tags' key and FOR expressions compiled into plans; false when one
// does not compile.
inline bool CompilePlans(const std::vector<Compiled>& tags, std::vector<Planned>* out) {
  for (const Compiled& c : tags) {
    Planned p;
    if (!engine::KeyPlan::Compile(*c.key, &p.key)) return false;
    p.hasFilter = c.filter != nullptr;
    if (p.hasFilter && !engine::FilterPlan::Compile(*c.filter, &p.filter)) return false;
    out->push_back(std::move(p));
  }
  return true;
}

// Scan() through the plans: the same reads, the same keys, no interpreter.
template <typename Fn>
bool PlannedScan(engine::Table* t, const std::vector<Planned>& tags, Fn fn) {
  uint8_t key[256];
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    if (t->Go(r) != engine::kOk) return false;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i].hasFilter && !tags[i].filter.Test(t->record())) continue;
      tags[i].key.Key(t->record(), key);
      fn(i, key, tags[i].key.length(), r);
    }
  }
  return true;
}

inline bool OpenTable(const std::string& path, const engine::Options& o, std::unique_ptr<engine::Table>* t) {
  return engine::Table::Open(path, o, t) == engine::kOk;
}

}  // namespace bench
