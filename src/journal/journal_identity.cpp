/*
 * Builds the text key by which two record keys of one journal are recognised as the same table
 * row. Repair passes identity entries through NoteIdentityValue oldest first, so a later value of
 * a field replaces an earlier one, and then calls ComposeIdentity once per record. Equal results
 * mean the same row, and an empty result keeps the record out of the merge.
 */
#include "journal/journal_identity.h"

#include <initializer_list>

#include "database/catalogue.h"
#include "platform/os/path.h"

namespace journal {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void Trim(std::string& s) { s = Trimmed(s); }

bool IsOneOf(const std::string& table, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (platform::EqualsNoCase(table, n)) return true;
  }
  return false;
}

}  // namespace

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsIdentityField(std::string_view field) {
  for (const char* name : database::kKeyFieldList) {
    if (platform::EqualsNoCase(field, name)) return true;
  }
  return false;
}

void NoteIdentityValue(RecordSummary& s, std::string_view field, std::string_view value) {
  struct Slot {
    const char* name;
    std::string RecordSummary::*member;
  };
  // An identity field missing from this table matches no slot and leaves the summary as it was.
  static const Slot kSlots[] = {
      {"FORMID", &RecordSummary::formId},       {"STATECODE", &RecordSummary::stateCode},
      {"RECTYPE", &RecordSummary::recType},     {"STSRELNUM", &RecordSummary::stsRelNum},
      {"DISBNUM", &RecordSummary::disbNum},     {"REJECTCODE", &RecordSummary::rejectCode},
  };
  for (const Slot& slot : kSlots) {
    if (platform::EqualsNoCase(field, slot.name)) {
      s.*slot.member = value;
      return;
    }
  }
}

std::string ComposeIdentity(RecordSummary& s) {
  // The named tables come before the length rules; lengths are those of the
  // table text as stored.
  const std::string raw = s.table;
  const size_t length = raw.size();
  std::string composition;
  if (IsOneOf(raw, {"EFMAIN", "EFPAYMNT", "EFFBAR", "EFCURSTS"})) {
    Trim(s.table), Trim(s.stateCode), Trim(s.recType);
    // The table text stands on both sides of the colon: EFMAIN with state " NY" and type "1" gives
    // "EFMAIN:EFMAINNY1".
    composition = s.table + s.stateCode + s.recType;
  } else if (IsOneOf(raw, {"EFSTATUS", "EFREJECT"})) {
    Trim(s.table), Trim(s.stateCode), Trim(s.recType), Trim(s.stsRelNum);
    composition = s.table + s.stateCode + s.recType + s.stsRelNum;
  } else if (IsOneOf(raw, {"BPAUTH"})) {
    Trim(s.table);
    composition = s.table + s.disbNum;
  } else if (IsOneOf(raw, {"BPSTATUS"})) {
    Trim(s.table), Trim(s.disbNum), Trim(s.stsRelNum);
    composition = s.table + s.disbNum + s.stsRelNum;
  } else if (IsOneOf(raw, {"BPREJECT"})) {
    Trim(s.table), Trim(s.disbNum), Trim(s.stsRelNum), Trim(s.rejectCode);
    composition = s.table + s.disbNum + s.stsRelNum + s.rejectCode;
  } else if (IsOneOf(raw, {"ALL", "EFMASTER", "BPMAIN"}) || length == 3) {
    Trim(s.table);
    composition = s.table;
  } else if ((length == 4 || length == 6) && raw.back() == 'U') {
    Trim(s.table), Trim(s.formId);
    composition = s.table + s.formId;
  } else if (length == 5) {
    composition = s.table;
  } else {
    return std::string();
  }
  // A table text of three blanks trims to nothing and so has no identity.
  if (composition.empty()) return std::string();
  return s.table + ":" + composition;
}

}  // namespace journal
