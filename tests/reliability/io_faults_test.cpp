// A failing disk under the tune-up's writers: for every file call of a pack,
// an index build, a table's whole treatment, a journal rewrite, a log
// append and the temp-file clean-up, the n-th call of one kind fails with
// no space, an I/O error or permission denied. Every such failure must be
// reported (the engine's code, the file exception) and leave the data whole:
// the table's live records all there byte for byte, its index absent or
// complete and correct, every journal entry in the journal or its rescue
// copy, the log never shorter than before. A pack and an index build are
// also killed at every call that changes the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_harness.h"
#include "engine/xbase.h"
#include "fault_env.h"
#include "power_loss_env.h"
#include "install_state.h"
#include "killed_child.h"
#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
#include "platform/framework/app.h"
#include "platform/framework/exceptions.h"
#include "platform/framework/message_box.h"
#include "platform/framework/text_file.h"
#include "reporting/tuneup_log.h"
#include "res/strings.h"
#include "tasks/reindex_task.h"
#include "test_support.h"
#include "tools/sample/sample_tables.h"

namespace fs = std::filesystem;
using cvtest::FailNth;
using cvtest::FileOp;
using cvtest::FileOpMask;
using cvtest::Mask;
using platform::Status;
using namespace reltest;

namespace {

struct FaultKind {
  const char* name;
  FileOpMask ops;
  bool persistent = false;  // the n-th call and every later one of the kind fail
};

const std::vector<FaultKind> kKinds = {
    {"open", Mask(FileOp::kOpen)},
    {"write", Mask(FileOp::kWrite)},
    {"sync", Mask(FileOp::kSync)},
    {"directory sync", Mask(FileOp::kSyncDir)},
    {"truncate", Mask(FileOp::kTruncate)},
    {"rename", Mask(FileOp::kRename)},
    {"remove", Mask(FileOp::kRemove)},
};

// The tables' writers also meet a rename that keeps failing however often
// it is tried (a file another user owns in a sticky folder): after a pack's
// commit, its index's rename is the one that matters.
std::vector<FaultKind> TableKinds() {
  std::vector<FaultKind> kinds = kKinds;
  kinds.push_back({"rename (and every one after it)", Mask(FileOp::kRename), true});
  return kinds;
}

struct FaultStatus {
  const char* name;
  Status (*make)(const std::string&);
  platform::FileException::Cause cause;  // what the file exception says
};

const FaultStatus kStatuses[] = {
    {"no space", cvtest::NoSpaceError, platform::FileException::kDiskFull},
    {"I/O error", cvtest::IoError, platform::FileException::kHardIO},
    {"permission denied", cvtest::PermissionDenied, platform::FileException::kAccessDenied},
};

// The engine's codes for a file call that failed (docs/engine.md).
bool IsFileCode(int code) {
  static const std::set<int> kCodes = {-10, -20, -30, -60, -61, -70, -80, -90, -120, -130};
  return kCodes.count(code) != 0;
}

std::string Where(const FaultKind& k, const FaultStatus& s, uint64_t n) {
  return std::string(k.name) + " call " + std::to_string(n) + " failing with " + s.name;
}

// The kind the sweep is failing now, and its failing call's number.
const FaultKind* gKind = nullptr;
uint64_t gNth = 0;

// Every fault of every kind and status, n = 1, 2, ... until the operation
// makes fewer calls of that kind. `reset` puts the files back; `op` runs
// the operation under the fault and returns its problems (empty: reported
// as documented); `cut`, when given, then cuts the power (what no sync made
// durable goes back) and returns what that lost of work reported done;
// `check` reads the data afterwards, with no fault armed.
// Returns the number of faults injected.
using PowerCut = std::function<std::string(cvtest::PowerLossEnv&)>;
uint64_t Sweep(const std::function<void()>& reset, const std::function<std::string(const FaultStatus&, cvtest::FaultEnv&)>& op,
               const std::function<std::string()>& check, const char* figure, const PowerCut& cut = nullptr,
               const std::vector<FaultKind>& kinds = kKinds) {
  uint64_t injected = 0;
  for (const FaultKind& kind : kinds) {
    gKind = &kind;
    for (const FaultStatus& status : kStatuses) {
      for (uint64_t n = 1;; ++n) {
        gNth = n;
        reset();
        cvtest::PowerLossEnv power(platform::SystemEnv());
        cvtest::FaultEnv env(&power);
        platform::SetDefaultEnv(&env);
        env.Arm(FailNth(kind.ops, n, status.make("injected"), kind.persistent));
        std::string reported = op(status, env);
        const bool fired = env.Fired();
        env.Disarm();
        platform::SetDefaultEnv(nullptr);
        if (!fired) break;
        ++injected;
        EXPECT_EQ(reported, "") << Where(kind, status, n);
        std::string lost = cut ? cut(power) : "";
        EXPECT_EQ(lost, "") << Where(kind, status, n) << ", then a power cut";
        std::string damage = check();
        EXPECT_EQ(damage, "") << Where(kind, status, n);
        if (!reported.empty() || !lost.empty() || !damage.empty()) return injected;
        EXPECT_LT(n, 5000u) << "runaway sweep of " << kind.name;
        if (n >= 5000) break;
      }
    }
  }
  RecordFigure(figure, injected);
  return injected;
}

// --- tables ---------------------------------------------------------------

// The engine's answer to a call that met a fault: a documented file code,
// or 0 only when the fault came after the work was committed and the table
// and index hold the new content.
// One kind of failure the engine does not report: a pack or build removes
// stale leftovers of an earlier one without looking at the result (a
// leftover that stays is removed by the next open). A rename that failed
// once and was tried again (a pack's index after its commit) is not a
// failure either. Any other fault must be reported.
std::string EngineReported(int code, bool succeeded, const cvtest::FaultEnv& faults) {
  const FileOpMask unchecked = Mask(FileOp::kRemove);
  if (succeeded) {
    const bool retried = gKind->ops == Mask(FileOp::kRename) && !gKind->persistent && faults.Calls(gKind->ops) > gNth;
    if (faults.Fired() && !(gKind->ops & unchecked) && !retried)
      return std::string("a failing ") + gKind->name + " reported as success";
    return "";
  }
  if (IsFileCode(code)) return "";
  return "failed with undocumented code " + std::to_string(code);
}

// A client table of the catalogue with repeated keys and deleted records,
// and its production index.
class TableFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_ = &sample::CatalogueSchemas().front();
    for (const sample::Column& c : schema_->columns) {
      if (c.type == 'C') {
        keyField_ = c.name;
        break;
      }
    }
    ASSERT_FALSE(keyField_.empty());
    table_ = schema_->name + ".DBF";
    fs::create_directories(pristine_);
    sample::TableOptions options;
    options.records = 12;
    ASSERT_EQ(sample::WriteSampleTable(pristine_ + table_, *schema_, options), 0);
    // The production index the table arrives with.
    ENGINE4 c{};
    ASSERT_EQ(code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0), 0);
    TABLE4* t = d4open(&c, (pristine_ + table_).c_str());
    ASSERT_NE(t, nullptr);
    TAG4DESC tags[] = {{"KEY_T", keyField_.c_str(), "", 0, 0}, {"LIVE_T", keyField_.c_str(), ".NOT. DELETED()", 0, 1}, {}};
    ASSERT_NE(i4create(t, nullptr, tags), nullptr);
    ASSERT_EQ(c.errorCode, 0);
    d4close(t);
    code4initUndo(&c);
    before_ = ReadInstall(pristine_, scratch_, "");
    ASSERT_EQ(before_.tables.size(), 1u);
    ASSERT_FALSE(before_.tables.begin()->second.live.empty());
    ASSERT_TRUE(before_.tables.begin()->second.indexPresent);
  }

  void Reset() {
    RemoveTree(work_);
    CopyTree(pristine_, work_);
  }

  // Runs op on an engine context brought up with the run's settings.
  int WithContext(const std::function<int(ENGINE4*)>& op) {
    ENGINE4 c{};
    if (code4initLow(&c, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0) != 0) return -930;
    c.maintenanceExclusive = 1;
    c.maintenanceDurable = 1;
    int rc = op(&c);
    code4close(&c);
    code4initUndo(&c);
    return rc;
  }

  // Sweeps every fault over one engine call on the opened table: what the
  // engine reports, and the table intact afterwards.
  uint64_t SweepTableCall(const std::function<bool(ENGINE4*, TABLE4*)>& call, const char* figure,
                          bool autoOpen = true) {
    cvtest::FakeClock clock;  // a pack's retried index rename
    return Sweep(
        [&] { Reset(); },
        [&](const FaultStatus&, cvtest::FaultEnv& faults) {
          int code = 0;
          bool ok = false;
          WithContext([&](ENGINE4* c) {
            c->autoOpen = autoOpen ? 1 : 0;
            TABLE4* t = d4open(c, (work_ + table_).c_str());
            if (t) {
              ok = call(c, t) && c->errorCode == 0;
              if (d4close(t) != 0) ok = false;
            }
            code = c->errorCode;
            return 0;
          });
          succeeded_ = ok;
          return EngineReported(code, ok, faults);
        },
        [&] { return Intact(); }, figure, [&](cvtest::PowerLossEnv& power) { return CutPower(power); },
        TableKinds());
  }

  // A power cut after the call: what it reported done stays (the table and
  // its index as the call left them); after a failure, Intact() then holds
  // the state the cut leaves to the old or the new content whole.
  std::string CutPower(cvtest::PowerLossEnv& power) {
    if (!succeeded_) {
      power.DropUnsyncedData();
      return "";
    }
    InstallState done = ReadInstall(work_, scratch_, "");
    power.DropUnsyncedData();
    InstallState cut = ReadInstall(work_, scratch_, "");
    if (done.tables.size() != cut.tables.size()) return "a table reported done is gone";
    for (const auto& [path, t] : done.tables) {
      const TableState& c = cut.tables[path];
      if (c.live != t.live) return path + ": records reported written are lost";
      if (c.indexPresent != t.indexPresent || c.indexBytes != t.indexBytes) return path + ": the index reported written is lost";
    }
    return "";
  }

  // Every live record of before present (minus those in `mayGo`, the
  // duplicates a completed treatment deletes), no other, and the index
  // absent or complete and correct.
  std::string Intact(const std::vector<std::string>& mayGo = {}) {
    InstallState now = ReadInstall(work_, scratch_, "");
    if (now.tables.size() != 1) return "the table is gone";
    const TableState& t = now.tables.begin()->second;
    if (t.openCode != 0) return "the table does not open: " + std::to_string(t.openCode);
    const std::vector<std::string>& old = before_.tables.begin()->second.live;
    std::vector<std::string> missing, extra;
    std::set_difference(old.begin(), old.end(), t.live.begin(), t.live.end(), std::back_inserter(missing));
    std::set_difference(t.live.begin(), t.live.end(), old.begin(), old.end(), std::back_inserter(extra));
    std::vector<std::string> unexplained;
    std::set_difference(missing.begin(), missing.end(), mayGo.begin(), mayGo.end(), std::back_inserter(unexplained));
    if (!unexplained.empty()) return std::to_string(unexplained.size()) + " live records lost";
    if (!extra.empty()) return std::to_string(extra.size()) + " records that were not live before";
    if (!t.indexProblem.empty()) return "index: " + t.indexProblem;
    if (!t.readOnlyIndexProblem.empty()) return "index as a read-only open reads it: " + t.readOnlyIndexProblem;
    return "";
  }

  const sample::TableSchema* schema_ = nullptr;
  std::string keyField_, table_;
  cvtest::TempDir root_;
  std::string pristine_ = root_ / "pristine/", work_ = root_ / "work/", scratch_ = root_ / "scratch/";
  InstallState before_;
  bool succeeded_ = false;  // the last call under a fault reported success
};

TEST_F(TableFaults, PackUnderEveryFault) {
  uint64_t n = SweepTableCall([](ENGINE4*, TABLE4* t) { return d4pack(t) == 0; }, "io-faults-pack");
  EXPECT_GT(n, 10u);
}

TEST_F(TableFaults, ProductionIndexBuildUnderEveryFault) {
  uint64_t n = SweepTableCall(
      [&](ENGINE4*, TABLE4* t) {
        TAG4DESC tags[] = {{"NEW_T", keyField_.c_str(), "", 0, 0}, {}};
        return i4create(t, nullptr, tags) != nullptr;
      },
      "io-faults-index-build", /*autoOpen=*/false);
  EXPECT_GT(n, 10u);
}

TEST_F(TableFaults, WholeTreatmentOfATableUnderEveryFault) {
  // What the treatment leaves when nothing fails: the duplicates it deletes.
  std::vector<std::string> deletedByTreatment;
  {
    Reset();
    cvtest::FakeClock clock;
    int32_t rc = WithContext([&](ENGINE4* c) {
      c->errDefaultUnique = 20;
      zDllReIndexClientra task;
      task.BindEngineContext(c);
      int32_t r = task.MaintainTable(work_ + table_);
      task.RestoreEngineContext();
      return int(r);
    });
    ASSERT_EQ(rc, 0);
    InstallState done = ReadInstall(work_, scratch_, "");
    const std::vector<std::string>& old = before_.tables.begin()->second.live;
    const std::vector<std::string>& now = done.tables.begin()->second.live;
    std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(deletedByTreatment));
    ASSERT_FALSE(deletedByTreatment.empty()) << "the sample table has no duplicates to delete";
  }
  cvtest::FakeClock clock;  // the treatment's retry waits
  uint64_t n = Sweep(
      [&] { Reset(); },
      [&](const FaultStatus&, cvtest::FaultEnv&) {
        int32_t rc = WithContext([&](ENGINE4* c) {
          c->errDefaultUnique = 20;
          zDllReIndexClientra task;
          task.BindEngineContext(c);
          int32_t r = task.MaintainTable(work_ + table_);
          task.RestoreEngineContext();
          return int(r);
        });
        // A failed treatment reports the engine's code, or the catalogue's
        // code for an index that could not be built; 0 only for a fault the
        // treatment did not need to see (the check below holds it to that).
        succeeded_ = rc == 0;
        if (rc == 0 || rc == -310 || IsFileCode(rc)) return std::string();
        return "treatment returned " + std::to_string(rc);
      },
      [&] { return Intact(deletedByTreatment); }, "io-faults-maintain-table",
      [&](cvtest::PowerLossEnv& power) { return CutPower(power); }, TableKinds());
  EXPECT_GT(n, 10u);
}

// --- tables killed ----------------------------------------------------------

// Every stride-th point of each way of dying, each way from another first
// point (a stride of at most four meets every point one way or another).
// Every killed run under wine is a process of its own, up to a second to
// start beside other tests, so the Windows pass takes every fourth (each
// point in one of the four ways); elsewhere every point
// (CVDBRX_CRASH_STRIDE sets it).
uint64_t KillStride() {
  const char* s = std::getenv("CVDBRX_CRASH_STRIDE");
#ifdef _WIN32
  uint64_t n = s ? std::strtoull(s, nullptr, 10) : 4;
#else
  uint64_t n = s ? std::strtoull(s, nullptr, 10) : 1;
#endif
  return n ? n : 1;
}

class TableKills : public TableFaults {
 protected:
  // The call on the table, opened in an engine context with the run's
  // settings; true when it reports success.
  bool Call(bool index) {
    bool ok = false;
    WithContext([&](ENGINE4* c) {
      c->autoOpen = index ? 0 : 1;
      TABLE4* t = d4open(c, (work_ + table_).c_str());
      if (!t) return 0;
      if (index) {
        TAG4DESC tags[] = {{"NEW_T", keyField_.c_str(), "", 0, 0}, {}};
        ok = i4create(t, nullptr, tags) != nullptr;
      } else {
        ok = d4pack(t) == 0;
      }
      ok = d4close(t) == 0 && ok && c->errorCode == 0;
      return 0;
    });
    return ok;
  }

  // The call killed before or after its n-th call that changes the disk,
  // with the power cut as it dies when `cut`.
  void KilledCall(bool index, uint64_t n, bool after, bool cut) {
    cvtest::PowerLossEnv power(platform::SystemEnv());
    power.SetSkipRealSync(true);  // the page cache outlives the kill
    cvtest::FaultEnv env(&power);
    platform::SetDefaultEnv(&env);
    env.SetCrashPoint(cvtest::CrashPoint{cvtest::kMutatingOps, n, after ? cvtest::CrashAt::kAfter : cvtest::CrashAt::kBefore,
                                         "", cut ? &power : nullptr});
    Call(index);
  }

  std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  void Sweep(bool index) {
    cvtest::FakeClock clock;  // a pack's retried index rename
    if (const char* point = cvtest::KilledChildPoint()) {
      // A Windows child: the parent's copy of the table, killed where it says.
      int after = 0, cut = 0;
      uint64_t n = 0;
      std::istringstream in(point);
      in >> n >> after >> cut >> std::ws;
      std::getline(in, work_);
      KilledCall(index, n, after != 0, cut != 0);
      cvtest::EndUnkilledChild();
    }
    const char* what = index ? "index build" : "pack";
    Reset();
    uint64_t points = 0;
    {
      cvtest::FaultEnv counter(platform::SystemEnv());
      platform::SetDefaultEnv(&counter);
      counter.SetCrashPoint(cvtest::kMutatingOps, 0, false);
      ASSERT_TRUE(Call(index)) << what;
      points = counter.CrashCountedCalls();
      platform::SetDefaultEnv(nullptr);
    }
    ASSERT_GE(points, 2u) << what;
    const std::set<std::string> files = Names(pristine_);
    const uint64_t stride = KillStride();
    uint64_t way = 0, killed = 0;
    for (bool cut : {false, true}) {
      for (bool after : {false, true}) {
        for (uint64_t n = 1 + way++ % stride % points; n <= points; n += stride) {
          const std::string where = std::string(what) + (after ? " killed after call " : " killed before call ") +
                                    std::to_string(n) + " of " + std::to_string(points) +
                                    (cut ? ", the power cut" : "");
          Reset();
          const std::string point = std::to_string(n) + " " + std::to_string(int(after)) + " " +
                                    std::to_string(int(cut)) + " " + work_;
          ASSERT_EQ(cvtest::RunKilledChild(point, [&] { KilledCall(index, n, after, cut); }), "") << where;
          ASSERT_EQ(Intact(), "") << where;
          // The next run completes the work and leaves nothing behind.
          ASSERT_TRUE(Call(index)) << where << ", then run again";
          ASSERT_EQ(Intact(), "") << where << ", then run again";
          ASSERT_EQ(Names(work_), files) << where << ", then run again";
          ++killed;
        }
      }
    }
    RecordFigure(index ? "kills-index-build" : "kills-pack", killed);
  }
};

TEST_F(TableKills, PackKilledAtEveryCall) { Sweep(/*index=*/false); }

TEST_F(TableKills, IndexBuildKilledAtEveryCall) { Sweep(/*index=*/true); }

// --- journals -------------------------------------------------------------

std::string Entry(uint16_t kind, const std::string& key, const std::string& field, const std::string& value) {
  std::string out;
  journal::AppendEncoded(JournalEntry(kind, 0, "EFMAIN", key, field, value), &out);
  return out;
}

std::string Describe(const JournalEntry& e) {
  std::string line = std::to_string(e.kind);
  for (std::string_view text : {e.table(), e.recordKey(), e.field(), e.value()}) line.append("|").append(text);
  return line;
}

std::vector<std::string> EntriesIn(const std::string& bytes) {
  JournalEntryList list;
  journal::ScanEntries(bytes, &list, nullptr);
  std::vector<std::string> out;
  for (const JournalEntry& e : list) out.push_back(Describe(e));
  return out;
}

// Remembers what the journal holds each time a rewrite removes its rescue
// copy: the rewrite is then whole and durable, so these are the states a
// run may leave between rewrites (a repair rewrites, then compacts). The
// journal is read through the rewrite's own open of it, which on Windows
// shares nothing with any other.
class WholeStateEnv : public cvtest::FaultEnv {
 public:
  explicit WholeStateEnv(platform::Env* base) : FaultEnv(base) {}
  Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    std::unique_ptr<platform::File> f;
    Status s = FaultEnv::OpenFile(path, flags, &f);
    if (s.ok()) out->reset(new Tracked(std::move(f), path, this));
    return s;
  }
  Status RemoveFile(const std::string& path) override {
    const std::string suffix = ".rescue";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      states.push_back(EntriesIn(Contents(path.substr(0, path.size() - suffix.size()))));
    }
    return FaultEnv::RemoveFile(path);
  }
  std::vector<std::vector<std::string>> states;

 private:
  class Tracked : public platform::FileWrapper {
   public:
    Tracked(std::unique_ptr<platform::File> f, std::string path, WholeStateEnv* env)
        : FileWrapper(std::move(f)), path_(std::move(path)), env_(env) {
      env_->open_.emplace_back(path_, this);
    }
    ~Tracked() override {
      auto& open = env_->open_;
      open.erase(std::remove(open.begin(), open.end(), std::make_pair(path_, static_cast<platform::File*>(this))),
                 open.end());
    }

   private:
    std::string path_;
    WholeStateEnv* env_;
  };

  std::string Contents(const std::string& path) {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->first != path) continue;
      uint64_t size = 0;
      if (!it->second->Size(&size).ok()) break;
      std::string bytes(size_t(size), '\0');
      size_t got = 0;
      if (!it->second->ReadAt(0, bytes.data(), bytes.size(), &got).ok()) break;
      bytes.resize(got);
      return bytes;
    }
    return cvtest::ReadFile(path);
  }

  std::vector<std::pair<std::string, platform::File*>> open_;
};

// Entries of `want` missing from `have` (multisets); -1 when one is missing.
long Extra(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  std::multiset<std::string> held(have.begin(), have.end());
  for (const std::string& e : want) {
    auto it = held.find(e);
    if (it == held.end()) return -1;
    held.erase(it);
  }
  return long(held.size());
}

class JournalFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t counter[4];
    journal::EncodeCounter(41, counter);
    original_.assign(reinterpret_cast<char*>(counter), 4);
    // Two keys of one row (the repair merges them) and superseded values
    // (the compaction drops them).
    for (int i = 0; i < 6; ++i) {
      std::string k = "K" + std::to_string(i % 3);
      original_ += Entry(1, k, "STATECODE", "NY");
      original_ += Entry(1, k, "RECTYPE", "1");
      original_ += Entry(0, k, "NAME", "Client " + std::to_string(i));
    }
    original_ += Entry(0, "K9", "FEFHDPSSN", "900112222");
    path_ = dir_ / "CY/j.jn1";
    fs::create_directories(dir_ / "CY");
    // No one answers the writer's message: Cancel, as in an unattended run.
    previousHandler_ = platform::SetMessageBoxHandler(nullptr);
  }
  void TearDown() override { platform::SetMessageBoxHandler(previousHandler_); }

  void Reset() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove(path_, ec);
    fs::remove(journal::RescuePath(path_), ec);
    cvtest::WriteFile(path_, original_);
  }

  // The states a whole rewrite passes through, added to states_ (the
  // original first).
  void LearnWholeStates(void (JournalFile::*rewrite)()) {
    Reset();
    platform::Env* base = platform::DefaultEnv();
    WholeStateEnv env(base);
    platform::SetDefaultEnv(&env);
    {
      JournalFile j(path_);
      (j.*rewrite)();
    }
    platform::SetDefaultEnv(base);
    EXPECT_FALSE(fs::exists(journal::RescuePath(path_)));
    if (states_.empty()) states_ = {EntriesIn(original_)};
    for (auto& st : env.states) states_.push_back(st);
    EXPECT_EQ(states_.back(), EntriesIn(cvtest::ReadFile(path_)));
  }

  // What the next load makes of the journal and its rescue copy holds every
  // entry of one whole state, and a load with the disk healthy again gives
  // one whole state (with, at worst, entries repeated: counted in
  // repeated_).
  std::string Intact() {
    std::string journalBytes = fs::exists(path_) ? cvtest::ReadFile(path_) : std::string();
    std::string rescue = journal::RescuePath(path_);
    std::vector<std::string> have = EntriesIn(journalBytes);
    if (fs::exists(rescue)) {
      // What the next load makes of the journal and its copy.
      journal::RescueCopy copy;
      if (!journal::ParseRescueCopy(cvtest::ReadFile(rescue), &copy)) return "the rescue copy cannot be read";
      const journal::RestorePlan plan = journal::PlanRestore(copy, journalBytes);
      if (plan.action == journal::RestorePlan::kRewrite) have = EntriesIn(plan.content);
    }
    bool kept = false;
    for (const auto& st : states_) kept = kept || Extra(have, st) >= 0;
    if (!kept) {
      std::string d = "entries lost: the journal and its rescue copy hold no whole state; they hold";
      for (const std::string& e : have) d += "\n    " + e;
      for (size_t i = 0; i < states_.size(); ++i) {
        d += "\n  whole state " + std::to_string(i) + ":";
        for (const std::string& e : states_[i]) d += "\n    " + e;
      }
      for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) d += "\n  file " + e.path().filename().string();
      return d;
    }
    JournalFile reloaded(path_);
    if (!reloaded.isOpen) return "the journal does not load once the disk is healthy";
    std::vector<std::string> loaded;
    for (const JournalEntry& e : reloaded.entries) loaded.push_back(Describe(e));
    reloaded.Close();
    long best = -1;
    for (const auto& st : states_) {
      long extra = Extra(loaded, st);
      if (extra >= 0 && (best < 0 || extra < best)) best = extra;
    }
    if (best < 0) return "a healthy load lost entries";
    if (best > 0) {
      ++runsWithRepeats_;
      repeated_ += uint64_t(best);
    }
    return "";
  }

  void SweepRewrite(void (JournalFile::*rewrite)(), const char* figure) {
    LearnWholeStates(rewrite);
    ASSERT_GE(states_.size(), 2u);
    ASSERT_NE(states_.back(), states_.front()) << "the rewrite changes nothing to test";
    // A repair whose own write-back is cancelled still compacts the journal
    // it restored: the compaction of the original is whole work too.
    if (rewrite != &JournalFile::Compact) LearnWholeStates(&JournalFile::Compact);
    cvtest::FakeClock clock;  // open retries
    uint64_t n = Sweep(
        [&] { Reset(); },
        [&](const FaultStatus& status, cvtest::FaultEnv&) {
          // A write-back that fails is shown to the user (the message box,
          // Cancel here); a rescue copy that cannot be saved ends the run
          // with the file exception before the journal is touched.
          try {
            JournalFile j(path_);
            (j.*rewrite)();
          } catch (const platform::FileException& e) {
            if (e.cause() != status.cause) return std::string("file exception with cause ") + e.what();
          } catch (const std::exception& e) {
            return std::string("rewrite threw: ") + e.what();
          }
          return std::string();
        },
        [&] { return Intact(); }, figure,
        // Then a power cut: the check reads what the syncs made durable.
        [](cvtest::PowerLossEnv& power) {
          power.DropUnsyncedData();
          return std::string();
        });
    EXPECT_GT(n, 5u);
    RecordFigure(std::string(figure) + "-loads-with-repeated-entries", runsWithRepeats_);
  }

  cvtest::TempDir dir_;
  std::string path_, original_;
  std::vector<std::vector<std::string>> states_;
  uint64_t runsWithRepeats_ = 0, repeated_ = 0;
  platform::MessageBoxHandler previousHandler_;
};

TEST_F(JournalFaults, RepairUnderEveryFault) { SweepRewrite(&JournalFile::Repair, "io-faults-journal-repair"); }

TEST_F(JournalFaults, CompactionUnderEveryFault) {
  SweepRewrite(&JournalFile::Compact, "io-faults-journal-compaction");
}

// --- tune-up log ----------------------------------------------------------

TEST(LogFaults, AppendUnderEveryFaultNeverShortensTheLog) {
  cvtest::TempDir dir;
  const std::string path = dir / "CLTUNEUP.TXT";
  const std::string old = "Monday, Mar 04, 2024 @ 09:05 PM\r\n----Tune-up started\r\n    --EFMAIN.DBF\r\n";
  reporting::SetLocalTimeSource([](std::tm* out) {
    *out = std::tm{};
    out->tm_year = 124;
    out->tm_mday = 5;
    return true;
  });
  uint64_t n = Sweep(
      [&] {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        cvtest::WriteFile(path, old);
      },
      [&](const FaultStatus& status, cvtest::FaultEnv&) -> std::string {
        platform::TextFile log;
        try {
          reporting::OpenTuneUpLog(log, path);
          reporting::WriteLogEntry(log, true, "Tune-up completed", {"C18.DBF", "BPSTATUS.DBF"});
          log.Close();
        } catch (const platform::FileException& e) {
          log.Abort();
          if (e.cause() != status.cause) return std::string("file exception with cause ") + e.what();
          return "";
        }
        return "";
      },
      [&]() -> std::string {
        std::string now = cvtest::ReadFile(path);
        if (now.compare(0, old.size(), old) != 0) return "the log lost its old text";
        return "";
      },
      "io-faults-log-append");
  reporting::SetLocalTimeSource(nullptr);
  EXPECT_GT(n, 2u);
}

// A fault the log append did not report: the entry must then be there whole.
TEST(LogFaults, AnUnreportedFaultLeavesTheWholeEntry) {
  cvtest::TempDir dir;
  const std::string path = dir / "CLTUNEUP.TXT";
  cvtest::ScopedFaultEnv env;
  for (const FaultKind& kind : kKinds) {
    for (uint64_t n = 1;; ++n) {
      cvtest::WriteFile(path, "old\r\n");
      env->Arm(FailNth(kind.ops, n, cvtest::IoError()));
      bool threw = false;
      {
        platform::TextFile log;
        try {
          reporting::OpenTuneUpLog(log, path);
          reporting::WriteLogEntry(log, false, "done", {});
          log.Close();
        } catch (const platform::FileException&) {
          threw = true;
          log.Abort();
        }
      }
      bool fired = env->Fired();
      env->Disarm();
      if (!fired) break;
      if (!threw) {
        EXPECT_EQ(cvtest::ReadFile(path), "old\r\n----done\r\n") << kind.name << " call " << n;
      }
    }
  }
}

// --- the scheduled run's temp-file clean-up ------------------------------

TEST(TempFileFaults, CleanUpUnderEveryFaultReportsAndKeepsOtherFiles) {
  cvtest::TempDir dir;
  const std::string data = dir / "data/";
  const std::vector<std::string> temps = {"~$A1.TMP", "~$B2.DBF", "~$C3.TXT"};
  const std::vector<std::string> keep = {"EFMAIN.DBF", "EFMAIN.CDX", "A~$B.TXT"};
  cvtest::FakeClock clock;
  // The file pattern comes from the library's string table.
  platform::Application app;
  platform::ModuleState state{&app, &res::LibraryStrings(), "cvdbrx-test"};
  platform::ModuleStateGuard guard(&state);
  uint64_t n = Sweep(
      [&] {
        RemoveTree(data);
        fs::create_directories(data);
        for (const std::string& f : temps) cvtest::WriteFile(data + f, "temp " + f);
        for (const std::string& f : keep) cvtest::WriteFile(data + f, "client data " + f);
      },
      [&](const FaultStatus& status, cvtest::FaultEnv& faults) -> std::string {
        zDllReIndexClientra task;
        try {
          task.DeleteTempFiles(data);
        } catch (const platform::FileException& e) {
          if (e.cause() != status.cause) return std::string("file exception with cause ") + e.what();
          return "";
        } catch (const std::exception& e) {
          return std::string("unexpected exception: ") + e.what();
        }
        // A removal that failed and was not reported would leave a temp
        // file behind as if the clean-up had been done.
        if (faults.Fired() && faults.Calls(FileOp::kRemove) > 0) {
          for (const std::string& f : temps)
            if (fs::exists(data + f)) return f + " left behind without an error";
        }
        return "";
      },
      [&]() -> std::string {
        for (const std::string& f : keep) {
          if (!fs::exists(data + f) || cvtest::ReadFile(data + f) != "client data " + f) return f + " was touched";
        }
        for (const std::string& f : temps) {
          if (fs::exists(data + f) && cvtest::ReadFile(data + f) != "temp " + f) return f + " was damaged";
        }
        return "";
      },
      "io-faults-temp-files");
  EXPECT_GT(n, 0u);
}

}  // namespace
