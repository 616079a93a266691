// Schemas of the sample client tables and the generator of their records.
#include "tools/sample/sample_tables.h"

#include <cstdio>
#include <memory>

#include "engine/errors.h"
#include "engine/table.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/sample/random.h"

namespace sample {
namespace {

// Columns every client table shares.
constexpr Column kFileName = {"FILENAME", 'C', 12};
// The braced text ValueFor builds is exactly 38 characters: two braces, four hyphens and 8 + 4 + 4
// + 4 + 12 hex digits.
constexpr Column kGuid = {"RecordGUID", 'C', 38};
constexpr Column kStateCode = {"STATECODE", 'C', 2};
constexpr Column kRecType = {"RECTYPE", 'C', 3};
constexpr Column kStsRelNum = {"STSRELNUM", 'N', 5};
constexpr Column kDisbNum = {"DISBNUM", 'C', 2};
constexpr Column kTxClntId = {"TXCLNTID", 'C', 10};
constexpr Column kUpdated = {"UPDATED", 'D', 8};

// Column order matters twice over. It is the field order of the written file, and makeRecord draws
// random values in that order, so moving or inserting a column changes the bytes a seed gives.
std::vector<TableSchema> BuildSchemas() {
  std::vector<TableSchema> s;
  auto add = [&](const char* name, const char* rule, std::vector<Column> cols) {
    s.push_back(TableSchema{name, rule, std::move(cols)});
  };
  add("ALL", "named",
      {kFileName, kTxClntId, {"FIRSTNAME", 'C', 20}, {"LASTNAME", 'C', 25}, {"TAXYEAR", 'N', 4}, kUpdated, kGuid});
  add("EFMASTER", "named",
      {kFileName, {"RETTYPE", 'C', 4}, {"EFSTATUS", 'C', 1}, {"SUBMITTED", 'D', 8}, kGuid});
  add("EFMAIN", "named",
      {kFileName, kStateCode, kRecType, {"FEFHDPSSN", 'C', 9}, {"FORMSETID", 'C', 8}, {"FEFCLASSID", 'C', 4},
       {"REFUND", 'N', 12, 2}, {"ACKDATE", 'D', 8}, kGuid});
  add("EFPAYMNT", "named",
      {kFileName, kStateCode, kRecType, {"PAYAMT", 'N', 12, 2}, {"PAYDATE", 'D', 8}, {"ACCTTYPE", 'C', 1}, kGuid});
  add("EFFBAR", "named",
      {kFileName, kStateCode, kRecType, {"FBARACCT", 'C', 20}, {"MAXVALUE", 'N', 14, 2}, kGuid});
  add("BPMAIN", "named",
      {{"PRIMARYSSN", 'C', 9}, kFileName, {"BANKPROD", 'C', 4}, {"FEEAMT", 'N', 10, 2}, kUpdated, kGuid});
  add("EFCURSTS", "named",
      {kFileName, kStateCode, kRecType, kStsRelNum, {"STATUSCODE", 'C', 2}, {"STATUSDATE", 'D', 8}, kGuid});
  add("EFREJECT", "named",
      {kFileName, kStateCode, kRecType, kStsRelNum, {"REJECTNUM", 'C', 4}, {"REJECTMSG", 'C', 60}, kGuid});
  add("BPREJECT", "named",
      {kFileName, kDisbNum, kStsRelNum, {"REJECTCODE", 'C', 4}, {"REJECTDESC", 'C', 60}, kGuid});
  add("EFSTATUS", "named",
      {kFileName, kStateCode, kRecType, kStsRelNum, {"STATUSCODE", 'C', 2}, {"STATUSDATE", 'D', 8}, kGuid});
  add("BPSTATUS", "named",
      {kFileName, kDisbNum, kStsRelNum, {"DISBSTATUS", 'C', 2}, {"DISBAMT", 'N', 12, 2}, kGuid});
  add("BPAUTH", "named", {kFileName, kDisbNum, {"AUTHCODE", 'C', 10}, {"AUTHDATE", 'D', 8}, kGuid});
  add("VIEWS", "named",
      {{"FORMSET", 'C', 8}, {"KEY", 'C', 10}, {"NAME", 'C', 30}, {"WKSTNID", 'C', 15}, {"LAYOUT", 'C', 60}});
  add("COLUMNS", "named", {{"KEY", 'C', 10}, {"COLNAME", 'C', 20}, {"WIDTH", 'N', 3}, {"VISIBLE", 'L', 1}});
  // One column list serves several names where the catalogue rules differ in the name's form but
  // the sample needs no difference in the fields.
  const std::vector<Column> client = {kFileName, {"SSNEIN", 'C', 9}, kTxClntId, {"CLNTNAME", 'C', 40},
                                      {"RETSTATUS", 'C', 1}, kUpdated, kGuid};
  add("C18", "three characters", client);
  const std::vector<Column> forms = {kFileName, {"FORMID", 'C', 8}, {"FORMDATA", 'C', 80}, kGuid};
  add("C18U", "four characters ending in U", forms);
  add("ST18FU", "six characters ending in U", forms);
  const std::vector<Column> formList = {{"FORMNAMES", 'C', 40}, {"FORMDESC", 'C', 60}, {"PAGES", 'N', 3}};
  add("C18F", "four characters ending in F", formList);
  add("ST18FF", "six characters ending in F", formList);
  const std::vector<Column> copies = {kFileName, {"COPYNUM", 'N', 9}, {"COPYDATA", 'C', 60}, kGuid};
  add("CLIENT01", "copy list", copies);
  add("0A", "copy list, two characters", copies);
  add("CLNTS", "five characters", {kFileName, {"CLNTNAME", 'C', 40}, kUpdated, kGuid});
  return s;
}

const char* const kFirstNames[] = {"MARY", "JAMES", "LINDA", "ROBERT", "PATRICIA", "MICHAEL", "ELENA", "DAVID",
                                   "SOFIA", "WEI", "AMIR", "GRACE"};
const char* const kLastNames[] = {"SMITH", "JOHNSON", "GARCIA", "NGUYEN", "PATEL", "MILLER", "OKAFOR", "DAVIS",
                                  "LOPEZ", "WILSON", "KIM", "ANDERSON"};
const char* const kStates[] = {"US", "CA", "NY", "TX", "IL", "PA", "OH", "GA", "NC", "MI"};
const char* const kRecTypes[] = {"IND", "BUS", "EXT", "AMD"};
const char* const kForms[] = {"F1040", "F1040SA", "F1040SB", "F8879", "F8888", "W2", "F1099INT", "F4868"};

// Both numbers are passed whatever the format uses; printf ignores surplus arguments, so a format
// with one %lu is fine. Formats must take unsigned long, and text past 95 characters would be cut.
std::string Format(const char* fmt, unsigned long a, unsigned long b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// Two draws for one value are made one after the other (the day, then the
// month): the order a call's arguments are evaluated in is the compiler's,
// and a seed gives the same bytes on every system.
std::string DateText(Random& rng) {
  // Stopping at 28 keeps the date valid in every month, February included. Day 5 with month 3
  // gives "20250305", the eight characters of a D column.
  const unsigned long day = 1 + rng.Below(28);
  return Format("2025%02lu%02lu", 1 + rng.Below(12), day);
}

// The value of one column for client record i: key fields follow from i so
// that records are distinct in every unique tag; the rest is drawn.
std::string ValueFor(const Column& c, uint32_t i, Random& rng, uint32_t seed) {
  // Names are tried first and the column's type is the fallback, so a new column gets a plausible
  // value without a branch here. One that must be distinct per record needs its own branch built
  // from i. Adding or removing a draw shifts every later value of the table.
  const std::string n = c.name;
  if (n == "FILENAME") return Format("TX%06lu", i);
  if (n == "RecordGUID")
    return Format("{%08lX-4A1B-4C2D-8E3F-%012lX}", (unsigned long)seed, (unsigned long)(i * 2654435761u));
  if (n == "TXCLNTID") return Format("C%07lu", 1000 + rng.Below(9000));
  // Ten states are taken in turn, so i = 1 gives "CA" and i = 10 comes back to "US". No draw is
  // used.
  if (n == "STATECODE") return kStates[i % std::size(kStates)];
  if (n == "RECTYPE") return kRecTypes[rng.Below(std::size(kRecTypes))];
  if (n == "STSRELNUM") return Format("%lu", i % 7);
  // Cycles through "01", "02" and "03"; i = 1 gives "02".
  if (n == "DISBNUM") return Format("%02lu", 1 + i % 3);
  if (n == "REJECTNUM" || n == "REJECTCODE") return Format("R%03lu", rng.Below(1000));
  // Fake identifiers in the 9xx range, which no real SSN uses.
  if (n == "FEFHDPSSN" || n == "PRIMARYSSN" || n == "SSNEIN") {
    // The serial is drawn before the two digits, in a statement of its own, for the reason given
    // at DateText. 9, two digits and six digits fill the nine characters of these columns.
    const unsigned long serial = rng.Below(1000000);
    return Format("9%02lu%06lu", rng.Below(100), serial);
  }
  if (n == "FORMSETID") return Format("FS%06lu", rng.Below(1000000));
  if (n == "FEFCLASSID") return Format("C%03lu", rng.Below(1000));
  if (n == "FORMID") return kForms[i % std::size(kForms)];
  // The eight form names repeat, so the record number is added to keep the values apart: i = 1
  // gives "F1040SA-00001" and i = 9 gives "F1040SA-00009".
  if (n == "FORMNAMES") return std::string(kForms[i % std::size(kForms)]) + Format("-%05lu", i);
  if (n == "COPYNUM") return Format("%lu", i);
  if (n == "FORMSET") return Format("SET%03lu", rng.Below(20));
  if (n == "KEY") return Format("K%06lu", rng.Below(50));
  if (n == "WKSTNID") return Format("WKSTN%02lu", rng.Below(8));
  if (n == "FIRSTNAME") return kFirstNames[rng.Below(std::size(kFirstNames))];
  if (n == "LASTNAME") return kLastNames[rng.Below(std::size(kLastNames))];
  if (n == "CLNTNAME" || n == "NAME")
  {
    // The last name is drawn first although it is written second; swapping the two draws would
    // change the sample bytes for a given seed.
    const std::string last = kLastNames[rng.Below(std::size(kLastNames))];
    return kFirstNames[rng.Below(std::size(kFirstNames))] + (" " + last);
  }
  switch (c.type) {
    case 'D':
      return DateText(rng);
    case 'L':
      return rng.Below(2) ? "T" : "F";
    case 'N':
      // The fraction is two digits, which matches the schemas, where a column with decimals has
      // two of them. The largest value, 19999.99, takes eight characters and fits the narrowest
      // such column, of ten.
      if (c.decimals > 0) {
        const unsigned long cents = rng.Below(100);
        return Format("%lu.%02lu", rng.Below(20000), cents);
      }
      // Gives 0 to 998 for columns of three or more digits and 0 to 8 for shorter ones, so the
      // number fits its column.
      return Format("%lu", rng.Below(c.length >= 3 ? 999 : 9));
    default:
      return n.substr(0, 6) + Format(" %lu", rng.Below(100000));
  }
}

// Every field that an index expression of the client tables names.
const char* const kIndexedColumns[] = {"FILENAME",  "STATECODE", "RECTYPE",    "FEFHDPSSN", "FORMSETID",
                                       "FEFCLASSID", "RecordGUID", "STSRELNUM", "DISBNUM",   "REJECTNUM",
                                       "REJECTCODE", "PRIMARYSSN", "TXCLNTID",  "SSNEIN",    "FORMID",
                                       "FORMNAMES",  "COPYNUM",    "FORMSET",   "NAME",      "KEY",
                                       "WKSTNID"};

// A text column no index expression names: changed in the live copies so
// that they are whole records of their own.
int FreeColumn(const TableSchema& schema) {
  for (int i = int(schema.columns.size()) - 1; i >= 0; --i) {
    const Column& c = schema.columns[i];
    if (c.type != 'C') continue;
    bool indexed = false;
    for (const char* k : kIndexedColumns) indexed = indexed || platform::EqualsNoCase(c.name, k);
    if (!indexed) return i;
  }
  return -1;
}

}  // namespace

const std::vector<TableSchema>& CatalogueSchemas() {
  // Built on first use and not changed afterwards, so the pointers FindSchema returns into it stay
  // valid until the program exits.
  static const std::vector<TableSchema> schemas = BuildSchemas();
  return schemas;
}

const TableSchema& UncataloguedSchema() {
  static const TableSchema schema{
      "CLIENTS", "uncatalogued", {kFileName, {"CLNTNAME", 'C', 40}, {"NOTES", 'C', 60}, kUpdated}};
  return schema;
}

const TableSchema* FindSchema(const std::string& name) {
  for (const TableSchema& s : CatalogueSchemas())
    if (platform::EqualsNoCase(s.name, name)) return &s;
  if (platform::EqualsNoCase(UncataloguedSchema().name, name)) return &UncataloguedSchema();
  return nullptr;
}

// Writes in three passes: fresh records, live and deleted; then live copies with repeated keys;
// then deleted copies. With the default options that is 26 + 3 + 1 = 30 records, 3 of them
// deleted. The first engine error ends the passes and is the code returned.
int WriteSampleTable(const std::string& path, const TableSchema& schema, const TableOptions& options,
                     TableSummary* summary) {
  platform::Env* env = platform::DefaultEnv();
  if (env->FileExists(path)) {
    if (!env->RemoveFile(path).ok()) return engine::kErrRemove;
  }
  std::vector<engine::FieldSpec> fields;
  for (const Column& c : schema.columns) fields.push_back({c.name, c.type, c.length, c.decimals});
  std::unique_ptr<engine::Table> table;
  engine::Status rc = engine::Table::Create(path, 0x03, fields, options.engine, &table);
  if (rc != engine::kOk) return rc.code();

  // Mixing in the name's length and first letter gives tables of one seed different streams; seed
  // 1 and "ALL" start from 1000003 + 93 + 65 = 1000161. Names alike in both, such as EFMASTER and
  // EFREJECT, start from the same state. Renaming a table can therefore change its contents.
  Random rng(uint64_t(options.seed) * 1000003u + schema.name.size() * 31u + uint8_t(schema.name[0]));
  // Holds the live originals, from which both copy passes pick. Copies are not added, so no copy
  // is made of a copy.
  std::vector<std::string> live;
  TableSummary written;
  // Delete takes no record number, so it has to follow its own Append directly. The counts go up
  // after both have succeeded, so a failed record is not counted.
  auto append = [&](const std::string& record, bool deleted) -> engine::Status {
    engine::Status r = table->Append(record);
    if (r == engine::kOk && deleted) r = table->Delete();
    if (r != engine::kOk) return r;
    ++written.records;
    if (deleted) ++written.deleted;
    return engine::Status::Ok();
  };
  auto makeRecord = [&](uint32_t i) {
    std::string record = table->BlankRecord();
    for (size_t f = 0; f < schema.columns.size(); ++f)
      table->PutField(&record, int(f), ValueFor(schema.columns[f], i, rng, options.seed));
    return record;
  };

  // Deleted records and copies are spread among the live ones.
  const uint32_t total = options.records + options.deleted;
  // Numbering starts at 1 and goes on through deleted records too, so a deleted record here shares
  // no FILENAME with a live one.
  uint32_t next = 1;
  for (uint32_t k = 0; k < total && rc == engine::kOk; ++k) {
    // With 24 live and 2 deleted records, k = 3 and k = 10 become the deleted ones and the other
    // 24 stay live.
    bool deleted = k % 7 == 3 && written.deleted < options.deleted;
    // Takes up deleted records the spacing had no room for. With 2 live and 2 deleted, k = 0 and 1
    // are live, and k = 2 is deleted because the live quota is already full.
    if (!deleted && live.size() >= options.records) deleted = true;
    std::string record = makeRecord(next++);
    rc = append(record, deleted);
    if (!deleted) live.push_back(record);
  }
  const int free = FreeColumn(schema);
  for (uint32_t k = 0; k < options.duplicates && rc == engine::kOk && !live.empty(); ++k) {
    // The same original may be picked more than once; the number put in the free column still
    // tells such copies apart. An empty live list skips the loop, as there is nothing to copy.
    std::string copy = live[rng.Below(uint32_t(live.size()))];
    if (free >= 0) table->PutField(&copy, free, Format("COPY %lu OF AN EARLIER RECORD", k + 1));
    rc = append(copy, false);
  }
  // These copies are left unaltered, so each matches a live record in every field and differs by
  // its deleted mark.
  for (uint32_t k = 0; k < options.deletedCopies && rc == engine::kOk && !live.empty(); ++k)
    rc = append(live[rng.Below(uint32_t(live.size()))], true);

  // The table is closed even after a failed append. An earlier error takes precedence over the one
  // from Close, since it came first.
  engine::Status closed = table->Close();
  if (rc == engine::kOk) rc = closed;
  // Filled in on a failed run as well, with what was appended up to then. The early returns for a
  // failed removal or creation leave the caller's summary untouched.
  if (summary != nullptr) *summary = written;
  return rc.code();
}

}  // namespace sample
