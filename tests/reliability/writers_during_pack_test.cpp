// Another program keeps a table open and writes it while `cvdbrx table pack`
// packs it. One takes a POSIX record lock only while it writes a record
// (refused while the pack holds the table, granted afterwards); one holds a
// flock for as long as it has the table open, as another xBase engine does.
// A pack that renamed its new table over the first one's open file would
// leave that program writing to the old, unlinked file: every later update
// lost while it reports success. Neither may lose an update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crash_harness.h"
#include "engine/errors.h"
#include "engine/index.h"
#include "engine/table.h"
#include "host_run.h"
#include "test_support.h"

using namespace reltest;

namespace {

constexpr int kRecords = 40;
constexpr int kFieldWidth = 8;
// Updates before the pack starts, and after it has ended.
constexpr int kBefore = 20, kAfter = 40;

// The field the writer updates: its place in the file, and the live records.
struct Layout {
  uint64_t headerLength = 0;
  uint64_t recordLength = 0;
  uint64_t fieldOffset = 0;
  std::vector<uint32_t> live;
  uint64_t At(uint32_t recno) const { return headerLength + (recno - 1) * recordLength + fieldOffset; }
};

// A client table with every fifth record deleted and a production index.
Layout MakeTable(const std::string& path) {
  Layout l;
  std::unique_ptr<engine::Table> t;
  EXPECT_EQ(engine::Table::Create(path, 0x03, {{"NAME", 'C', 12}, {"NOTE", 'C', kFieldWidth}}, engine::Options{}, &t),
            engine::kOk);
  if (!t) return l;
  for (int i = 1; i <= kRecords; ++i) {
    std::string r = t->BlankRecord();
    t->PutField(&r, 0, "CLIENT" + std::to_string(i));
    t->PutField(&r, 1, "NEW");
    EXPECT_EQ(t->Append(r), engine::kOk);
    if (i % 5 == 0) EXPECT_EQ(t->Delete(), engine::kOk);
    else l.live.push_back(uint32_t(i));
  }
  std::unique_ptr<engine::Index> ix;
  EXPECT_EQ(engine::Index::Create(t.get(), "", {{"NAME", "NAME", "", false}}, &ix), engine::kOk);
  ix.reset();
  l.headerLength = t->header().headerLength;
  l.recordLength = t->recordLength();
  l.fieldOffset = t->fields()[1].offset;
  EXPECT_EQ(t->Close(), engine::kOk);
  return l;
}

// The n-th update and the record it goes to.
std::string Value(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U%07d", n);
  return buf;
}
uint32_t RecordOf(const Layout& l, int n) { return l.live[size_t(n) % l.live.size()]; }

// The writer, in a process of its own: opens the table, updates one record
// after another until told to stop, then kAfter more, and reports how many
// it made and how often its lock was refused.
class Writer {
 public:
  Writer(const std::string& path, const Layout& layout, bool lockWhileOpen) {
    int ready[2], stop[2], report[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(report[0]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      _exit(Run(path, layout, lockWhileOpen, ready[1], stop[0], report[1]));
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(report[1]);
    ready_ = ready[0];
    stop_ = stop[1];
    report_ = report[0];
  }
  ~Writer() {
    for (int fd : {ready_, stop_, report_})
      if (fd >= 0) ::close(fd);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Blocks until the writer has made its first kBefore updates.
  bool WaitReady() {
    char c = 0;
    return pid_ > 0 && ::read(ready_, &c, 1) == 1;
  }
  // Tells it to finish; false when it did not end well.
  bool Finish(int* updates, int* refused) {
    if (::write(stop_, "s", 1) != 1) return false;
    int counts[2] = {0, 0};
    const bool got = ::read(report_, counts, sizeof counts) == ssize_t(sizeof counts);
    int status = 0;
    waited_ = ::waitpid(pid_, &status, 0) == pid_;
    *updates = counts[0];
    *refused = counts[1];
    return got && waited_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static int Run(const std::string& path, const Layout& l, bool lockWhileOpen, int ready, int stop, int report) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return 2;
    if (lockWhileOpen && ::flock(fd, LOCK_EX) != 0) return 3;
    int n = 0, refused = 0, left = -1;
    while (left != 0) {
      char c;
      if (left < 0 && ::read(stop, &c, 1) == 1) left = kAfter;
      if (left > 0) --left;
      const std::string v = Value(n);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = off_t(l.At(RecordOf(l, n)) - l.fieldOffset);
      lock.l_len = off_t(l.recordLength);
      if (!lockWhileOpen) {
        while (::fcntl(fd, F_SETLK, &lock) != 0) {
          if (errno != EAGAIN && errno != EACCES) return 4;
          ++refused;
          ::usleep(200);
        }
      }
      if (::pwrite(fd, v.data(), v.size(), off_t(l.At(RecordOf(l, n)))) != ssize_t(v.size())) return 5;
      if (!lockWhileOpen) {
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_SETLK, &lock);
      }
      if (++n == kBefore) {
        if (::write(ready, "r", 1) != 1) return 6;
        // The next update waits until the pack holds the table (or has
        // ended), so the pack's own open never meets this lock.
        if (!lockWhileOpen && WaitForThePack(fd, stop)) left = kAfter;
      }
      ::usleep(100);
    }
    const int counts[2] = {n, refused};
    if (::write(report, counts, sizeof counts) != ssize_t(sizeof counts)) return 7;
    ::close(fd);
    return 0;
  }

  // True when told to stop first.
  static bool WaitForThePack(int fd, int stop) {
    for (;;) {
      char c;
      if (::read(stop, &c, 1) == 1) return true;
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return false;
      ::usleep(50);
    }
  }

  pid_t pid_ = -1;
  int ready_ = -1, stop_ = -1, report_ = -1;
  bool waited_ = false;
};

// Updates that the table does not hold: for each record, those after the
// last one whose value it holds. Records are found by their number before
// any pack, or, in a packed table, by their place among the live ones.
int Lost(const std::string& path, const Layout& l, int updates) {
  std::unique_ptr<engine::Table> t;
  engine::Options o;
  o.readOnly = true;
  EXPECT_EQ(engine::Table::Open(path, o, &t), engine::kOk);
  if (!t) return updates;
  const bool packed = t->recordCount() == l.live.size();
  int lost = 0;
  for (int n = 0; n < updates; ++n) {
    uint32_t rec = RecordOf(l, n);
    if (packed) rec = uint32_t(size_t(n) % l.live.size() + 1);
    if (t->Go(rec) != engine::kOk) {
      ++lost;
      continue;
    }
    const std::string held = t->FieldText(1);
    // Held, or overwritten by a later update the table holds.
    bool seen = false;
    for (int later = n; later < updates && !seen; later += int(l.live.size())) seen = held == Value(later);
    if (!seen) ++lost;
  }
  return lost;
}

TEST(WritersDuringAPack, NoUpdateIsLost) {
  struct Case {
    const char* name;
    bool lockWhileOpen;
    const char* packFails;  // what the pack's message names
  } cases[] = {
      // The pack sees the open descriptor before its commit and gives up.
      {"record lock only while writing", false, "code -270"},
      // The pack cannot even hold the table.
      {"flock while open", true, "code -61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::TempDir dir;
    const std::string path = dir / "CLIENTS.DBF";
    const Layout layout = MakeTable(path);
    ASSERT_EQ(layout.live.size(), size_t(kRecords - kRecords / 5));
    int updates = 0, refused = 0;
    {
      Writer writer(path, layout, c.lockWhileOpen);
      ASSERT_TRUE(writer.WaitReady());
      HostResult pack = RunHost({"table", "pack", path});
      ASSERT_TRUE(writer.Finish(&updates, &refused));
      EXPECT_TRUE(pack.exited && pack.code != 0) << "the pack went on under an open writer: " << pack.Describe();
      EXPECT_NE(pack.err.find(c.packFails), std::string::npos) << pack.Describe();
    }
    ASSERT_GE(updates, kBefore + kAfter);
    EXPECT_EQ(cvtest::ReadFile(path).size(), layout.headerLength + kRecords * layout.recordLength + 1)
        << "the table was packed under the writer";
    EXPECT_EQ(Lost(path, layout, updates), 0) << updates << " updates, the lock refused " << refused << " times";
    RecordFigure(std::string("writer-during-pack-updates-") + (c.lockWhileOpen ? "flock" : "late-lock"),
                 uint64_t(updates));

    // Once the writer has let go, the pack goes through and keeps every update.
    HostResult pack = RunHost({"table", "pack", path});
    ASSERT_TRUE(pack.exited && pack.code == 0) << pack.Describe();
    std::unique_ptr<engine::Table> t;
    ASSERT_EQ(engine::Table::Open(path, engine::Options{}, &t), engine::kOk);
    ASSERT_EQ(t->recordCount(), uint32_t(layout.live.size()));
    for (size_t i = 0; i < layout.live.size(); ++i) {
      // The last update of the record that is now record i + 1.
      int last = -1;
      for (int n = 0; n < updates; ++n)
        if (RecordOf(layout, n) == layout.live[i]) last = n;
      ASSERT_EQ(t->Go(uint32_t(i + 1)), engine::kOk);
      EXPECT_EQ(t->FieldText(1), last < 0 ? std::string("NEW") + std::string(kFieldWidth - 3, ' ') : Value(last))
          << "record " << layout.live[i];
    }
  }
}

}  // namespace
