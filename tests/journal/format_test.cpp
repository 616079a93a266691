#include <gtest/gtest.h>

#include "journal/journal_format.h"
#include "journal_test_util.h"

using jtest::E;

namespace {

std::vector<std::string> Load(const std::string& bytes, std::vector<journal::SkippedStretch>* skipped = nullptr) {
  JournalEntryList list;
  journal::ScanEntries(bytes, &list, skipped);
  return jtest::Describe(list);
}

}  // namespace

TEST(JournalFormat, EntryBytesAreLaidOutExactly) {
  // kind 1, aux 0x0203, "EF", "K1", "F", "" : lengths little-endian, texts
  // xor 0xA5, markers plain.
  std::string bytes = jtest::Encode({1, "EF", "K1", "F", "", 0x0203});
  const unsigned char expected[] = {
      0x7B, 2, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0x03, 0x02,
      'E' ^ 0xA5, 'F' ^ 0xA5, 'K' ^ 0xA5, '1' ^ 0xA5, 'F' ^ 0xA5, 0x7D,
  };
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(journal::kTextMask, 0xA5);
}

TEST(JournalFormat, KnownListRoundTripsAfterCounter) {
  std::vector<E> entries = {{0, "EFMAIN", "00012", "STATECODE", "NY"},
                            {4, "all", "K", "", ""},
                            {65535, "BPAUTH", "k", "DISBNUM", std::string(300, 'x'), 7}};
  std::string bytes = jtest::Journal(5, entries);
  ASSERT_EQ(bytes.size(), 4 + (14 + 6 + 5 + 9 + 2) + (14 + 3 + 1) + (14 + 6 + 1 + 7 + 300));
  std::vector<journal::SkippedStretch> skipped;
  EXPECT_EQ(Load(bytes, &skipped), jtest::Describe(entries));
  // The counter's bytes are passed over like any damage.
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].offset, 0u);
  EXPECT_EQ(skipped[0].length, 4u);
}

TEST(JournalFormat, CounterReadsZeroWhenFileStartsWithEntry) {
  const uint8_t plain[4] = {0x7B, 0, 0, 0};  // 123
  const uint8_t big[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(journal::DecodeCounter(plain), 0u);
  EXPECT_EQ(journal::DecodeCounter(big), 0x04030201u);
}

TEST(JournalFormat, EmptyAndCounterOnlyLoadNothing) {
  EXPECT_TRUE(Load("").empty());
  EXPECT_TRUE(Load(jtest::Counter(9)).empty());
}

TEST(JournalFormat, ResynchronisesOverDamage) {
  E a{1, "EFMAIN", "K1", "F", "v1"}, b{1, "EFMAIN", "K2", "F", "v2"};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<E> expected;
  };
  std::string badEnd = jtest::Encode(a);
  badEnd.back() = 'X';
  // An entry whose end marker is wrong, holding a whole entry inside its
  // value: loading resumes at the '{' inside it.
  std::string inner = jtest::Encode(b);
  std::string wrapper = jtest::Encode({1, "T", "K", "F", inner});
  for (size_t i = 13 + 3; i < 13 + 3 + inner.size(); ++i) wrapper[i] ^= char(0xA5);  // unmask: raw inner bytes
  wrapper.back() = 'X';
  std::string cut = jtest::Encode(b);
  cut.resize(cut.size() - 3);
  std::string noTable = jtest::Encode({1, "", "K", "F", "v"});
  std::string nulTable = jtest::Encode({1, std::string("\0X", 2), "K", "F", "v"});
  Case cases[] = {
      {"garbage without a marker", jtest::Encode(a) + "garbage!" + jtest::Encode(b), {a, b}},
      {"end marker wrong", badEnd + jtest::Encode(b), {b}},
      {"resume inside skipped entry", wrapper, {b}},
      {"file ends inside texts", jtest::Encode(a) + cut, {a}},
      {"header cut off", jtest::Encode(a) + std::string("{\x01", 2), {a}},
      {"empty table dropped without resync", noTable + jtest::Encode(b), {b}},
      {"table NUL at first byte dropped", nulTable + jtest::Encode(b), {b}},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.bytes), jtest::Describe(c.expected)) << c.name;
}

TEST(JournalFormat, TextsAreCutAtNulAndLengthsFollow) {
  // Cut texts close up in the loaded bytes: what follows a cut text must
  // still read as itself.
  std::string bytes = jtest::Encode({2, std::string("EF\0M", 4), std::string("AB\0CD", 5), "F", "v"}) +
                      jtest::Encode({3, "T", "K", std::string("\0FLD", 4), std::string("val\0", 4)});
  JournalEntryList list;
  journal::ScanEntries(bytes, &list, nullptr);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(jtest::Describe(list), (std::vector<std::string>{"2 EF AB F v", "3 T K  val"}));
  EXPECT_EQ(list[0].textLengths(), (std::array<uint16_t, 4>{2, 2, 1, 1}));
  EXPECT_EQ(journal::EncodedSize(list[0]), 14u + 2 + 2 + 1 + 1);
  std::string again;
  journal::AppendEncoded(list[1], &again);
  EXPECT_EQ(again, jtest::Encode({3, "T", "K", "", "val"}));
}

TEST(JournalFormat, SkipReportNamesEachStretch) {
  E a{1, "T", "K", "F", "v"};
  std::string bytes = jtest::Journal(1, {a}) + "zzz" + jtest::Encode({1, "", "K", "F", ""}) + jtest::Encode(a) + "{";
  std::vector<journal::SkippedStretch> skipped;
  Load(bytes, &skipped);
  ASSERT_EQ(skipped.size(), 4u);
  EXPECT_EQ(skipped[1].reason, journal::SkippedStretch::kDamaged);
  EXPECT_EQ(skipped[1].offset, 4u + jtest::Encode(a).size());
  EXPECT_EQ(skipped[1].length, 3u);
  EXPECT_EQ(skipped[2].reason, journal::SkippedStretch::kNoTable);
  EXPECT_EQ(skipped[3].reason, journal::SkippedStretch::kCutOff);
  EXPECT_EQ(skipped[3].length, 1u);
}

TEST(JournalFormat, LongTextsLoadAcrossReadWindows) {
  // Entries larger than the read window, and many small ones across its
  // edges, load whole.
  std::vector<E> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back({1, "EFMAIN", "K" + std::to_string(i), "F", std::string(i % 97, 'v')});
  entries.push_back({1, "EFMAIN", "BIG", "F", std::string(65535, 'w')});
  entries.push_back({1, "EFMAIN", "AFTER", "F", "x"});
  EXPECT_EQ(Load(jtest::Journal(1, entries)), jtest::Describe(entries));
}

TEST(JournalEntry, RefusesTextsLongerThanTheirField) {
  EXPECT_THROW(JournalEntry(1, 0, "T", std::string(65536, 'k'), "", ""), std::length_error);
  JournalEntry e(1, 0, "T", "K", "F", "v");
  JournalEntry copy = e;
  e.SetRecordKey("LONGER");
  EXPECT_EQ(e.textLengths()[1], 6);
  EXPECT_EQ(jtest::Describe(JournalEntryList{e, copy}), (std::vector<std::string>{"1 T LONGER F v", "1 T K F v"}));
  EXPECT_THROW(e.SetRecordKey(std::string(65536, 'k')), std::length_error);
  EXPECT_EQ(e.recordKey(), "LONGER");
}

TEST(JournalFormat, DamageDenseWithMarkersHidesNoEntry) {
  // Every other byte a start marker, every entry header claiming the
  // largest texts: each position is tried, and the entries on either side
  // of the damage are still found.
  E a{1, "T", "K", "F", "v"};
  std::string damage(1 << 20, '{');
  for (size_t i = 1; i < damage.size(); i += 2) damage[i] = char(0xFF);
  // Zeros after the damage, longer than any entry, so that no entry claimed
  // inside it can end on the last entry's end marker.
  std::string bytes = jtest::Encode(a) + damage + std::string(300000, '\0') + jtest::Encode(a);
  JournalEntryList list;
  journal::ScanEntries(bytes, &list, nullptr);
  EXPECT_EQ(list.size(), 2u);
}


TEST(JournalFormat, ACounterWhoseLowByteIsAStartMarkerIsNeverReadAsAnEntry) {
  for (uint32_t counter : {123u, 379u, 31488u + 123u}) {
    std::vector<E> entries;
    std::string bytes = jtest::CounterThatLooksLikeAnEntry(counter, &entries);
    // Read from offset 0 the counter swallows the entries.
    JournalEntryList fromZero;
    journal::ScanEntries(bytes, &fromZero, nullptr);
    ASSERT_LT(fromZero.size(), entries.size()) << counter;

    std::vector<journal::SkippedStretch> skipped;
    JournalEntryList list;
    journal::ScanJournal(bytes, &list, &skipped);
    EXPECT_EQ(jtest::Describe(list), jtest::Describe(entries)) << counter;
    EXPECT_TRUE(skipped.empty()) << counter;
  }
}

TEST(JournalFormat, WhereEntriesBegin) {
  E a{1, "T", "K", "F", "v"};
  const std::string entry = jtest::Encode(a);
  struct Case {
    const char* name;
    std::string bytes;
    size_t offset;
  } cases[] = {
      {"counter, then an entry", jtest::Journal(6, {a}), 4},
      {"counter alone", jtest::Counter(6), 4},
      {"counter 123 alone", jtest::Counter(123), 4},
      {"counter 379, then an entry", jtest::Journal(379, {a}), 4},
      {"counter 123, then damage", jtest::Counter(123) + "xyz" + entry, 0},
      {"no counter: the first entry at 0", entry + entry, 0},
      {"too short for a counter", "{ab", 0},
      {"counter, then damage", jtest::Counter(6) + "xyz", 4},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(journal::EntriesOffset(c.bytes), c.offset) << c.name;
  // Without a counter, and with a counter of 123 alone, nothing is skipped.
  std::vector<journal::SkippedStretch> skipped;
  JournalEntryList list;
  journal::ScanJournal(entry + entry, &list, &skipped);
  EXPECT_EQ(list.size(), 2u);
  journal::ScanJournal(jtest::Counter(123), &list, &skipped);
  EXPECT_TRUE(skipped.empty());
}
