// Every catalogue entry on a generated table with repeated keys in every
// unique tag and deleted records, checked through the engine's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "database/catalogue.h"
#include "db_test_util.h"
#include "platform/os/path.h"
#include "tools/sample/sample_tables.h"

namespace sample {
// The table's name and rule instead of the object's bytes (heap addresses)
// in test names and failure messages.
void PrintTo(const TableSchema& schema, std::ostream* os) { *os << schema.name << " (" << schema.rule << ")"; }
}  // namespace sample

namespace {

std::string Normal(std::string key) {
  key.erase(key.find_last_not_of(" \t\r\n\v\f") == std::string::npos ? 0 : key.find_last_not_of(" \t\r\n\v\f") + 1);
  return platform::ToUpperAscii(key);
}

class CatalogueTablesTest : public dbtest::TaskTest, public testing::WithParamInterface<sample::TableSchema> {};

TEST_P(CatalogueTablesTest, MaintainedTableHoldsExactlyTheCatalogueIndex) {
  const sample::TableSchema& schema = GetParam();
  // The data directory of an installation, in upper case as the suite writes it.
  const std::string data = dir / "CLIENTRA";
  ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(data).ok());
  const std::string path = data + "/" + schema.name + ".DBF";
  sample::TableOptions options;
  options.seed = 7;
  ASSERT_EQ(sample::WriteSampleTable(path, schema, options), 0);

  database::TableTags entry;
  ASSERT_EQ(database::GetTableTags(path, &entry), 0);
  std::vector<const TAG4DESC*> tags, unique;
  for (const TAG4DESC* t = entry.tags; t->name; ++t) {
    tags.push_back(t);
    if (t->unique == 20) unique.push_back(t);
  }

  // What the table held: live records by bytes, and the keys they carry.
  const dbtest::TableContents before = dbtest::ReadTable(path);
  std::multiset<std::string> liveBefore;
  for (const auto& r : before.records)
    if (!r.deleted) liveBefore.insert(r.bytes);
  std::map<std::string, std::set<std::string>> keysBefore;
  for (const TAG4DESC* t : unique)
    for (const auto& [recno, key] : dbtest::Evaluate(&context, path, t->expression))
      if (!before.records[recno - 1].deleted) keysBefore[t->name].insert(Normal(key));

  // A stale old index and a header count that is wrong.
  cvtest::WriteFile(data + "/" + schema.name + ".CDX", std::string(512, '\xee'));
  std::string raw = cvtest::ReadFile(path);
  raw[4] = raw[5] = raw[6] = raw[7] = 0;
  cvtest::WriteFile(path, raw);

  ASSERT_EQ(tables.MaintainTable(path), 0);
  EXPECT_EQ(context.errorCode, 0);
  EXPECT_TRUE(clock.sleeps().empty());

  // Packed, with the right count; every kept record an unchanged live one.
  const dbtest::TableContents after = dbtest::ReadTable(path);
  EXPECT_EQ(after.headerCount, after.records.size());
  std::multiset<std::string> liveAfter;
  for (const auto& r : after.records) {
    EXPECT_FALSE(r.deleted) << r.recno;
    liveAfter.insert(r.bytes);
  }
  EXPECT_TRUE(std::includes(liveBefore.begin(), liveBefore.end(), liveAfter.begin(), liveAfter.end()));
  EXPECT_EQ(liveBefore.size() - liveAfter.size(), size_t(recordsImpacted));
  if (unique.empty()) {
    EXPECT_EQ(recordsImpacted, 0);
  } else {
    EXPECT_GE(recordsImpacted, int32_t(options.duplicates));
  }

  // One index file beside the table, holding the catalogue's tags.
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::DefaultEnv()->ListDirectory(data, &entries).ok());
  std::vector<std::string> indexes;
  for (const auto& e : entries)
    if (platform::EqualsNoCase(e.name, schema.name + ".cdx")) indexes.push_back(e.name);
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(after.productionFlag, entry.production);
  auto index = dbtest::ReadIndex(path, data + "/" + indexes[0]);
  ASSERT_EQ(index.size(), tags.size());
  for (const TAG4DESC* t : tags) {
    SCOPED_TRACE(t->name);
    ASSERT_TRUE(index.count(t->name));
    const dbtest::TagContents& tc = index[t->name];
    EXPECT_EQ(tc.summary.unique, t->unique == 20);
    EXPECT_TRUE(platform::EqualsNoCase(tc.summary.keyExpression, t->expression));
    EXPECT_TRUE(platform::EqualsNoCase(tc.summary.forExpression, t->filter ? t->filter : ""));
    // Every record is live, so every FOR admits each one: one key per record,
    // the key the expression gives on it.
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (const auto& kv : dbtest::Evaluate(&context, path, t->expression)) expected.push_back(kv);
    std::vector<std::pair<uint32_t, std::string>> got = tc.keys;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    if (t->unique == 20) {
      std::set<std::string> seen;
      for (const auto& [recno, key] : tc.keys) EXPECT_TRUE(seen.insert(Normal(key)).second) << key;
      // The copies shared every key with the record they copied: each key
      // of the live records is still there once.
      EXPECT_EQ(seen, keysBefore[t->name]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, CatalogueTablesTest, testing::ValuesIn(sample::CatalogueSchemas()),
                         [](const testing::TestParamInfo<sample::TableSchema>& info) { return "T" + info.param.name; });

TEST(SampleTablesTest, SameSeedSameBytes) {
  cvtest::TempDir dir;
  const sample::TableSchema* s = sample::FindSchema("efmain");
  ASSERT_NE(s, nullptr);
  sample::TableOptions o;
  o.seed = 42;
  sample::TableSummary sum;
  ASSERT_EQ(sample::WriteSampleTable(dir / "A.DBF", *s, o, &sum), 0);
  ASSERT_EQ(sample::WriteSampleTable(dir / "B.DBF", *s, o), 0);
  // The date of the last update is the day's; the rest must agree.
  std::string a = cvtest::ReadFile(dir / "A.DBF"), b = cvtest::ReadFile(dir / "B.DBF");
  EXPECT_EQ(a.substr(4), b.substr(4));
  EXPECT_EQ(sum.records, o.records + o.deleted + o.duplicates + o.deletedCopies);
  EXPECT_EQ(sum.deleted, o.deleted + o.deletedCopies);
  o.seed = 43;
  ASSERT_EQ(sample::WriteSampleTable(dir / "C.DBF", *s, o), 0);
  EXPECT_NE(cvtest::ReadFile(dir / "C.DBF").substr(4), a.substr(4));
}

TEST(SampleTablesTest, OneSchemaPerCatalogueRuleAndNamedTable) {
  std::set<database::CatalogueRule> rules;
  std::set<std::string> named;
  for (const auto& s : sample::CatalogueSchemas()) {
    auto rule = database::ClassifyTable(s.name + ".DBF");
    EXPECT_NE(rule, database::CatalogueRule::kUncatalogued) << s.name;
    rules.insert(rule);
    if (rule == database::CatalogueRule::kNamed) named.insert(s.name);
  }
  EXPECT_EQ(named.size(), database::kNamedTables.size());
  // Each schema has a column for every field its index expressions name.
  for (const auto& s : sample::CatalogueSchemas()) {
    database::TableTags entry;
    ASSERT_EQ(database::GetTableTags(s.name + ".DBF", &entry), 0);
    for (const TAG4DESC* t = entry.tags; t->name; ++t) {
      std::string expr = t->expression;
      for (size_t i = 0; i < expr.size();) {
        if (!isalpha(static_cast<unsigned char>(expr[i]))) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < expr.size() && (isalnum(static_cast<unsigned char>(expr[j])) || expr[j] == '_')) ++j;
        std::string word = expr.substr(i, j - i);
        i = j;
        if (platform::EqualsNoCase(word, "STR")) continue;
        bool found = false;
        for (const auto& c : s.columns) found = found || platform::EqualsNoCase(c.name, word);
        EXPECT_TRUE(found) << s.name << " lacks " << word;
      }
    }
  }
  EXPECT_EQ(rules.size(), 6u);
  EXPECT_EQ(database::ClassifyTable(sample::UncataloguedSchema().name + ".DBF"),
            database::CatalogueRule::kUncatalogued);
}

}  // namespace
