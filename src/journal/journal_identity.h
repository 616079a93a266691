// Which row of which client table a journal record stands for, from the
// newest values of its identity fields.
//
// Thread safety: pure functions; any thread. Ownership: the summary is the
// caller's.
#pragma once

#include <string>
#include <string_view>

namespace journal {

struct RecordSummary {
  std::string table;
  std::string recordKey;
  std::string formId;
  std::string stateCode;
  std::string recType;
  std::string stsRelNum;
  std::string disbNum;
  std::string rejectCode;
};

// True for the fields of the key field list, compared without case.
bool IsIdentityField(std::string_view field);

// Takes an identity entry's field and value into the summary; FILENAME and
// other identity fields set no value.
void NoteIdentityValue(RecordSummary& summary, std::string_view field, std::string_view value);

// The identity key "<table>:<composition>", or empty when the record has no
// identity. Trims the summary's fields that the composition trims, in place.
std::string ComposeIdentity(RecordSummary& summary);

// White space removed at both ends.
std::string Trimmed(const std::string& s);

}  // namespace journal
