// Sample client tables: one schema per entry of the table catalogue, with
// columns for every field its index expressions name, and a generator of
// tables holding fake client data (seeded, so the same seed gives the same
// bytes), with repeated keys in the unique tags and deleted records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/options.h"

namespace sample {

struct Column {
  const char* name;
  char type;  // C N D L
  uint8_t length;
  uint8_t decimals = 0;
};

struct TableSchema {
  std::string name;  // base name the table is written under
  // Which catalogue rule the name falls under, in words ("named", "U list"...).
  std::string rule;
  std::vector<Column> columns;
};

// The named tables of the catalogue in lookup order, then one example per
// length rule: three characters, four and six ending in U, four and six
// ending in F, the copy list (eight and two characters), five characters.
const std::vector<TableSchema>& CatalogueSchemas();
// A schema of no catalogue entry, for the table the tune-up leaves alone.
const TableSchema& UncataloguedSchema();
// By base name, any letter case; nullptr when there is none.
const TableSchema* FindSchema(const std::string& name);

struct TableOptions {
  uint32_t seed = 1;
  uint32_t records = 24;     // distinct live client records
  uint32_t duplicates = 3;   // live copies of earlier records (every key repeated)
  uint32_t deleted = 2;      // records marked deleted, unique keys
  uint32_t deletedCopies = 1;  // deleted copies of live records
  engine::Options engine;    // encryption of the new file
};

struct TableSummary {
  uint32_t records = 0;  // all records written
  uint32_t deleted = 0;  // of which marked deleted
};

// Writes a new table at path (replacing one that is there). 0 or a negative
// engine code.
int WriteSampleTable(const std::string& path, const TableSchema& schema, const TableOptions& options,
                     TableSummary* summary = nullptr);

}  // namespace sample
