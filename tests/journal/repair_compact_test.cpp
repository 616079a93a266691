/*
 * Checks what Repair and Compact leave on disk. Each test encodes a journal, has RunOn write it to
 * a temporary directory, load it and apply one operation, and then compares the file's bytes or
 * its decoded entries. Repair merges keys that stand for one row and compacts the result, raising
 * the counter; Compact alone drops superseded entries and leaves an ordinary counter as it is.
 */
#include <gtest/gtest.h>

#include "journal/journal_file.h"
#include "journal/journal_rescue.h"
#include "journal_test_util.h"
#include "test_support.h"

using jtest::E;

namespace {

struct Loaded {
  std::string bytes;
  std::vector<std::string> entries;
};

// Writes the journal, runs op on it, and returns the file as it ends.
template <typename Op>
Loaded RunOn(const std::string& initial, Op op) {
  cvtest::TempDir dir;
  std::string path = dir / "j.jn1";
  cvtest::WriteFile(path, initial);
  {
    // Lives only in this block, so the file is read back after the journal object is destroyed and
    // includes whatever that does to it.
    JournalFile journal(path);
    op(journal);
  }
  // Holds for operations that rewrite and for those that change nothing: a rescue copy left here
  // would be taken up by the next load.
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(journal::RescuePath(path)));
  Loaded out;
  out.bytes = cvtest::ReadFile(path);
  out.entries = jtest::DescribeBytes(out.bytes);
  return out;
}

// The bytes must begin with a four-byte counter; the length is not checked. Tests in which the
// counter may be absent compare whole files instead.
uint32_t CounterOf(const std::string& bytes) {
  return journal::DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
}

}  // namespace

TEST(JournalRepair, MergesTwoKeysOfOneRow) {
  // K1 and K2 agree on both kind-1 fields. K3 has only a kind-0 entry, so nothing ties it to their
  // row.
  std::vector<E> in = {
      {1, "EFMAIN", "K2", "STATECODE", "NY"}, {1, "EFMAIN", "K2", "RECTYPE", "1"}, {0, "EFMAIN", "K2", "NAME", "Ann"},
      {1, "EFMAIN", "K1", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "RECTYPE", "1"}, {0, "EFMAIN", "K3", "NAME", "Bo"},
  };
  // Once K2 is renamed, K1 holds STATECODE, RECTYPE, NAME, STATECODE, RECTYPE in that order. The
  // first two are superseded by the last two, which is why NAME comes out ahead of them.
  Loaded out = RunOn(jtest::Journal(7, in), [](JournalFile& j) { j.Repair(); });
  // A merge raises the counter by one, here from 7 to 8.
  EXPECT_EQ(CounterOf(out.bytes), 8u);
  // Every K2 entry now carries K1 and the retired key's kind-4 entry stands
  // first; the compaction that follows keeps the newest of each K1 field.
  EXPECT_EQ(out.entries, (std::vector<std::string>{
                             "4 EFMAIN K2  ",
                             "0 EFMAIN K1 NAME Ann",
                             "1 EFMAIN K1 STATECODE NY",
                             "1 EFMAIN K1 RECTYPE 1",
                             "0 EFMAIN K3 NAME Bo",
                         }));
}

TEST(JournalRepair, ThreeKeysMapToTheSmallestLargestRetiredFirst) {
  // Records of table "all" share one identity; "ALL" spells the table's
  // identity key differently, so its record stays apart.
  std::vector<E> in = {{1, "all", "C", "FILENAME", "x"}, {1, "all", "A", "FILENAME", "y"},
                       {1, "all", "B", "FILENAME", "z"}, {1, "ALL", "a", "FILENAME", "w"}};
  Loaded out = RunOn(jtest::Journal(1, in), [](JournalFile& j) { j.Repair(); });
  // All three keys become A. The entry that came from B stood last, so its z survives as the
  // newest value, although A's own entry said y.
  EXPECT_EQ(out.entries, (std::vector<std::string>{
                             "4 all C  ",
                             "4 all B  ",
                             "1 all A FILENAME z",
                             "1 ALL a FILENAME w",
                         }));
  // Two keys were retired, yet the counter rises once, from 1 to 2: it counts the rewrite, not the
  // merges.
  EXPECT_EQ(CounterOf(out.bytes), 2u);
}

TEST(JournalRepair, KeysDifferingInCaseAreTwoRecords) {
  // "K" and "k" are two records of one row: "k" is retired into "K", which
  // sorts first byte by byte. Had the keys been one record, nothing would
  // change.
  std::vector<E> in = {{1, "EFMAIN", "k", "STATECODE", "NY"}, {1, "EFMAIN", "K", "STATECODE", "NY"},
                       {1, "EFMAIN", "k", "RECTYPE", "1"}, {1, "EFMAIN", "K", "RECTYPE", "2"},
                       {1, "EFMAIN", "K", "RECTYPE", "1"}};
  // K gives RECTYPE first as 2 and later as 1. The merge depends on the later value, since 2 would
  // not match the 1 of k.
  Loaded out = RunOn(jtest::Journal(2, in), [](JournalFile& j) { j.Repair(); });
  // The compaction after the rewrite keeps the newest entry per field.
  EXPECT_EQ(out.entries, (std::vector<std::string>{"4 EFMAIN k  ", "1 EFMAIN K STATECODE NY", "1 EFMAIN K RECTYPE 1"}));
  EXPECT_EQ(CounterOf(out.bytes), 3u);
}

TEST(JournalRepair, DisbursementBlanksDecideSameRow) {
  // BPAUTH keeps trailing blanks of DISBNUM: two rows, left alone.
  std::vector<E> auth = {{1, "BPAUTH", "K1", "DISBNUM", "12"}, {1, "BPAUTH", "K2", "DISBNUM", "12  "}};
  std::string bytes = jtest::Journal(3, auth);
  Loaded out = RunOn(bytes, [](JournalFile& j) { j.Repair(); });
  // Comparing whole files also shows that the counter stays at 3 when no keys are merged.
  EXPECT_EQ(out.bytes, bytes);
  // BPSTATUS trims it: one row.
  std::vector<E> status = {{1, "BPSTATUS", "K1", "DISBNUM", "12"}, {1, "BPSTATUS", "K1", "STSRELNUM", "1"},
                           {1, "BPSTATUS", "K2", "DISBNUM", "12  "}, {1, "BPSTATUS", "K2", "STSRELNUM", "1"}};
  out = RunOn(jtest::Journal(3, status), [](JournalFile& j) { j.Repair(); });
  // Blanks are ignored only when rows are compared. The stored value is not trimmed: K2's newer
  // "12" with two trailing blanks replaces K1's plain one.
  EXPECT_EQ(out.entries, (std::vector<std::string>{"4 BPSTATUS K2  ", "1 BPSTATUS K1 DISBNUM 12  ",
                                                   "1 BPSTATUS K1 STSRELNUM 1"}));
}

TEST(JournalRepair, JournalWithoutDuplicatesKeepsItsBytes) {
  struct Case {
    const char* name;
    std::vector<E> entries;
  } cases[] = {
      {"no identity entries", {{0, "EFMAIN", "K1", "NAME", "a"}, {0, "EFMAIN", "K2", "NAME", "a"}}},
      {"one key, several identity fields", {{1, "EFMAIN", "K1", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "RECTYPE", "1"}}},
      {"lower-case u table has none", {{1, "W2Xu", "K1", "FORMID", "1"}, {1, "W2Xu", "K2", "FORMID", "1"}}},
      {"different rows", {{1, "EFMAIN", "K1", "STATECODE", "NY"}, {1, "EFMAIN", "K2", "STATECODE", "CA"}}},
  };
  for (const Case& c : cases) {
    // Damage stays too: nothing is rewritten.
    std::string bytes = jtest::Journal(9, c.entries) + "junk";
    // Compact would drop the trailing junk, as the counter tests below show. Equal bytes therefore
    // prove that Repair skips its compaction too when it finds nothing to merge.
    EXPECT_EQ(RunOn(bytes, [](JournalFile& j) { j.Repair(); }).bytes, bytes) << c.name;
  }
}

TEST(JournalCompact, SupersessionRules) {
  struct Case {
    const char* name;
    std::vector<E> in;
    std::vector<E> out;
  };
  // Entries are listed oldest first, and survivors keep their relative order: f1, g, f2, f3 leaves
  // g ahead of f3, because f3 is not moved up to the place of f1.
  E f1{1, "T", "K", "F", "1"}, f2{1, "T", "K", "F", "2"}, f3{1, "T", "K", "F", "3"}, g{1, "T", "K", "G", "x"};
  E k4{4, "T", "K", "", ""}, z0{0, "T", "K", "F", "0"};
  E a2{2, "T", "K", "", "a"}, b2{2, "T", "K", "", "b"}, c3{3, "T", "K", "", "c"};
  // Each is used twice in its case, so that dropping repeated entries would show. 65535 is the
  // largest kind the field can hold.
  E s7{7, "T", "K", "F", "s"}, s9{65535, "T", "K", "F", "s"};
  E lower{1, "T", "k", "F", "1"};
  // Table, key, kind and field together decide whether two entries compete, apart from a kind 4,
  // which a newer kind 0 of its key also removes. The last case guards against joining those parts
  // with colons, where both entries would read T:a:1:4.
  Case cases[] = {
      {"newest of three kind-1 at its place", {f1, g, f2, f3}, {g, f3}},
      {"kind 4 dropped by a newer kind 0", {k4, z0}, {z0}},
      {"kind 0 then kind 4 both stay", {z0, k4}, {z0, k4}},
      {"newer kind 2 and the kind 3", {a2, c3, b2}, {c3, b2}},
      {"kinds 7 and up never dropped", {s7, s7, s9, s9}, {s7, s7, s9, s9}},
      {"keys differing in case stand apart", {f1, lower}, {f1, lower}},
      {"kind 0 and kind 1 of one field are two keys", {z0, f1}, {z0, f1}},
      {"separator characters in keys do not collide", {{4, "T", "a:1", "", ""}, {1, "T", "a", "4", "x"}},
       {{4, "T", "a:1", "", ""}, {1, "T", "a", "4", "x"}}},
  };
  for (const Case& c : cases) {
    Loaded out = RunOn(jtest::Journal(5, c.in), [](JournalFile& j) { j.Compact(); });
    EXPECT_EQ(out.entries, jtest::Describe(c.out)) << c.name;
    // Dropping entries does not raise the counter, unlike a merge by Repair.
    EXPECT_EQ(CounterOf(out.bytes), 5u) << c.name;
  }
}

// Zero and all ones are the special values. All ones wraps to 0 when entries remain, and by the
// first case a further Compact would turn that 0 into 1.
TEST(JournalCompact, CounterRules) {
  E a{1, "T", "K", "F", "v"};
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"zero becomes one", jtest::Journal(0, {a}), jtest::Journal(1, {a})},
      {"none becomes one", jtest::Encode(a), jtest::Journal(1, {a})},
      {"all ones starts over", jtest::Journal(0xFFFFFFFF, {a}), jtest::Journal(0, {a})},
      {"all ones without entries leaves an empty file", jtest::Counter(0xFFFFFFFF), ""},
      {"damage goes, counter stays", jtest::Journal(7, {a}) + "xx" + jtest::Encode(a), jtest::Journal(7, {a})},
      {"only damage leaves the counter", jtest::Counter(7) + "garbage", jtest::Counter(7)},
  };
  for (const Case& c : cases) {
    // The whole file is compared because the presence of the counter is itself under test.
    EXPECT_EQ(RunOn(c.before, [](JournalFile& j) { j.Compact(); }).bytes, c.after) << c.name;
  }
}
