/*
 * Reads the tables and journals of an installation into an in-memory InstallState and compares
 * such states after a run that crashed or completed. ReadInstall walks the tree and hands each
 * table to ReadTable, which opens a scratch copy through the engine, and each journal to
 * ReadJournal, which keeps the host program's dump as text. The two Check functions touch no
 * files: they compare states read earlier and return one line of text per problem. Records and
 * journal entries are kept sorted, because the comparisons rest on sorted set differences. The
 * scratch path is joined to file names by plain concatenation, so it must end in '/'.
 */
#include "install_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/index.h"
#include "engine/table.h"
#include "host_run.h"
#include "journal/journal_rescue_format.h"

namespace fs = std::filesystem;

namespace reltest {
namespace {

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 is
  // where char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the suffix.
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == Lower(suffix);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; callers that
// must tell the two apart test for existence themselves.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Relative(const std::string& root, const fs::path& p) { return fs::relative(p, root).string(); }

// Every index entry of every tag, walked in order.
int WalkAll(engine::Index* index, const std::vector<engine::TagDef>& tags,
            std::vector<std::vector<std::pair<uint32_t, std::string>>>* out) {
  out->clear();
  for (const engine::TagDef& t : tags) {
    // A list is added for a tag before it is walked, so (*out)[i] belongs to tags[i] and a tag
    // without keys still has its empty list.
    out->emplace_back();
    auto& v = out->back();
    int rc = index->Walk(t.name, [&](uint32_t rec, const std::string& key) { v.emplace_back(rec, key); });
    if (rc != 0) return rc;
  }
  return 0;
}

// The production index compared with one built afresh from its own tags.
std::string CheckIndex(engine::Table* table, const std::string& scratch, std::vector<std::string>* tagNames) {
  std::unique_ptr<engine::Index> index;
  int rc = engine::Index::Open(table, "", &index);
  if (rc != 0) return "index present but does not open (" + std::to_string(rc) + ")";
  std::vector<engine::TagDef> defs = index->Definitions();
  for (const engine::TagDef& d : defs) tagNames->push_back(d.name);
  std::vector<std::vector<std::pair<uint32_t, std::string>>> have, want;
  rc = WalkAll(index.get(), defs, &have);
  if (rc != 0) return "a tag does not walk (" + std::to_string(rc) + ")";
  // A unique tag holds the first record of each key.
  for (engine::TagDef& d : defs) d.refuseRepeats = false;
  std::string fresh = scratch + "fresh-check.cdx";
  rc = engine::Index::BuildFile(table, fresh, defs);
  if (rc != 0) return "its tags do not build afresh (" + std::to_string(rc) + ")";
  std::unique_ptr<engine::Index> rebuilt;
  rc = engine::Index::Open(table, fresh, &rebuilt);
  if (rc != 0) return "fresh build does not open (" + std::to_string(rc) + ")";
  rc = WalkAll(rebuilt.get(), defs, &want);
  // Both indexes are closed and the fresh file removed before rc is looked at, so a failed walk
  // does not leave the file behind.
  rebuilt->Close();
  index->Close();
  fs::remove(fresh);
  if (rc != 0) return "fresh build does not walk (" + std::to_string(rc) + ")";
  for (size_t i = 0; i < defs.size(); ++i) {
    // Pairs of record number and key are compared in walk order, so two equal keys whose records
    // are swapped count as a difference too. With 11 entries against 12 the message gives both
    // counts; with 12 against 12 it adds that order or keys differ.
    if (have[i] != want[i]) {
      return "tag " + defs[i].name + " holds " + std::to_string(have[i].size()) + " keys, a fresh build " +
             std::to_string(want[i].size()) + (have[i].size() == want[i].size() ? " (order or keys differ)" : "");
    }
  }
  return "";
}

TableState ReadTable(const fs::path& dbf, const std::string& scratch, const std::string& key) {
  TableState st;
  // The table with its index and any pack leftovers, under the same names.
  fs::remove_all(scratch);
  // Starts from an empty directory, since files left from the table read before could otherwise be
  // taken for this one's index or leftovers.
  fs::create_directories(scratch);
  std::string stem = Lower(dbf.stem().string());
  for (const auto& e : fs::directory_iterator(dbf.parent_path())) {
    std::string name = e.path().filename().string();
    // Compared in lower case, so EFMAIN.DBF also brings efmain.cdx. The dot after the stem keeps
    // EFMAIN2.DBF out.
    if (e.is_regular_file() && Lower(name).rfind(stem + ".", 0) == 0) {
      fs::copy_file(e.path(), scratch + name, fs::copy_options::overwrite_existing);
    }
  }
  engine::Options options;
  options.key = key;
  std::unique_ptr<engine::Table> table;
  st.openCode = engine::Table::Open(scratch + dbf.filename().string(), options, &table);
  if (st.openCode != 0) return st;
  // Record numbers start at 1, so the last one equals recordCount().
  for (uint32_t i = 1; i <= table->recordCount(); ++i) {
    int rc = table->Go(i);
    if (rc != 0) {
      st.openCode = rc;
      return st;
    }
    // The first byte of a record is its deletion flag. Dropping it gives the same form as
    // RawRecords, which lets CheckCrashState look these records up in everRecord.
    if (!table->deleted()) st.live.emplace_back(table->record() + 1, table->recordLength() - 1);
  }
  // Sorting makes the list independent of record positions, which a pack changes, and is what
  // Contains needs. Equal records stay in the list as often as they occur.
  std::sort(st.live.begin(), st.live.end());
  if (table->hasProductionIndex() && fs::exists(table->ProductionIndexPath())) {
    st.indexPresent = true;
    st.indexBytes = ReadAll(table->ProductionIndexPath());
    std::vector<std::string> tags;
    st.indexProblem = CheckIndex(table.get(), scratch, &tags);
  }
  table->Close();
  return st;
}

std::string DumpView(const std::string& file) {
  HostResult r = RunHost({"journal", "dump", "--json", file});
  // A failed dump becomes a view text of its own instead of an exception, so it shows up when
  // views are compared and quoted in a problem.
  if (!r.exited || r.code != 0) return "<dump failed: " + r.Describe() + ">";
  size_t from = r.out.find("\"entries\":");
  // Cutting from the entries up to rescuePending leaves out the parts of the dump that may differ
  // between equal journals. The search for the end runs backwards, so the last occurrence is the
  // one that counts.
  size_t to = r.out.rfind(",\"rescuePending\"");
  if (from == std::string::npos) return r.out;
  return r.out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A pending rescue copy: the journal as its next load leaves it.
std::string RescueView(const std::string& rescue, const std::string& jn1, const std::string& scratch) {
  journal::RescueCopy copy;
  if (!journal::ParseRescueCopy(ReadAll(rescue), &copy)) return "<rescue copy unreadable>";
  // The journal may be gone while its rescue copy is there; the plan is then made against empty
  // content.
  const std::string now = fs::exists(jn1) ? ReadAll(jn1) : std::string();
  const journal::RestorePlan plan = journal::PlanRestore(copy, now);
  fs::create_directories(scratch);
  std::string content = scratch + "rescued.jn1";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the host program is started on it.
  std::ofstream(content, std::ios::binary) << (plan.action == journal::RestorePlan::kRewrite ? plan.content : now);
  std::string view = DumpView(content);
  fs::remove(content);
  return view;
}

JournalState ReadJournal(const fs::path& jn1, const std::string& scratch) {
  JournalState st;
  std::string rescue = jn1.string() + ".rescue";
  st.fromRescue = fs::exists(rescue);
  // A rescue copy alone counts as present, because the journal can still be restored from it.
  st.present = st.fromRescue || fs::exists(jn1);
  if (!st.present) return st;
  st.view = st.fromRescue ? RescueView(rescue, jn1.string(), scratch) : DumpView(jn1.string());
  return st;
}

bool Contains(const std::vector<std::string>& sortedHay, const std::vector<std::string>& sortedNeedles,
              std::string* missing) {
  std::vector<std::string> diff;
  // Counts repeats: needles {a, a, b} in hay {a, b} leave {a}, so the second a is missing. Both
  // lists must be sorted, and *missing is written only when the result is false.
  std::set_difference(sortedNeedles.begin(), sortedNeedles.end(), sortedHay.begin(), sortedHay.end(),
                      std::back_inserter(diff));
  if (!diff.empty()) *missing = diff[0];
  return diff.empty();
}

// The entry objects of a view's "entries" array, as text, sorted.
std::vector<std::string> EntriesOf(const std::string& view) {
  std::vector<std::string> out;
  size_t i = view.find('[');
  if (i == std::string::npos) return out;
  int depth = 0;
  bool inString = false;
  size_t start = 0;
  for (++i; i < view.size(); ++i) {
    char c = view[i];
    if (inString) {
      // Skips the escaped character, so a \" inside a value does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' && depth++ == 0) start = i;
    else if (c == '}' && --depth == 0) out.push_back(view.substr(start, i - start + 1));
    else if (c == ']' && depth == 0) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void CopyTree(const std::string& from, const std::string& to) {
  // An existing file at the target makes fs::copy throw, so the target tree has to be removed
  // first.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Rights are added before the iterator moves on, since that step is what enters a directory,
    // and one without read permission could not be listed or emptied. Errors go to ec, so a
    // missing path is no failure.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

std::set<std::string> RawRecords(const std::string& dbfPath) {
  std::set<std::string> out;
  std::string bytes = ReadAll(dbfPath);
  if (bytes.size() < 32) return out;
  // Little-endian: bytes 0x41 0x01 give 0x41 + 0x100 = 321. The casts keep a byte above 127 from
  // being sign-extended.
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  size_t headerLength = u16(8), recordLength = u16(10);
  // A length of 0 would keep the loop below from advancing, and a length of 1 leaves no data after
  // the deletion flag.
  if (recordLength < 2) return out;
  // The slots come from the file's size, not from the header's record count, and deleted records
  // are included. With a header of 321, records of 50 and 422 bytes, slots at 321 and 371 are
  // read; the one at 421 would end at 471 and is left out.
  for (size_t at = headerLength; at + recordLength <= bytes.size(); at += recordLength) {
    out.insert(bytes.substr(at + 1, recordLength - 1));
  }
  return out;
}

// The scratch directory must lie outside root, because table copies are made there while the walk
// is under way. It is cleared for each table and removed at the end.
InstallState ReadInstall(const std::string& root, const std::string& scratch, const std::string& key) {
  InstallState st;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (EndsWithNoCase(name, ".dbf")) {
      TableState t = ReadTable(e.path(), scratch, key);
      // The scan takes the installed file's bytes as they are, which can match the engine's
      // records only when they are not encrypted. With a key the set stays empty, and
      // CheckCrashState then skips its test for foreign records.
      if (key.empty()) t.everRecord = RawRecords(e.path().string());
      st.tables[Relative(root, e.path())] = std::move(t);
    } else if (EndsWithNoCase(name, ".jn1")) {
      st.journals[Relative(root, e.path())] = ReadJournal(e.path(), scratch);
    } else if (EndsWithNoCase(name, ".jn1.rescue")) {
      // Drops the 7 characters of ".rescue", so CY/j.jn1.rescue is filed under CY/j.jn1.
      fs::path journal = e.path().string().substr(0, e.path().string().size() - 7);
      std::string rel = Relative(root, journal);
      // The walk may meet the journal or its copy first. Whichever comes first, ReadJournal
      // considers both, so the journal is not dumped twice.
      if (!st.journals.count(rel)) st.journals[rel] = ReadJournal(journal, scratch);
    }
  }
  fs::remove_all(scratch);
  return st;
}

std::vector<std::string> CheckCrashState(const InstallState& before, const InstallState& after,
                                         const InstallState& now,
                                         const std::map<std::string, std::set<std::string>>& journalStates,
                                         uint64_t* repeatedEntries) {
  std::vector<std::string> problems;
  // Only paths known before the run are checked; a table or journal that is new in the present
  // state is not reported.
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
    for (const std::string& rec : n.live) {
      // Tested against all records the old file held, deleted ones included, not just its live
      // ones.
      if (!b.everRecord.empty() && !b.everRecord.count(rec)) {
        problems.push_back(path + ": holds a record the table never had: " + rec.substr(0, 40));
        break;
      }
    }
    auto a = after.tables.find(path);
    std::string missing;
    // Only losses count here, since a stopped run may not have deleted its duplicates yet. If the
    // completed run keeps {a, b}, then {a, a, b} passes and {a, a} is reported for lacking b.
    if (a != after.tables.end() && a->second.openCode == 0 && !Contains(n.live, a->second.live, &missing)) {
      problems.push_back(path + ": lost a record the completed run keeps: " + missing.substr(0, 40));
    }
    // An index the run has not touched yet is as good as it was before.
    if (!n.indexProblem.empty() && n.indexBytes != b.indexBytes) problems.push_back(path + ": " + n.indexProblem);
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
    // The view must equal the old one, the completed one or one listed for this journal. Without
    // repeatedEntries this exact match is the only way to pass.
    bool known = v == b.view || (a != after.journals.end() && v == a->second.view) ||
                 (s != journalStates.end() && s->second.count(v));
    if (!known && repeatedEntries) {
      std::vector<std::string> candidates = {b.view};
      if (a != after.journals.end()) candidates.push_back(a->second.view);
      if (s != journalStates.end()) candidates.insert(candidates.end(), s->second.begin(), s->second.end());
      const std::vector<std::string> have = EntriesOf(v);
      for (const std::string& c : candidates) {
        std::vector<std::string> want = EntriesOf(c);
        std::string missing;
        // An empty candidate is skipped because any content contains it, so even a journal that
        // lost everything would pass. Of the others the first that fits is taken: 7 entries held
        // against 5 wanted add 2 to the count.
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
    // Reached with an unknown view only when repeatedEntries is null, as the block above ends with
    // continue.
    if (!known) {
      problems.push_back(path + (it->second.fromRescue ? " (rescue copy)" : "") +
                         ": holds neither its old content nor a whole rewrite: " + v.substr(0, 120));
    }
  }
  return problems;
}

std::vector<std::string> CheckCompleted(const InstallState& expected, const InstallState& now,
                                        uint64_t* extraEntries) {
  std::vector<std::string> problems;
  for (const auto& [path, e] : expected.tables) {
    auto it = now.tables.find(path);
    if (it == now.tables.end()) {
      problems.push_back(path + ": gone");
      continue;
    }
    const TableState& n = it->second;
    // The codes need only be equal, so a table the engine refuses in the same way after a whole
    // run is accepted.
    if (n.openCode != e.openCode) {
      problems.push_back(path + ": opens with " + std::to_string(n.openCode) + ", a whole run leaves " +
                         std::to_string(e.openCode));
      continue;
    }
    if (n.live != e.live) {
      problems.push_back(path + ": " + std::to_string(n.live.size()) + " live records, a whole run leaves " +
                         std::to_string(e.live.size()) + (n.live.size() == e.live.size() ? " (contents differ)" : ""));
    }
    if (n.indexPresent != e.indexPresent) {
      problems.push_back(path + std::string(n.indexPresent ? ": has an index" : ": has no index") +
                         " where a whole run leaves " + (e.indexPresent ? "one" : "none"));
    }
    if (!n.indexProblem.empty()) problems.push_back(path + ": " + n.indexProblem);
  }
  for (const auto& [path, e] : expected.journals) {
    auto it = now.journals.find(path);
    // Stricter than after a crash: a completed run must have left the journal itself, with no
    // rescue copy waiting.
    if (it == now.journals.end() || it->second.fromRescue) {
      problems.push_back(path + (it == now.journals.end() ? ": gone" : ": rescue copy still pending"));
      continue;
    }
    if (it->second.view == e.view) continue;
    // Every entry a whole run keeps must be there; entries the journal holds
    // twice lose nothing and are counted apart.
    std::vector<std::string> want = EntriesOf(e.view), have = EntriesOf(it->second.view);
    std::string missing;
    // Once Contains has held, the journal has at least as many entries as wanted, so the unsigned
    // subtraction below cannot wrap. With extraEntries null, surplus entries pass uncounted.
    if (!Contains(have, want, &missing)) {
      problems.push_back(path + ": lost an entry a whole run keeps: " + missing.substr(0, 160));
    } else if (extraEntries) {
      *extraEntries += have.size() - want.size();
    }
  }
  return problems;
}

}  // namespace reltest
