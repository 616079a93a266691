/*
 * Pins down how a record's identity string is composed from its table name and a few field values,
 * and which field names take part. A table of cases feeds summaries to ComposeIdentity and checks
 * both the string it returns and the table name it leaves behind, since the call may trim that
 * name in place. A second test covers the field-name lookup and the storing of values by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal_identity.h"

using journal::RecordSummary;

namespace {

// table, recordKey, formId, stateCode, recType, stsRelNum, disbNum,
// rejectCode; those left out are empty.
RecordSummary Summary(const std::vector<std::string>& f) {
  // Pads short lists with empty strings, so a case needs to spell out values just up to the last
  // one that matters. The order must match the members of RecordSummary, which is filled by
  // position.
  auto at = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
  return RecordSummary{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
}

}  // namespace

// An identity is the table name, a colon, the name again and then the values that table calls for.
// For EFMAIN, " NY " and " 1" are trimmed and give "EFMAIN:EFMAINNY1". For tables not known by
// name the untrimmed length decides: "AB " has 3 characters and is trimmed to "AB", while "W2U "
// has 4, ends in a blank and gets no identity.
TEST(JournalIdentity, CompositionByTable) {
  struct Case {
    const char* name;
    std::vector<std::string> in;  // as Summary takes them
    // Empty when the record has no identity.
    const char* identity;
    const char* tableAfter;
  } cases[] = {
      {"EFMAIN: state and type", {"EFMAIN", "k", "F", " NY ", " 1", "S", "D", "R"}, "EFMAIN:EFMAINNY1", "EFMAIN"},
      {"named tables ignore case", {"efpaymnt", "k", "", "NY", "2"}, "efpaymnt:efpaymntNY2", "efpaymnt"},
      {"EFFBAR", {"EFFBAR", "k", "", "CA", "3"}, "EFFBAR:EFFBARCA3", "EFFBAR"},
      {"EFCURSTS", {"EFCURSTS", "k", "", "", ""}, "EFCURSTS:EFCURSTS", "EFCURSTS"},
      {"EFSTATUS adds release", {"EFSTATUS", "k", "", "NY", "1", " 7 "}, "EFSTATUS:EFSTATUSNY17", "EFSTATUS"},
      {"EFREJECT", {"EFREJECT", "k", "", "NY", "1", "8"}, "EFREJECT:EFREJECTNY18", "EFREJECT"},
      {"BPAUTH keeps disbursement blanks", {"BPAUTH", "k", "", "", "", "", " 12  "}, "BPAUTH:BPAUTH 12  ", "BPAUTH"},
      {"BPSTATUS trims", {"BPSTATUS", "k", "", "", "", " 3", " 12  "}, "BPSTATUS:BPSTATUS123", "BPSTATUS"},
      {"BPREJECT", {"BPREJECT", "k", "", "", "", "3", "12", " 99"}, "BPREJECT:BPREJECT12399", "BPREJECT"},
      {"ALL", {"all", "k"}, "all:all", "all"},
      {"EFMASTER", {"EFMASTER", "k", "F1"}, "EFMASTER:EFMASTER", "EFMASTER"},
      {"BPMAIN", {"BPMAIN", "k"}, "BPMAIN:BPMAIN", "BPMAIN"},
      {"other of 3, trimmed", {"AB ", "k"}, "AB:AB", "AB"},
      {"3 blanks have none", {"   ", "k"}, "", ""},
      {"4 ending in a blank", {"W2U ", "k", " 123 "}, "", "W2U "},
      {"3 ending in U is of 3", {"F1U", "k", "7"}, "F1U:F1U", "F1U"},
      {"4 characters ending in U", {"W2XU", "k", " 12 "}, "W2XU:W2XU12", "W2XU"},
      {"6 ending in U", {" ABCDU", "k", "9"}, "ABCDU:ABCDU9", "ABCDU"},
      {"4 ending in lower u", {"W2Xu", "k", "12"}, "", "W2Xu"},
      {"5 characters untrimmed", {" ABC ", "k"}, " ABC : ABC ", " ABC "},
      {"other lengths have none", {"ABCDEFG", "k"}, "", "ABCDEFG"},
      {"named table with a blank is not named", {"EFMAIN ", "k", "", "NY", "1"}, "", "EFMAIN "},
  };
  for (const Case& c : cases) {
    // A fresh summary for each case, because ComposeIdentity may change the table in it.
    RecordSummary in = Summary(c.in);
    EXPECT_EQ(journal::ComposeIdentity(in), c.identity) << c.name;
    EXPECT_EQ(in.table, c.tableAfter) << c.name;
  }
}

TEST(JournalIdentity, FieldsAreKnownWithoutCase) {
  for (const char* f : {"FILENAME", "formid", "StsRelNum", "DISBNUM", "STATECODE", "rectype", "REJECTCODE"}) {
    EXPECT_TRUE(journal::IsIdentityField(f)) << f;
  }
  // The match ignores case but nothing else: a trailing blank or a shortened name is refused.
  for (const char* f : {"", "FORM", "FORMID ", "NAME"}) EXPECT_FALSE(journal::IsIdentityField(f)) << f;
  RecordSummary s;
  // FILENAME is a known identity field, yet its value ends up in none of the members checked
  // below.
  journal::NoteIdentityValue(s, "filename", "x.dbf");
  journal::NoteIdentityValue(s, "disbnum", "5");
  EXPECT_EQ(s.disbNum, "5");
  // Joined together, the other five are empty only if each one is, so one comparison shows that
  // nothing was stored in the wrong place.
  EXPECT_EQ(s.formId + s.stateCode + s.recType + s.stsRelNum + s.rejectCode, "");
}
