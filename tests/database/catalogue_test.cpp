/*
 * Checks how a table's path leads to its list of index tags. One test runs a list of paths through
 * GetTableTags and compares the result code, first tag, tag count and production flag. Another
 * uses ClassifyTable and the key expressions to tell two look-alike lists apart, and a third walks
 * the lists up to their closing entry to check the shape of each tag. The last one fixes the order
 * of the key field list. The tests share no state and can run in any order.
 */
#include "database/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using database::CatalogueRule;

// With a result of -310 only path and result are compared; the loop leaves before it reads the
// other fields.
struct Case {
  const char* path;
  int32_t result;
  const char* firstTag;  // nullptr when uncatalogued
  int tags;
  bool production;
};

TEST(CatalogueTest, LooksTablesUpByTheUpperCasedBaseName) {
  // Near neighbours mark the edges of a rule: CLIENT01 is found and CLIENT00 is not, 0A is found
  // and 00 is not.
  const Case cases[] = {
      {"C:\\Data\\efmain.dbf", 0, "FILENAME_T", 6, false},
      {"/data/EfMain.DBF", 0, "FILENAME_T", 6, false},
      {"/data/ALL.DBF", 0, "ALLKEY_TAG", 4, false},  // named before the three-character rule
      {"/data/VIEWS.DBF", 0, "FORMTAG", 4, false},   // named before the five-character rule
      {"/data/COLUMNS.DBF", 0, "KEYTAG", 1, false},
      {"/data/EFFBAR.DBF", 0, "FILENAME_T", 4, false},
      {"/data/EFSTATUS.DBF", 0, "FILENAME_T", 4, false},
      {"/data/BPREJECT.DBF", 0, "FILENAME_T", 6, false},
      {"/data/C18.DBF", 0, "PRIMTAG", 4, true},
      {"/data/ABCU.DBF", 0, "FORMSTAG", 3, false},
      {"/data/abcdeu.dbf", 0, "FORMSTAG", 3, false},
      {"/data/ABCF.DBF", 0, "PRIMTAG", 1, true},
      {"/data/ABCDEF.DBF", 0, "PRIMTAG", 1, true},
      {"/data/ABCD.DBF", -310, nullptr, 0, false},
      {"/data/ABCDE0.DBF", -310, nullptr, 0, false},  // six characters: only U or F count
      {"/data/ABC0E.DBF", 0, "PRIMTAG", 2, true},     // copy list before the five-character rule
      {"/data/CLIENT01.DBF", 0, "PRIMTAG", 2, true},
      {"/data/CLIENT00.DBF", -310, nullptr, 0, false},
      {"/data/CLIENTS.DBF", -310, nullptr, 0, false},
      {"/data/CLNTS.DBF", 0, "PRIMTAG", 2, true},
      {"/data/A.DBF", -310, nullptr, 0, false},
      {"/data/0A.DBF", 0, "PRIMTAG", 2, true},
      {"/data/00.DBF", -310, nullptr, 0, false},
      {"/data/my.dir/EFMAIN.DBF", 0, "FILENAME_T", 6, false},  // dots of directories do not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    database::TableTags entry;
    // An ASSERT, because after an unexpected code the entry could not be relied on by the
    // comparisons below.
    ASSERT_EQ(database::GetTableTags(c.path, &entry), c.result);
    if (c.result != 0) continue;
    EXPECT_STREQ(entry.tags[0].name, c.firstTag);
    EXPECT_EQ(database::TagCount(entry.tags), c.tags);
    EXPECT_EQ(entry.production, c.production);
  }
}

TEST(CatalogueTest, CopyAndFiveCharacterListsDifferInTheirFirstKey) {
  database::TableTags copy, five;
  ASSERT_EQ(database::GetTableTags("ABC0E.DBF", &copy), 0);
  ASSERT_EQ(database::GetTableTags("CLNTS.DBF", &five), 0);
  // Both lists have two tags, start with PRIMTAG and are production indexes, so the first test
  // could not tell them apart; the key expression can.
  EXPECT_STREQ(copy.tags[0].expression, "FILENAME+STR(COPYNUM,9,0)");
  EXPECT_STREQ(five.tags[0].expression, "FILENAME");
  EXPECT_EQ(database::ClassifyTable("ABC0E.DBF"), CatalogueRule::kCopyList);
  EXPECT_EQ(database::ClassifyTable("CLNTS.DBF"), CatalogueRule::kFiveChar);
}

TEST(CatalogueTest, EveryListIsWellFormed) {
  std::set<std::string> paths;
  for (const char* name : database::kNamedTables) paths.insert(std::string(name) + ".DBF");
  // The named tables do not reach the rules that go by the form of a name, so sample paths are
  // added for those.
  for (const char* p : {"C18.DBF", "ABCU.DBF", "ABCF.DBF", "CLIENT01.DBF", "CLNTS.DBF"}) paths.insert(p);
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    database::TableTags entry;
    ASSERT_EQ(database::GetTableTags(p, &entry), 0);
    const int n = database::TagCount(entry.tags);
    ASSERT_GT(n, 0);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) {
      const TAG4DESC& t = entry.tags[i];
      EXPECT_LE(std::string(t.name).size(), 10u);
      // insert().second is false when the name is already in the set, which catches two tags of
      // one list sharing a name.
      EXPECT_TRUE(names.insert(t.name).second) << t.name;
      EXPECT_TRUE(t.unique == 0 || t.unique == 20);
      EXPECT_EQ(t.descending, 0);
      // A null filter and an empty one count as the same here: no filter.
      std::string filter = t.filter ? t.filter : "";
      EXPECT_TRUE(filter.empty() || filter == ".NOT. DELETED()") << filter;
    }
    // The lists carry no length of their own; the entry after the last tag has to be null or zero
    // in all five fields to close them.
    const TAG4DESC& end = entry.tags[n];
    EXPECT_TRUE(end.name == nullptr && end.expression == nullptr && end.filter == nullptr && end.unique == 0 &&
                end.descending == 0);
  }
}

TEST(CatalogueTest, KeyFieldListInItsOrder) {
  const char* expected[] = {"FILENAME", "FORMID", "STSRELNUM", "DISBNUM", "STATECODE", "RECTYPE", "REJECTCODE"};
  // The size is asserted first because the loop indexes seven entries without a check.
  ASSERT_EQ(database::kKeyFieldList.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_STREQ(database::kKeyFieldList[i], expected[i]);
}

}  // namespace
