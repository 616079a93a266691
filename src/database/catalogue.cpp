// The catalogue's tag lists and the lookup of a table by its base name.
#include "database/catalogue.h"

#include <cstring>

#include "platform/os/path.h"

namespace database {
namespace {

constexpr const char* kLive = ".NOT. DELETED()";
constexpr const char* kNone = "";
constexpr int16_t kUnique = r4unique;

constexpr TAG4DESC kEnd = {nullptr, nullptr, nullptr, 0, 0};

const TAG4DESC kAllList[] = {
    {"ALLKEY_TAG", "FILENAME", kLive, kUnique, 0},
    {"ALLREC_TAG", "FILENAME", kNone, 0, 0},
    {"TXCLNTID_T", "TXCLNTID", kLive, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kEfMasterList[] = {
    {"PRIMTAG", "FILENAME", kLive, kUnique, 0},
    {"AFILENAM_T", "FILENAME", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kEfMainList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"BYSTATE_T", "FILENAME+STATECODE+RECTYPE", kLive, kUnique, 0},
    {"ALLSTATE_T", "FILENAME+STATECODE+RECTYPE", kNone, 0, 0},
    {"PMSSNEIN_T", "FEFHDPSSN", kLive, 0, 0},
    {"ETXUNIQ_T", "FEFHDPSSN+FORMSETID+FEFCLASSID", kLive, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

// EFPAYMNT and EFFBAR.
const TAG4DESC kEfPaymentList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"BYSTATE_T", "FILENAME+STATECODE+RECTYPE", kLive, kUnique, 0},
    {"ALLSTATE_T", "FILENAME+STATECODE+RECTYPE", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kBpMainList[] = {
    {"PRIMSSN_T", "PRIMARYSSN", kLive, 0, 0},
    {"FILENAME_T", "FILENAME", kLive, kUnique, 0},
    {"AFILENAM_T", "FILENAME", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

// EFCURSTS and EFSTATUS.
const TAG4DESC kEfStatusList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"STATUS_T", "FILENAME+STATECODE+RECTYPE+STR(STSRELNUM,5,0)", kLive, 0, 0},
    {"ASTATUS_T", "FILENAME+STATECODE+RECTYPE+STR(STSRELNUM,5,0)", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kEfRejectList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"REJECT_T", "FILENAME+STATECODE+RECTYPE+STR(STSRELNUM,5,0)+REJECTNUM", kLive, 0, 0},
    {"AREJECT_T", "FILENAME+STATECODE+RECTYPE+STR(STSRELNUM,5,0)+REJECTNUM", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kBpStatusList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"BYDISBNM_T", "FILENAME+DISBNUM", kLive, 0, 0},
    {"STATUS_T", "FILENAME+DISBNUM+STR(STSRELNUM,5,0)", kLive, kUnique, 0},
    {"ASTATUS_T", "FILENAME+DISBNUM+STR(STSRELNUM,5,0)", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kBpRejectList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"BYDISBNM_T", "FILENAME+DISBNUM", kLive, 0, 0},
    {"BYSTATUS_T", "FILENAME+DISBNUM+STR(STSRELNUM,5,0)", kLive, 0, 0},
    {"REJECT_T", "FILENAME+DISBNUM+STR(STSRELNUM,5,0)+REJECTCODE", kLive, kUnique, 0},
    {"AREJECT_T", "FILENAME+DISBNUM+STR(STSRELNUM,5,0)+REJECTCODE", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kBpAuthList[] = {
    {"FILENAME_T", "FILENAME", kLive, 0, 0},
    {"AUTH_T", "FILENAME+DISBNUM", kLive, kUnique, 0},
    {"ALLAUTH_T", "FILENAME+DISBNUM", kNone, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kViewsList[] = {
    {"FORMTAG", "FORMSET", kNone, 0, 0},
    {"KEYTAG", "KEY", kNone, 0, 0},
    {"FORMNAME", "FORMSET+NAME", kLive, 0, 0},
    {"STNTAG", "WKSTNID", kLive, 0, 0},
    kEnd,
};

const TAG4DESC kColumnsList[] = {
    {"KEYTAG", "KEY", kNone, 0, 0},
    kEnd,
};

const TAG4DESC kThreeCharList[] = {
    {"PRIMTAG", "FILENAME", kNone, kUnique, 0},
    {"SSNTAG", "SSNEIN", kNone, 0, 0},
    {"TXCLNTID_T", "TXCLNTID", kLive, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kUList[] = {
    {"FORMSTAG", "FILENAME+FORMID", kLive, kUnique, 0},
    {"FILETAG", "FILENAME", kLive, 0, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kFList[] = {
    {"PRIMTAG", "FORMNAMES", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kCopyList[] = {
    {"PRIMTAG", "FILENAME+STR(COPYNUM,9,0)", kNone, kUnique, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

const TAG4DESC kFiveCharList[] = {
    {"PRIMTAG", "FILENAME", kNone, kUnique, 0},
    {"GUID_T", "RecordGUID", kNone, kUnique, 0},
    kEnd,
};

struct NamedEntry {
  const char* name;
  const TAG4DESC* tags;
};

// Same order as kNamedTables: the first equal name wins.
const NamedEntry kNamed[] = {
    {"ALL", kAllList},          {"EFMASTER", kEfMasterList}, {"EFMAIN", kEfMainList},
    {"EFPAYMNT", kEfPaymentList}, {"EFFBAR", kEfPaymentList},  {"BPMAIN", kBpMainList},
    {"EFCURSTS", kEfStatusList}, {"EFREJECT", kEfRejectList}, {"BPREJECT", kBpRejectList},
    {"EFSTATUS", kEfStatusList}, {"BPSTATUS", kBpStatusList}, {"BPAUTH", kBpAuthList},
    {"VIEWS", kViewsList},      {"COLUMNS", kColumnsList},
};
static_assert(std::size(kNamed) == kNamedTables.size());

// Upper-cased text after the last separator and before the last '.'.
std::string BaseName(const std::string& tablePath) {
  std::string name = platform::FileNamePart(tablePath);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return platform::ToUpperAscii(name);
}

CatalogueRule Classify(const std::string& base, const TAG4DESC** tags) {
  for (const NamedEntry& e : kNamed) {
    if (base == e.name) {
      *tags = e.tags;
      return CatalogueRule::kNamed;
    }
  }
  const size_t n = base.size();
  if (n == 3) {
    *tags = kThreeCharList;
    return CatalogueRule::kThreeChar;
  }
  if (n == 4 || n == 6) {
    if (base.back() == 'U') {
      *tags = kUList;
      return CatalogueRule::kUList;
    }
    if (base.back() == 'F') {
      *tags = kFList;
      return CatalogueRule::kFList;
    }
    return CatalogueRule::kUncatalogued;
  }
  if (n >= 2 && base[n - 2] == '0' && base[n - 1] != '0') {
    *tags = kCopyList;
    return CatalogueRule::kCopyList;
  }
  if (n == 5) {
    *tags = kFiveCharList;
    return CatalogueRule::kFiveChar;
  }
  return CatalogueRule::kUncatalogued;
}

}  // namespace

int32_t GetTableTags(const std::string& tablePath, TableTags* entry) {
  const TAG4DESC* tags = nullptr;
  CatalogueRule rule = Classify(BaseName(tablePath), &tags);
  if (rule == CatalogueRule::kUncatalogued) return kUncatalogued;
  if (entry != nullptr) {
    entry->tags = tags;
    // Named tables get an explicitly named index; the length rules the
    // production index, except the U list.
    entry->production = rule != CatalogueRule::kNamed && rule != CatalogueRule::kUList;
  }
  return 0;
}

CatalogueRule ClassifyTable(const std::string& tablePath) {
  const TAG4DESC* tags = nullptr;
  return Classify(BaseName(tablePath), &tags);
}

int TagCount(const TAG4DESC* tags) {
  int n = 0;
  while (tags != nullptr && tags[n].name != nullptr) ++n;
  return n;
}

}  // namespace database
