/*
 * Turns an installation directory into a snapshot that can be compared, and judges one snapshot
 * against others. InstallReader::Read groups the files by directory, hands their bytes to
 * ReadTable, JournalStateOf or ReadArchive, and remembers the results by content, so files that
 * did not change between reads are not parsed again. Encode and Decode carry a snapshot as
 * length-prefixed text. The Check functions take such snapshots and return problem texts, an empty
 * list meaning agreement. They use set differences and merges on the record lists, so those lists
 * must be sorted once filled.
 */
#include "install_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/errors.h"
#include "engine/index.h"
#include "engine/table.h"
#include "journal/journal_entry.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue_format.h"

namespace fs = std::filesystem;

namespace reltest {
namespace {

// Where the tune-up archives what it removes, beside the tables.
constexpr const char* kArchiveDirectory = "CVLOG-Archive";

// Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char above 0x7f can have.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The size test comes first so that the subtraction cannot wrap for a string shorter than the
// suffix.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == Lower(suffix);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so a caller that must tell them apart has to check for
// existence itself.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Paths relative to the root are the keys of a snapshot, which lets copies of an installation read
// from different roots be matched with each other.
std::string Relative(const std::string& root, const fs::path& p) { return fs::relative(p, root).string(); }

// Every index entry of every tag, walked in order.
int WalkAll(engine::Index* index, const std::vector<engine::TagDef>& tags,
            std::vector<std::vector<std::pair<uint32_t, std::string>>>* out) {
  // One list per tag, in the order of `tags`, so results for the same definitions can be compared
  // by position. On an error the walk stops there and `out` keeps the lists filled so far.
  out->clear();
  for (const engine::TagDef& t : tags) {
    out->emplace_back();
    // This reference holds only until the next emplace_back, which may move the lists; the
    // callback therefore uses it within the same pass of the loop.
    auto& v = out->back();
    engine::Status rc = index->Walk(t.name, [&](uint32_t rec, const std::string& key) { v.emplace_back(rec, key); });
    if (rc != 0) return rc.code();
  }
  return 0;
}

// The production index compared with one built afresh from its own tags.
std::string CheckIndex(engine::Table* table, const std::string& scratch, std::vector<std::string>* tagNames) {
  // An empty result means the index is sound; otherwise the text says which step failed. Tag names
  // are appended to `tagNames` as soon as the index opens, so they are there even when a later
  // step fails.
  std::unique_ptr<engine::Index> index;
  int rc = engine::Index::Open(table, "", &index).code();
  if (rc != 0) return "index present but does not open (" + std::to_string(rc) + ")";
  std::vector<engine::TagDef> defs = index->Definitions();
  for (const engine::TagDef& d : defs) tagNames->push_back(d.name);
  std::vector<std::vector<std::pair<uint32_t, std::string>>> have, want;
  rc = WalkAll(index.get(), defs, &have);
  if (rc != 0) return "a tag does not walk (" + std::to_string(rc) + ")";
  // A unique tag holds the first record of each key.
  for (engine::TagDef& d : defs) d.refuseRepeats = false;
  // Built in the scratch directory under a name of its own, so the production index being checked
  // is not overwritten.
  std::string fresh = scratch + "fresh-check.cdx";
  rc = engine::Index::BuildFile(table, fresh, defs).code();
  if (rc != 0) return "its tags do not build afresh (" + std::to_string(rc) + ")";
  std::unique_ptr<engine::Index> rebuilt;
  rc = engine::Index::Open(table, fresh, &rebuilt).code();
  if (rc != 0) return "fresh build does not open (" + std::to_string(rc) + ")";
  rc = WalkAll(rebuilt.get(), defs, &want);
  // Both indexes are closed and the fresh file removed before the walk's result is looked at, so a
  // failed walk leaves no file behind either.
  rebuilt->Close();
  index->Close();
  fs::remove(fresh);
  if (rc != 0) return "fresh build does not walk (" + std::to_string(rc) + ")";
  // Both walks succeeded, so `have` and `want` each hold one list per definition. The lists
  // compare record numbers and keys in order: 10 entries against 10 in another order is still a
  // problem, which the message marks because the counts alone would look equal.
  for (size_t i = 0; i < defs.size(); ++i) {
    if (have[i] != want[i]) {
      return "tag " + defs[i].name + " holds " + std::to_string(have[i].size()) + " keys, a fresh build " +
             std::to_string(want[i].size()) + (have[i].size() == want[i].size() ? " (order or keys differ)" : "");
    }
  }
  return "";
}

// The production index as a read-only open reads it: absent, refused
// (pending, or emptied where it could not go), or complete and correct.
std::string ReadOnlyIndexProblem(const std::string& dbfPath, const std::string& scratch, const std::string& key) {
  // An empty result covers several cases: the table does not open, it has no production index, the
  // index is refused in an accepted way, or it is complete and correct. Anything else gives a
  // problem text.
  engine::Options options;
  options.key = key;
  options.readOnly = true;
  std::unique_ptr<engine::Table> table;
  // A table that does not open is the read-write view's to report.
  if (engine::Table::Open(dbfPath, options, &table) != 0 || !table->hasProductionIndex()) return "";
  std::unique_ptr<engine::Index> index;
  const int rc = engine::Index::Open(table.get(), "", &index).code();
  if (rc == engine::kErrIndexPending || rc == engine::kErrNoIndex) return "";
  if (rc != 0) {
    std::error_code ec;
    // The error_code form does not throw when the file is missing. On failure the size is not a
    // real one, hence the test of `ec` as well.
    if (fs::file_size(table->ProductionIndexPath(), ec) == 0 && !ec) return "";
    return "index present but does not open (" + std::to_string(rc) + ")";
  }
  // CheckIndex opens the same index again, so this handle is released first.
  index.reset();
  std::vector<std::string> tags;
  return CheckIndex(table.get(), scratch, &tags);
}

// The raw record bytes of an unencrypted table file, every slot its length holds.
std::set<std::string> RawRecordsOf(const std::string& bytes) {
  // Works from the bytes alone, without the engine, and ignores the header's record count. With a
  // header of 321 bytes, records of 50 and a file of 421, slots start at 321 and 371; a slot at
  // 421 would end past the file and is not taken. A partial last slot is dropped in the same way.
  std::set<std::string> out;
  if (bytes.size() < 32) return out;
  // Little-endian 16-bit value; the bytes 0x41 0x01 give 0x41 + 0x100 = 321. The uint8_t casts
  // stop bytes above 0x7f from being sign-extended.
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  size_t headerLength = u16(8), recordLength = u16(10);
  // A record needs its flag byte and at least one byte of data. This also keeps a length of zero
  // from making the loop below run forever.
  if (recordLength < 2) return out;
  for (size_t at = headerLength; at + recordLength <= bytes.size(); at += recordLength) {
    // The first byte is the deletion flag. Leaving it out makes a record compare equal before and
    // after it is marked deleted.
    out.insert(bytes.substr(at + 1, recordLength - 1));
  }
  return out;
}

// A table's state from its file and the files beside it that share its
// name (its index, pack leftovers), given as name and bytes; they are
// written to the scratch directory and opened there.
TableState ReadTable(const std::string& dbfName, const std::map<std::string, std::string>& files,
                     const std::string& scratch, const std::string& key) {
  // `files` must contain `dbfName` itself, or the lookup below throws. `scratch` must end with a
  // separator, because names are joined to it by plain concatenation.
  TableState st;
  // Cleared each time, so that an index or pack leftover of the table read before cannot be picked
  // up by this one.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  for (const auto& [name, bytes] : files) std::ofstream(scratch + name, std::ios::binary) << bytes;
  // With a key the bytes on disk are not the records, so the set stays empty; CheckCrashState
  // takes an empty set as a sign to leave out its test for foreign records.
  if (key.empty()) st.everRecord = RawRecordsOf(files.at(dbfName));
  // Before the read-write open below finishes any pack. Without a pack's
  // leftovers both opens read the same files: the read-write view below
  // stands for both.
  bool leftovers = false;
  for (const auto& entry : files) leftovers = leftovers || Lower(entry.first).find(".pack") != std::string::npos;
  if (leftovers) st.readOnlyIndexProblem = ReadOnlyIndexProblem(scratch + dbfName, scratch, key);
  engine::Options options;
  options.key = key;
  std::unique_ptr<engine::Table> table;
  st.openCode = engine::Table::Open(scratch + dbfName, options, &table).code();
  if (st.openCode != 0) return st;
  for (uint32_t i = 1; i <= table->recordCount(); ++i) {
    engine::Status rc = table->Go(i);
    // A record that cannot be read makes the whole table count as not opening. The lists are then
    // partly filled and unsorted, so check `openCode` before using them.
    if (rc != 0) {
      st.openCode = rc.code();
      return st;
    }
    // The deletion flag is skipped here too, so these texts compare directly with those from
    // RawRecordsOf. `all` takes deleted records as well, `live` only the others.
    st.all.emplace_back(table->record() + 1, table->recordLength() - 1);
    if (!table->deleted()) st.live.push_back(st.all.back());
  }
  // Records the file holds past a header that counts too few are the
  // table's too: the header repair counts them before anything is removed.
  uint32_t stored = 0;
  if (table->StoredRecordCount(&stored) == 0 && stored > table->recordCount()) {
    std::string extra;
    // `extra` receives whole records one after another, flag bytes included, so it is cut at every
    // `len` bytes. These records join `all` but not `live`, since the header does not count them.
    if (table->ReadStoredRecords(table->recordCount() + 1, stored - table->recordCount(), &extra) == 0) {
      const size_t len = table->recordLength();
      for (size_t at = 0; at + len <= extra.size(); at += len) st.all.push_back(extra.substr(at + 1, len - 1));
    }
  }
  // Contains, Minus and the merge in CheckArchive need sorted lists. Sorting also makes the
  // physical order of the records irrelevant to a comparison.
  std::sort(st.live.begin(), st.live.end());
  std::sort(st.all.begin(), st.all.end());
  if (table->hasProductionIndex() && fs::exists(table->ProductionIndexPath())) {
    st.indexPresent = true;
    // The bytes are kept so that CheckCrashState can tell an index the run has changed from one it
    // has not touched.
    st.indexBytes = ReadAll(table->ProductionIndexPath());
    std::vector<std::string> tags;
    st.indexProblem = CheckIndex(table.get(), scratch, &tags);
    if (!leftovers) st.readOnlyIndexProblem = st.indexProblem;
  }
  table->Close();
  return st;
}

// Journal texts are the suite's Windows-1252, compared as bytes: quotes,
// backslashes and bytes outside printable ASCII are escaped.
void AppendQuoted(std::string* out, std::string_view text) {
  // The output is printable ASCII: byte 0xe4 becomes \xe4, and a quote gets a backslash before it.
  // EntriesOf depends on this escaping to find where a string ends.
  static const char digits[] = "0123456789abcdef";
  out->push_back('"');
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c < 0x20 || c > 0x7e) {
      out->append("\\x");
      out->push_back(digits[c >> 4]);
      out->push_back(digits[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

// The key under which content is remembered: each part's length, then its
// bytes; a part that is absent is told from an empty one.
void AppendPart(std::string* key, const std::string* bytes) {
  // Absent gives "-;", empty gives "0:" and "ab" gives "2:ab". The length in front keeps two
  // different splits of the same bytes from producing the same key.
  if (!bytes) {
    key->append("-;");
    return;
  }
  key->append(std::to_string(bytes->size()));
  key->push_back(':');
  key->append(*bytes);
}

// A rescue copy takes precedence over the journal: the view is then what restoring from it would
// give. The journal may be missing in that case and is passed on as empty bytes. With neither file
// the state stays not present, with no view.
JournalState JournalStateOf(const std::string* jn1, const std::string* rescue) {
  JournalState st;
  st.fromRescue = rescue != nullptr;
  st.present = st.fromRescue || jn1 != nullptr;
  if (!st.present) return st;
  st.view = st.fromRescue ? RescueView(*rescue, jn1 ? *jn1 : std::string()) : JournalView(*jn1);
  return st;
}

// Repeats count: needles {a, a} are not contained in {a, b}, because one a is left over. `missing`
// receives the first needle not found and is left alone on success.
bool Contains(const std::vector<std::string>& sortedHay, const std::vector<std::string>& sortedNeedles,
              std::string* missing) {
  std::vector<std::string> diff;
  std::set_difference(sortedNeedles.begin(), sortedNeedles.end(), sortedHay.begin(), sortedHay.end(),
                      std::back_inserter(diff));
  if (!diff.empty()) *missing = diff[0];
  return diff.empty();
}

// The entry objects of a view's "entries" array, as text, sorted.
std::vector<std::string> EntriesOf(const std::string& view) {
  // A small scanner for the text JournalView writes, not a general parser. It starts at the first
  // '[' and stops at the matching ']', so the skipped stretches that follow are not taken as
  // entries. A text without '[', such as the one for an unreadable rescue copy, gives an empty
  // list.
  std::vector<std::string> out;
  size_t i = view.find('[');
  if (i == std::string::npos) return out;
  int depth = 0;
  bool inString = false;
  size_t start = 0;
  for (++i; i < view.size(); ++i) {
    char c = view[i];
    // Brackets and braces inside quoted text are data and must not change the depth. After a
    // backslash the next character is skipped, so an escaped quote does not end the string.
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' && depth++ == 0) start = i;
    else if (c == '}' && --depth == 0) out.push_back(view.substr(start, i - start + 1));
    else if (c == ']' && depth == 0) break;
  }
  // Sorted for Contains, which also means that a different order of entries is not seen as a
  // difference.
  std::sort(out.begin(), out.end());
  return out;
}

// The archived records of the archive files in `dir` (beside the tables of
// `tablesDir`), read with the engine: each record's table fields, the
// archive's own (from ARC_RECNO on) left off; restored ones left out.
void ReadArchive(const std::string& tablesDir, const fs::path& dir, const std::vector<std::string>& names,
                 const std::string& key, std::map<std::string, std::vector<std::string>>* out) {
  for (const std::string& name : names) {
    if (!EndsWithNoCase(name, ".dbf")) continue;
    // Finds the dot before the last middle part of the name, stepping over the extension and an
    // optional ".pending". For "orders.0007.dbf", 15 characters, the search starts at 10 and finds
    // the dot at 6; for "orders.0007.pending.dbf", 23 characters, it starts at 23 - 5 - 8 = 10 and
    // finds the same dot. Both belong to "orders".
    const size_t dot = name.rfind('.', name.size() - 5 - (EndsWithNoCase(name, ".pending.dbf") ? 8 : 0));
    if (dot == std::string::npos) continue;
    const std::string table = Lower((fs::path(tablesDir) / name.substr(0, dot)).string());
    engine::Options options;
    options.key = key;
    options.readOnly = true;
    std::unique_ptr<engine::Table> t;
    // Made before the file is opened, so a table whose archive files cannot be read still appears,
    // with an empty list.
    std::vector<std::string>& entries = (*out)[table];
    // A file that does not open holds nothing a restore could get back.
    if (engine::Table::Open((dir / name).string(), options, &t) != 0) continue;
    const int recno = t->FieldIndex("ARC_RECNO"), state = t->FieldIndex("ARC_STATE");
    // A table without both of these fields is not treated as an archive file.
    if (recno < 0 || state < 0) continue;
    // Offsets count from the start of the record, flag byte included. If ARC_RECNO starts at 41,
    // the table's own fields are the 40 bytes after the flag. This relies on those fields coming
    // before ARC_RECNO, and gives texts that compare directly with TableState's.
    const size_t length = t->fields()[size_t(recno)].offset - 1;
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
      if (t->Go(r) != 0 || t->deleted() || t->FieldText(state) == "R") continue;
      entries.emplace_back(t->record() + 1, length);
    }
    t->Close();
  }
  // Several archive files can add to one table's list, so sorting waits until all of them are
  // read.
  for (auto& [table, entries] : *out) std::sort(entries.begin(), entries.end());
}

}  // namespace

// The target should be new or empty: copy_file throws when a file of that name is already there.
// Other failures throw as well.
void CopyTree(const std::string& from, const std::string& to) {
  // Entry by entry: the Windows C++ library's recursive copy fails on a
  // directory named with a trailing separator.
  fs::create_directories(to);
  const fs::path base = fs::path(from).lexically_normal();
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(base)) {
    const fs::path target = fs::path(to) / e.path().lexically_relative(base);
    // Tested first because is_directory follows links; a link to a directory would otherwise
    // become a real, empty directory in the copy.
    if (e.is_symlink()) fs::copy_symlink(e.path(), target);
    else if (e.is_directory()) fs::create_directories(target);
    else fs::copy_file(e.path(), target);
  }
}

// Owner rights are added entry by entry before the removal, since read-only files or directories
// can make it fail. Errors go to `ec` and are not reported, so a caller that depends on the tree
// being gone must check.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

std::set<std::string> RawRecords(const std::string& dbfPath) { return RawRecordsOf(ReadAll(dbfPath)); }

// A text form of what a scan of the journal finds: its entries in order, then the stretches it
// skipped with offset, length and reason. Journals are compared through this text, so a change to
// its layout must be matched in EntriesOf, which expects the entries array to come first.
std::string JournalView(const std::string& bytes) {
  JournalEntryList entries;
  std::vector<journal::SkippedStretch> skipped;
  journal::ScanJournal(bytes, &entries, &skipped);
  std::string v = "\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    v += (i ? ",{\"kind\":" : "{\"kind\":") + std::to_string(e.kind) + ",\"auxCode\":" + std::to_string(e.auxCode);
    v += ",\"table\":";
    AppendQuoted(&v, e.table());
    v += ",\"recordKey\":";
    AppendQuoted(&v, e.recordKey());
    v += ",\"field\":";
    AppendQuoted(&v, e.field());
    v += ",\"value\":";
    AppendQuoted(&v, e.value());
    v += "}";
  }
  v += "],\"skipped\":[";
  for (size_t i = 0; i < skipped.size(); ++i) {
    const journal::SkippedStretch& k = skipped[i];
    v += (i ? ",{\"offset\":" : "{\"offset\":") + std::to_string(k.offset) + ",\"length\":" + std::to_string(k.length) +
         ",\"reason\":";
    AppendQuoted(&v, journal::ReasonText(k.reason));
    v += "}";
  }
  return v + "]";
}

// Shows the journal as a restore would leave it: the plan's content when it calls for a rewrite,
// otherwise the journal's own bytes. Nothing is written to disk.
std::string RescueView(const std::string& rescueBytes, const std::string& journalBytes) {
  journal::RescueCopy copy;
  if (!journal::ParseRescueCopy(rescueBytes, &copy)) return "<rescue copy unreadable>";
  const journal::RestorePlan plan = journal::PlanRestore(copy, journalBytes);
  return JournalView(plan.action == journal::RestorePlan::kRewrite ? plan.content : journalBytes);
}

// The length in front makes any bytes allowed in the text, colons included: "hello" becomes
// "5:hello".
void EncodeText(const std::string& text, std::string* out) {
  out->append(std::to_string(text.size()));
  out->push_back(':');
  out->append(text);
}

// Takes one text off the front of `in`. On failure both `in` and `text` are left as they were.
bool DecodeText(std::string_view* in, std::string* text) {
  const size_t colon = in->find(':');
  // At most 19 digits are accepted, and the largest such number still fits in 64 bits, so the sum
  // below cannot overflow.
  if (colon == std::string_view::npos || colon == 0 || colon > 19) return false;
  uint64_t n = 0;
  for (char c : in->substr(0, colon)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  // Compared by subtraction so that a huge length cannot wrap. For "5:hello" the colon is at 1 and
  // 7 - 1 - 1 = 5 bytes remain, just enough.
  if (n > in->size() - colon - 1) return false;
  text->assign(in->substr(colon + 1, n));
  in->remove_prefix(colon + 1 + n);
  return true;
}

namespace {

// Numbers travel as texts of decimal digits, so 42 becomes "2:42" and the same decoder handles
// both.
void EncodeNumber(int64_t n, std::string* out) { EncodeText(std::to_string(n), out); }

// std::stoll throws when there are no digits or the value is out of range, and stops quietly at
// the first character that does not belong. Comparing `used` with the size rejects a text such as
// "12x".
bool DecodeNumber(std::string_view* in, int64_t* n) {
  std::string text;
  if (!DecodeText(in, &text) || text.empty()) return false;
  size_t used = 0;
  try {
    *n = std::stoll(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

// The count goes first, then the texts: "a" and "bc" become "1:2", "1:a", "2:bc" without anything
// between them.
template <typename Container>
void EncodeTexts(const Container& texts, std::string* out) {
  EncodeNumber(int64_t(texts.size()), out);
  for (const std::string& t : texts) EncodeText(t, out);
}

// Nothing is reserved from the count, so one that is too large simply fails when the input runs
// out. Texts decoded before a failure have already been passed to `add`.
template <typename Add>
bool DecodeTexts(std::string_view* in, Add add) {
  int64_t n = 0;
  if (!DecodeNumber(in, &n) || n < 0) return false;
  for (int64_t i = 0; i < n; ++i) {
    std::string t;
    if (!DecodeText(in, &t)) return false;
    add(std::move(t));
  }
  return true;
}

}  // namespace

// The fields carry no names or version, so their order here is the format; a field added or moved
// must be changed in Decode at the same place.
void Encode(const InstallState& state, std::string* out) {
  EncodeNumber(int64_t(state.tables.size()), out);
  for (const auto& [path, t] : state.tables) {
    EncodeText(path, out);
    EncodeNumber(t.openCode, out);
    EncodeTexts(t.live, out);
    EncodeTexts(t.all, out);
    EncodeTexts(t.everRecord, out);
    EncodeText(t.indexProblem, out);
    EncodeText(t.readOnlyIndexProblem, out);
    EncodeNumber(t.indexPresent, out);
    EncodeText(t.indexBytes, out);
  }
  EncodeNumber(int64_t(state.journals.size()), out);
  for (const auto& [path, j] : state.journals) {
    EncodeText(path, out);
    EncodeNumber(j.present, out);
    EncodeNumber(j.fromRescue, out);
    EncodeText(j.view, out);
  }
  EncodeNumber(int64_t(state.archive.size()), out);
  for (const auto& [table, entries] : state.archive) {
    EncodeText(table, out);
    EncodeTexts(entries, out);
  }
}

// Consumes one state from the front of `in` and leaves what follows, so other data can come after
// it. On failure `state` may be partly filled and `in` partly consumed; neither should be used
// further.
bool Decode(std::string_view* in, InstallState* state) {
  *state = InstallState();
  int64_t n = 0, flag = 0, code = 0;
  if (!DecodeNumber(in, &n) || n < 0) return false;
  for (int64_t i = 0; i < n; ++i) {
    std::string path;
    TableState t;
    if (!DecodeText(in, &path) || !DecodeNumber(in, &code)) return false;
    t.openCode = int(code);
    if (!DecodeTexts(in, [&](std::string s) { t.live.push_back(std::move(s)); }) ||
        !DecodeTexts(in, [&](std::string s) { t.all.push_back(std::move(s)); }) ||
        !DecodeTexts(in, [&](std::string s) { t.everRecord.insert(std::move(s)); }) ||
        !DecodeText(in, &t.indexProblem) || !DecodeText(in, &t.readOnlyIndexProblem) || !DecodeNumber(in, &flag) ||
        !DecodeText(in, &t.indexBytes))
      return false;
    t.indexPresent = flag != 0;
    state->tables[path] = std::move(t);
  }
  if (!DecodeNumber(in, &n) || n < 0) return false;
  for (int64_t i = 0; i < n; ++i) {
    std::string path;
    JournalState j;
    int64_t present = 0, fromRescue = 0;
    if (!DecodeText(in, &path) || !DecodeNumber(in, &present) || !DecodeNumber(in, &fromRescue) ||
        !DecodeText(in, &j.view))
      return false;
    j.present = present != 0;
    j.fromRescue = fromRescue != 0;
    state->journals[path] = std::move(j);
  }
  if (!DecodeNumber(in, &n) || n < 0) return false;
  for (int64_t i = 0; i < n; ++i) {
    std::string table;
    if (!DecodeText(in, &table)) return false;
    // Creating the list before its texts are read keeps a table with an empty archive list in the
    // decoded state.
    std::vector<std::string>& entries = state->archive[table];
    if (!DecodeTexts(in, [&](std::string s) { entries.push_back(std::move(s)); })) return false;
  }
  return true;
}

// For a single read. The reader and what it remembers end with the call; reading many similar
// trees gains from keeping one InstallReader.
InstallState ReadInstall(const std::string& root, const std::string& scratch, const std::string& key) {
  return InstallReader(scratch, key).Read(root);
}

// Remembered results are looked up by content alone, without the key, which works because a reader
// uses the same `key_` for everything it opens.
InstallState InstallReader::Read(const std::string& root) {
  // Each directory's file names, then what is read of them.
  std::map<fs::path, std::vector<std::string>> dirs;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) dirs[e.path().parent_path()].push_back(e.path().filename().string());
  }
  InstallState st;
  for (const auto& [dir, names] : dirs) {
    if (Lower(dir.filename().string()) == Lower(kArchiveDirectory)) {
      const std::string tablesDir = Relative(root, dir.parent_path());
      // The directory is part of the remembered content because ReadArchive puts it into the table
      // names it returns; the same bytes elsewhere must give other names.
      std::string content = tablesDir;
      std::vector<std::string> sorted = names;
      // Directory iteration has no fixed order. Sorting the names makes equal directories give
      // equal content.
      std::sort(sorted.begin(), sorted.end());
      for (const std::string& name : sorted) {
        content += '/' + name + '/';
        const std::string bytes = ReadAll((dir / name).string());
        AppendPart(&content, &bytes);
      }
      auto known = archives_.find(content);
      if (known == archives_.end()) {
        std::map<std::string, std::vector<std::string>> read;
        ReadArchive(tablesDir, dir, names, key_, &read);
        known = archives_.emplace(std::move(content), std::move(read)).first;
      }
      for (const auto& [table, entries] : known->second) {
        std::vector<std::string>& all = st.archive[table];
        // Another archive directory may already have added to this table, since names are
        // lower-cased, so the list is extended and sorted again instead of being replaced.
        all.insert(all.end(), entries.begin(), entries.end());
        std::sort(all.begin(), all.end());
      }
      continue;
    }
    std::map<std::string, std::string> bytes;
    // Reads a file when it is first asked for and keeps its bytes while this directory is handled;
    // null means the directory has no such file. The returned pointers stay valid as more files
    // are added, because std::map does not move its elements.
    auto bytesOf = [&](const std::string& name) -> const std::string* {
      if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
      auto it = bytes.find(name);
      if (it == bytes.end()) it = bytes.emplace(name, ReadAll((dir / name).string())).first;
      return &it->second;
    };
    for (const std::string& name : names) {
      if (EndsWithNoCase(name, ".dbf")) {
        // `reads_` counts the tables and journals met, `known_` those answered from memory.
        // Archive directories are in neither count.
        ++reads_;
        // The table with its index and any pack leftovers, under the same names.
        const std::string stem = Lower(fs::path(name).stem().string()) + ".";
        std::map<std::string, std::string> files;
        for (const std::string& other : names) {
          // The stem includes its dot: for "Orders.dbf" it is "orders.", which takes in
          // "ORDERS.CDX" but not "orders2.dbf". The table itself matches too, as ReadTable
          // requires.
          if (Lower(other).rfind(stem, 0) == 0) files[other] = *bytesOf(other);
        }
        // The table's own name goes first, since the set of files does not say which of them is to
        // be opened.
        std::string content = name;
        for (const auto& [n, b] : files) {
          content += '/' + n + '/';
          AppendPart(&content, &b);
        }
        auto known = tables_.find(content);
        if (known != tables_.end()) {
          ++known_;
        } else {
          known = tables_.emplace(std::move(content), ReadTable(name, files, scratch_, key_)).first;
        }
        st.tables[Relative(root, dir / name)] = known->second;
      } else if (EndsWithNoCase(name, ".jn1") || EndsWithNoCase(name, ".jn1.rescue")) {
        // Both files lead to one state under the journal's name: "x.jn1.rescue" loses the 7
        // characters of ".rescue". Whichever is met first builds the state, and the other is
        // passed over below. A rescue copy without its journal is still found this way.
        const std::string jn1 = EndsWithNoCase(name, ".jn1") ? name : name.substr(0, name.size() - 7);
        const std::string rel = Relative(root, dir / jn1);
        if (st.journals.count(rel)) continue;
        ++reads_;
        const std::string* journal = bytesOf(jn1);
        const std::string* rescue = bytesOf(jn1 + journal::kRescueSuffix);
        // Unlike a table's, this content holds no file name: the state depends on the two files'
        // bytes alone, so equal journals in different places share one result.
        std::string content;
        AppendPart(&content, journal);
        AppendPart(&content, rescue);
        auto known = journals_.find(content);
        if (known != journals_.end()) {
          ++known_;
        } else {
          known = journals_.emplace(std::move(content), JournalStateOf(journal, rescue)).first;
        }
        st.journals[rel] = known->second;
      }
    }
  }
  fs::remove_all(scratch_);
  return st;
}

namespace {

// Both lists must be sorted, and repeats count: {a, a, b} minus {a} leaves {a, b}.
std::vector<std::string> Minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The table's path in lower case without its extension, so "Data/Orders.dbf" is looked up as
// "data/orders".
std::string ArchiveKey(const std::string& tablePath) {
  const std::string lower = Lower(tablePath);
  return EndsWithNoCase(lower, ".dbf") ? lower.substr(0, lower.size() - 4) : lower;
}

// The archive against what a whole run removes from each table: every
// record is in its table or in the archive, never twice in the table, and
// at most once in the archive; `completed`: exactly the removed ones are.
void CheckArchive(const InstallState& before, const InstallState& after, const InstallState& now, bool completed,
                  std::vector<std::string>* problems) {
  static const std::vector<std::string> none;
  for (const auto& [path, b] : before.tables) {
    auto a = after.tables.find(path);
    auto n = now.tables.find(path);
    // Without a readable table in all three states there is nothing to compare. A table that is
    // gone or does not open is reported by the callers' other checks where they make them.
    if (b.openCode != 0 || a == after.tables.end() || a->second.openCode != 0 || n == now.tables.end() ||
        n->second.openCode != 0)
      continue;
    // With {a, a, b} before and {a, b} after, the run removes one a. An interrupted state with {a,
    // a, b} in the table and {a} in the archive passes: the record has been archived but not yet
    // removed, and neither side holds it too often.
    const std::vector<std::string> removed = Minus(b.all, a->second.all);
    auto found = now.archive.find(ArchiveKey(path));
    const std::vector<std::string>& archived = found == now.archive.end() ? none : found->second;
    std::vector<std::string> kept;
    // Merging keeps repeats and order, so a record counts as lost only if table and archive
    // together hold fewer copies than before.
    std::merge(n->second.all.begin(), n->second.all.end(), archived.begin(), archived.end(), std::back_inserter(kept));
    const std::vector<std::string> lost = Minus(b.all, kept);
    if (!lost.empty())
      problems->push_back(path + ": a record is neither in the table nor in the archive: " + lost[0].substr(0, 40));
    const std::vector<std::string> twice = Minus(n->second.all, b.all);
    if (!twice.empty()) problems->push_back(path + ": holds a record more often than before: " + twice[0].substr(0, 40));
    const std::vector<std::string> extra = Minus(archived, removed);
    if (!extra.empty())
      problems->push_back(path + ": the archive holds a record more often than the run removes it: " +
                          extra[0].substr(0, 40));
    // With nothing extra, the archive is part of the removed records, so a different count can
    // only mean that some are missing.
    if (completed && extra.empty() && archived.size() != removed.size())
      problems->push_back(path + ": the archive holds " + std::to_string(archived.size()) + " of the " +
                          std::to_string(removed.size()) + " records a whole run removes");
  }
}

}  // namespace

// Judges a state left by an interrupted run: `before` is the untouched installation, `after` what
// the completed run leaves, and `journalStates` lists further accepted views by journal path. A
// null `repeatedEntries` demands an exact match of a journal's view; otherwise surplus entries are
// accepted and counted there.
std::vector<std::string> CheckCrashState(const InstallState& before, const InstallState& after,
                                         const InstallState& now,
                                         const std::map<std::string, std::set<std::string>>& journalStates,
                                         uint64_t* repeatedEntries, bool checkArchive) {
  std::vector<std::string> problems;
  for (const auto& [path, b] : before.tables) {
    if (b.openCode != 0) continue;  // a table the engine refuses is not the tune-up's to keep
    auto it = now.tables.find(path);
    if (it == now.tables.end()) {
      problems.push_back(path + ": gone");
      continue;
    }
    const TableState& n = it->second;
    if (n.openCode != 0) {
      problems.push_back(path + ": does not open (" + std::to_string(n.openCode) + ")");
      continue;
    }
    // One foreign record is enough to report, so the loop stops at the first.
    for (const std::string& rec : n.live) {
      if (!b.everRecord.empty() && !b.everRecord.count(rec)) {
        problems.push_back(path + ": holds a record the table never had: " + rec.substr(0, 40));
        break;
      }
    }
    auto a = after.tables.find(path);
    std::string missing;
    // One direction only: the interrupted table may still hold live records the completed run
    // would remove, but it must have all that the run keeps, repeats included.
    if (a != after.tables.end() && a->second.openCode == 0 && !Contains(n.live, a->second.live, &missing)) {
      problems.push_back(path + ": lost a record the completed run keeps: " + missing.substr(0, 40));
    }
    // An index the run has not touched yet is as good as it was before.
    if (!n.indexProblem.empty() && n.indexBytes != b.indexBytes) problems.push_back(path + ": " + n.indexProblem);
    // The bytes may be the old index's, now beside the new table.
    if (!n.readOnlyIndexProblem.empty() && n.readOnlyIndexProblem != b.readOnlyIndexProblem)
      problems.push_back(path + ", read only: " + n.readOnlyIndexProblem);
  }
  for (const auto& [path, b] : before.journals) {
    auto it = now.journals.find(path);
    if (it == now.journals.end() || !it->second.present) {
      problems.push_back(path + ": journal and rescue copy both gone");
      continue;
    }
    const std::string& v = it->second.view;
    auto a = after.journals.find(path);
    auto s = journalStates.find(path);
    bool known = v == b.view || (a != after.journals.end() && v == a->second.view) ||
                 (s != journalStates.end() && s->second.count(v));
    if (!known && repeatedEntries) {
      // Candidates are tried in this order and the first one fully contained is taken. A journal
      // with 5 entries that contains a candidate's 3 adds 2 to the count.
      std::vector<std::string> candidates = {b.view};
      if (a != after.journals.end()) candidates.push_back(a->second.view);
      if (s != journalStates.end()) candidates.insert(candidates.end(), s->second.begin(), s->second.end());
      const std::vector<std::string> have = EntriesOf(v);
      for (const std::string& c : candidates) {
        std::vector<std::string> want = EntriesOf(c);
        std::string missing;
        // A candidate without entries is passed over: it would be contained in any journal and
        // would hide a real loss.
        if (!want.empty() && Contains(have, want, &missing)) {
          known = true;
          *repeatedEntries += have.size() - want.size();
          break;
        }
      }
    }
    if (!known && repeatedEntries) {
      // Say what is missing against the old content and the completed one.
      const std::vector<std::string> have = EntriesOf(v);
      std::string detail;
      std::string missing;
      if (!Contains(have, EntriesOf(b.view), &missing)) detail += "; lacks an entry of before: " + missing.substr(0, 300);
      if (a != after.journals.end() && !Contains(have, EntriesOf(a->second.view), &missing))
        detail += "; lacks an entry of the completed run: " + missing.substr(0, 300);
      detail += "; " + std::to_string(have.size()) + " entries, before " + std::to_string(EntriesOf(b.view).size()) +
                ", completed " + std::to_string(a != after.journals.end() ? EntriesOf(a->second.view).size() : 0);
      problems.push_back(path + (it->second.fromRescue ? " (rescue copy)" : "") + ": holds no whole state" + detail);
      continue;
    }
    if (!known) {
      problems.push_back(path + (it->second.fromRescue ? " (rescue copy)" : "") +
                         ": holds neither its old content nor a whole rewrite: " + v.substr(0, 120));
    }
  }
  // Not `completed`: an interrupted run may not have archived everything yet, so missing archive
  // records count only if the table lacks them too.
  if (checkArchive) CheckArchive(before, after, now, false, &problems);
  return problems;
}

// The finished state serves both as the run's result and as the state under test, and the archive
// must then hold exactly the removed records.
std::vector<std::string> CheckWholeRunArchive(const InstallState& before, const InstallState& after) {
  std::vector<std::string> problems;
  CheckArchive(before, after, after, true, &problems);
  return problems;
}

// Stricter than CheckCrashState: `now` must match what a whole run leaves, apart from surplus
// journal entries, which are added to `extraEntries` if it is given.
std::vector<std::string> CheckCompleted(const InstallState& expected, const InstallState& now,
                                        uint64_t* extraEntries) {
  std::vector<std::string> problems;
  // The archive holds what a whole run's holds: each removed record once.
  std::set<std::string> archived;
  // Table names from both sides are collected, so an archive that exists on one side only is
  // noticed as well.
  for (const auto& [table, entries] : expected.archive) archived.insert(table);
  for (const auto& [table, entries] : now.archive) archived.insert(table);
  for (const std::string& table : archived) {
    auto e = expected.archive.find(table);
    auto n = now.archive.find(table);
    const size_t want = e == expected.archive.end() ? 0 : e->second.size();
    const size_t have = n == now.archive.end() ? 0 : n->second.size();
    // The lists are compared only when the counts are equal and not zero, which ensures that both
    // iterators point to an entry. A missing entry and an empty list count as the same.
    if (want != have || (want && e->second != n->second))
      problems.push_back(table + ": the archive holds " + std::to_string(have) + " records, a whole run's " +
                         std::to_string(want) + (want == have ? " (contents differ)" : ""));
  }
  for (const auto& [path, e] : expected.tables) {
    auto it = now.tables.find(path);
    if (it == now.tables.end()) {
      problems.push_back(path + ": gone");
      continue;
    }
    const TableState& n = it->second;
    // Compared with the expected code, not with zero: a table that a whole run also leaves
    // unopenable is no problem here.
    if (n.openCode != e.openCode) {
      problems.push_back(path + ": opens with " + std::to_string(n.openCode) + ", a whole run leaves " +
                         std::to_string(e.openCode));
      continue;
    }
    // Live records must match exactly in both directions. Deleted ones still in the file are not
    // compared.
    if (n.live != e.live) {
      problems.push_back(path + ": " + std::to_string(n.live.size()) + " live records, a whole run leaves " +
                         std::to_string(e.live.size()) + (n.live.size() == e.live.size() ? " (contents differ)" : ""));
    }
    if (n.indexPresent != e.indexPresent) {
      problems.push_back(path + std::string(n.indexPresent ? ": has an index" : ": has no index") +
                         " where a whole run leaves " + (e.indexPresent ? "one" : "none"));
    }
    if (!n.indexProblem.empty()) problems.push_back(path + ": " + n.indexProblem);
    if (!n.readOnlyIndexProblem.empty()) problems.push_back(path + ", read only: " + n.readOnlyIndexProblem);
  }
  for (const auto& [path, e] : expected.journals) {
    auto it = now.journals.find(path);
    // A rescue copy still in place means the restore has not been finished, so this is a problem
    // even if its view would match.
    if (it == now.journals.end() || it->second.fromRescue) {
      problems.push_back(path + (it == now.journals.end() ? ": gone" : ": rescue copy still pending"));
      continue;
    }
    // The same view needs no further look; otherwise only entries are compared, so a different
    // order or different skipped stretches are accepted.
    if (it->second.view == e.view) continue;
    // Every entry a whole run keeps must be there; entries the journal holds
    // twice lose nothing and are counted apart.
    std::vector<std::string> want = EntriesOf(e.view), have = EntriesOf(it->second.view);
    std::string missing;
    if (!Contains(have, want, &missing)) {
      problems.push_back(path + ": lost an entry a whole run keeps: " + missing.substr(0, 160));
    } else if (extraEntries) {
      *extraEntries += have.size() - want.size();
    }
  }
  return problems;
}

}  // namespace reltest
