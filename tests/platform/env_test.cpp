/*
 * Runs the platform file layer against a real file system and checks both the Status kind a call
 * returns and what plain POSIX calls or std::filesystem then find on disk. Tests that touch files
 * work in temporary directories of their own, so they share no state there. Questions about other
 * processes are answered by a forked child, which reports by exit code or through a pipe. Where
 * the child must go on holding a file, the parent reads one byte before it acts and writes one
 * byte to let the child go.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "fault_env.h"
#include "platform/os/path.h"
#include "test_support.h"

using platform::DefaultEnv;
using platform::Status;

// The pattern has to cover the whole name, so "*.dbf" rejects "x.dbf.bak" and "~$*.*" rejects
// "x~$abc". A "?" takes exactly one character, which is why "a?c" rejects "ac", while "*" may take
// none. The ".*" tail also accepts a name without a dot: "~$*.*" matches "~$abc".
TEST(Path, WildcardMatchesWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.DBF", "efmain.dbf", true}, {"*.DBF", "efmain.cdx", false}, {"~$*.*", "~$abc.tmp", true},
      {"~$*.*", "~$abc", true},      {"~$*.*", "x~$abc", false},     {"a?c", "ABC", true},
      {"a?c", "ac", false},          {"*", "", true},                {"*.dbf", "x.dbf.bak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(Path, SplitsOnEitherSeparator) {
  EXPECT_EQ(platform::FileNamePart("C:\\Data\\efmain.dbf"), "efmain.dbf");
  // The directory part keeps its last separator, so putting the name straight behind it gives the
  // whole path back.
  EXPECT_EQ(platform::DirectoryPart("a/b\\c.txt"), "a/b\\");
  EXPECT_EQ(platform::WithTrailingSeparator("dir"), "dir/");
  // A backslash already counts as a trailing separator; adding a slash here would give "dir\/".
  EXPECT_EQ(platform::WithTrailingSeparator("dir\\"), "dir\\");
  EXPECT_EQ(platform::NormalizeSeparators("a\\b/c"), "a/b/c");
}

// The file is stored as Data/efmain.cdx and the lookups spell its elements in other ways.
// ResolvePath gives back the spelling on disk for elements that exist and keeps the caller's
// spelling for a last element that does not, so the result also serves to create a new file.
TEST(Env, ResolvesEveryElementWithoutCase) {
  cvtest::TempDir dir;
  std::filesystem::create_directories(dir / "Data");
  cvtest::WriteFile(dir / "Data/efmain.cdx", "x");
  Status s;
  EXPECT_TRUE(DefaultEnv()->FileExists(dir / "DATA/EFMAIN.CDX"));
  // dir.path() ends in a separator, so the rest is appended directly. The backslash inside the
  // name must split the path as a slash does.
  EXPECT_TRUE(DefaultEnv()->FileExists(dir.path() + "data\\Efmain.cdx"));
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/EFMAIN.CDX"), dir / "Data/efmain.cdx");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "data/new.txt"), dir / "Data/new.txt");
  // The directory as it is, the name in another case, or not there at all.
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "Data/EFMAIN.cdx"), dir / "Data/efmain.cdx");
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "Data/NEW.txt"), dir / "Data/NEW.txt");
  // The ".." element is passed through as it stands; the result is not folded into the parent
  // directory.
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "Data/.."), dir / "Data/..");
  // Through a link to the directory, and a file where a directory is named.
  std::filesystem::create_directory_symlink(dir / "Data", dir / "Link");
  // Only the spelling is resolved. The link stays in the path instead of being replaced by the
  // directory it points to.
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "Link/EFMAIN.CDX"), dir / "Link/efmain.cdx");
  // A regular file has nothing below it to look up, so its own spelling is corrected and the
  // remaining "x" is handed on unchanged.
  EXPECT_EQ(DefaultEnv()->ResolvePath(dir / "Data/efmain.CDX/x"), dir / "Data/efmain.cdx/x");

  // Creating under another case replaces the existing file.
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->OpenFile(dir / "DATA/EFMAIN.CDX", platform::kOpenWrite | platform::kOpenCreate |
                                                                  platform::kOpenTruncate, &f).ok());
  ASSERT_TRUE(f->WriteAt(0, "yy", 2).ok());
  f->Close();
  EXPECT_EQ(cvtest::ReadFile(dir / "Data/efmain.cdx"), "yy");
  // std::filesystem compares names exactly, so on a case-sensitive file system this path would
  // exist only if the open had made a second entry beside the first.
  EXPECT_FALSE(std::filesystem::exists(dir / "DATA/EFMAIN.CDX"));

  ASSERT_TRUE(DefaultEnv()->RemoveFile(dir / "data/EfMain.Cdx").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "Data/efmain.cdx"));
}

// An exclusive open has to keep out a second open in the same process too. Record locks alone
// could not do that, because a process never conflicts with its own fcntl locks.
TEST(Env, ExclusiveOpenExcludesInProcessAndAcrossProcesses) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "j.jn1", "abc");
  std::unique_ptr<platform::File> a, b;
  ASSERT_TRUE(DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenReadWrite | platform::kOpenExclusive, &a).ok());
  Status s = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenReadWrite | platform::kOpenExclusive, &b);
  EXPECT_EQ(s.kind(), Status::kSharingViolation);

  // The child inherits the descriptor behind a, but its own open is a new one and must be refused
  // like a stranger's.
  pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<platform::File> c;
    Status cs = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenRead | platform::kOpenExclusive, &c);
    // _exit ends the child without running destructors or exit handlers, so its copies of dir and
    // a are not torn down while the parent still uses the originals.
    _exit(cs.kind() == Status::kSharingViolation ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A truncating exclusive open must not empty a file another open holds.
  s = DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenWrite | platform::kOpenTruncate | platform::kOpenExclusive, &b);
  EXPECT_FALSE(s.ok());
  // The lock must be won before the file is emptied. Passing O_TRUNC to open(2) would drop the
  // content first and find the conflict afterwards.
  EXPECT_EQ(cvtest::ReadFile(dir / "j.jn1"), "abc");

  a->Close();
  // The hold lasts as long as the File is open: the kind of open refused above succeeds once a is
  // closed.
  EXPECT_TRUE(DefaultEnv()->OpenFile(dir / "j.jn1", platform::kOpenRead | platform::kOpenExclusive, &b).ok());
}

TEST(Env, ReadOnlyConventionUsesWriteBits) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "f", "1");
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "f", true).ok());
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; a single one left would make the file
  // count as writable.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  bool ro = false;
  ASSERT_TRUE(DefaultEnv()->IsReadOnly(dir / "f", &ro).ok());
  EXPECT_TRUE(ro);
  // Clearing the attribute gives back the write bits that the umask allows: 0222 & ~022 leaves
  // 0200, the owner's bit. Setting the mask here keeps the expected value independent of the shell
  // that started the test.
  mode_t mask = umask(022);
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(dir / "f", false).ok());
  umask(mask);
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0200u);
}

// Without kOpenCreate a missing name is an error with its own kind, which callers can tell from a
// file that is there but refused.
TEST(Env, MissingFileIsNotFound) {
  cvtest::TempDir dir;
  std::unique_ptr<platform::File> f;
  Status s = DefaultEnv()->OpenFile(dir / "none", platform::kOpenRead, &f);
  EXPECT_EQ(s.kind(), Status::kNotFound);
  EXPECT_FALSE(DefaultEnv()->FileExists(dir / "none"));
}

// The name is given in another case, so the write must find a.txt and replace it. The listing at
// the end has exactly one entry; a second spelling or a leftover temporary would make it longer.
TEST(Env, WriteFileAtomicallyReplaces) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "a.txt", "old");
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "A.TXT", "new").ok());
  EXPECT_EQ(cvtest::ReadFile(dir / "a.txt"), "new");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

namespace {

// lstat reports the entry itself, so a link shows its own mode and not its target's. The mask
// 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A directory holding one of every kind of entry the listing tells apart.
struct MixedDir {
  cvtest::TempDir dir;
  // The checks here are EXPECTs because gtest's fatal assertions cannot be used in a constructor.
  MixedDir() {
    cvtest::WriteFile(dir / "file.dbf", "data");
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(symlink((dir / "file.dbf").c_str(), (dir / "tofile").c_str()), 0);
    EXPECT_EQ(symlink((dir / "sub").c_str(), (dir / "todir").c_str()), 0);
    // Nothing creates "missing", so if it turns up later, some call has followed this link and
    // created its target.
    EXPECT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    // No process opens the other end. An ordinary blocking open of the FIFO would therefore hang
    // the test, not fail it.
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  }
};

// The child's exit code: 0 when `check` held.
int InChild(const std::function<bool()>& check) {
  // The check runs on the child's copy of memory, so whatever it assigns to captured variables is
  // lost; the exit code is all that comes back.
  pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that died from a signal gives 2, which cannot be taken for the 0 or 1 that the check
  // itself produces.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

// The flags describe the entry and not what lies behind it: todir is a link and not a directory,
// so a walk that descends by isDirectory does not leave the tree through it. The FIFO has none of
// the three flags set.
TEST(Env, ListingTellsLinksFromWhatTheyPointTo) {
  MixedDir m;
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(DefaultEnv()->ListDirectory(m.dir.path(), &entries).ok());
  struct Want {
    bool dir, link, regular;
  };
  std::map<std::string, Want> want = {
      {"file.dbf", {false, false, true}}, {"sub", {true, false, false}},      {"tofile", {false, true, false}},
      {"todir", {false, true, false}},    {"dangling", {false, true, false}}, {"fifo", {false, false, false}},
  };
  // Names within a directory are unique, so equal sizes together with the lookup of each listed
  // name prove that nothing is missing and that "." and ".." are left out.
  ASSERT_EQ(entries.size(), want.size());
  for (const auto& e : entries) {
    ASSERT_TRUE(want.count(e.name)) << e.name;
    const Want& w = want[e.name];
    EXPECT_EQ(e.isDirectory, w.dir) << e.name;
    EXPECT_EQ(e.isLink, w.link) << e.name;
    EXPECT_EQ(e.isRegular, w.regular) << e.name;
  }
}

TEST(Env, OpenRefusesEverythingButARegularFile) {
  MixedDir m;
  // This is the combination that does the most harm when a link is followed: through tofile it
  // would empty file.dbf, and through dangling it would create "missing".
  const unsigned write = platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate;
  struct Case {
    const char* name;
    unsigned flags;
  } cases[] = {
      {"tofile", platform::kOpenRead},
      {"tofile", write},
      {"tofile", write | platform::kOpenExclusive},
      {"dangling", write},
      {"todir", platform::kOpenRead},
      {"sub", platform::kOpenRead},
      {"sub", platform::kOpenReadWrite},
      // Neither waits for the FIFO's other end.
      {"fifo", platform::kOpenRead},
      {"fifo", platform::kOpenWrite},
      {"fifo", write},
  };
  for (const Case& c : cases) {
    std::unique_ptr<platform::File> f;
    Status s = DefaultEnv()->OpenFile(m.dir / c.name, c.flags, &f);
    // One kind covers all the refusals. The system's own errors would differ: EISDIR for writing
    // to a directory, ENXIO for a non-blocking write open of a FIFO without a reader.
    EXPECT_EQ(s.kind(), Status::kNotRegularFile) << c.name << " " << c.flags << " " << s.ToString();
    EXPECT_FALSE(f);
  }
  // What the links point to is untouched, and nothing was created.
  EXPECT_EQ(cvtest::ReadFile(m.dir / "file.dbf"), "data");
  EXPECT_FALSE(std::filesystem::exists(m.dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_symlink(m.dir / "tofile"));

  // A file opened for writing does not stay non-blocking.
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->OpenFile(m.dir / "FILE.DBF", platform::kOpenReadWrite, &f).ok());
  // "data" is four bytes long, so offset 4 is its end and the write appends the "!".
  ASSERT_TRUE(f->WriteAt(4, "!", 1).ok());
  EXPECT_EQ(cvtest::ReadFile(m.dir / "file.dbf"), "data!");
}

TEST(Env, TemporaryFilesAreNewPrivateAndUnique) {
  cvtest::TempDir dir;
  // With a umask of 0 nothing is masked out, so the 0600 found below comes from the creation
  // itself and not from the caller's mask.
  mode_t mask = umask(0);
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$pk", &f).ok());
    const std::string& p = f->path();
    // The temporary has to lie in the directory asked for, because rename(2) can move a file into
    // place only within one file system.
    EXPECT_EQ(platform::DirectoryPart(p), dir.path());
    std::string name = platform::FileNamePart(p);
    EXPECT_TRUE(platform::WildcardMatch("~$pk*.tmp", name)) << name;
    // "~$pk.tmp" has 8 characters, so a name of 9 or more must hold something between the prefix
    // and the extension.
    EXPECT_GT(name.size(), std::string("~$pk.tmp").size());
    EXPECT_EQ(ModeOf(p), 0600u);
    names.insert(name);
    // Open for both reading and writing.
    ASSERT_TRUE(f->WriteAt(0, "ab", 2).ok());
    char buf[2];
    ASSERT_TRUE(f->ReadExact(0, buf, 2).ok());
    EXPECT_EQ(std::string(buf, 2), "ab");
  }
  umask(mask);
  // The set drops duplicates, so 20 entries mean that the 20 rounds gave 20 different names.
  EXPECT_EQ(names.size(), 20u);

  std::unique_ptr<platform::File> f;
  // The prefix is part of a name and not a path; with a separator in it the file would land in
  // another directory.
  EXPECT_EQ(DefaultEnv()->CreateTempFile(dir.path(), "a/b", &f).kind(), Status::kInvalidArgument);
  EXPECT_EQ(DefaultEnv()->CreateTempFile(dir / "none", "x", &f).kind(), Status::kNotFound);
}

// A temporary starts at 0600 and takes over the access of the file it is to replace. Mode 0444 is
// the telling case: permissions are checked when a file is opened, so the open File can still be
// written after its write bits are gone.
TEST(Env, MatchAccessCopiesTheOriginalsModeAndOwnerOnTheDescriptor) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "table.dbf", "old");
  platform::EnvWrapper wrapper(platform::SystemEnv());
  // Calls pass from faults through wrapper to the system Env. MatchAccess receives the File that
  // faults handed out, so the real descriptor must be reachable through both layers.
  cvtest::FaultEnv faults(&wrapper);
  // 0640 and 0604 differ in whether group or others may read, so a copy that mixed up the two
  // would show.
  for (mode_t mode : {mode_t(0640), mode_t(0444), mode_t(0604)}) {
    ASSERT_EQ(chmod((dir / "table.dbf").c_str(), mode), 0);
    std::unique_ptr<platform::File> f;
    // Through the wrappers a test or the crash counter puts around files.
    ASSERT_TRUE(faults.CreateTempFile(dir.path(), "~$", &f).ok());
    ASSERT_TRUE(faults.MatchAccess(f.get(), dir / "TABLE.DBF").ok());
    EXPECT_EQ(ModeOf(f->path()), mode);
    // Still writable through the open descriptor.
    EXPECT_TRUE(f->WriteAt(0, "new", 3).ok());
  }
  // Only a privileged process can give a file to another owner, so this part needs root. The ids
  // are plain numbers and need no accounts behind them.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir / "table.dbf").c_str(), 4321, 4322), 0);
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$", &f).ok());
    ASSERT_TRUE(DefaultEnv()->MatchAccess(f.get(), dir / "table.dbf").ok());
    struct stat st;
    ASSERT_EQ(stat(f->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }

  // The original must be a regular file of its own.
  MixedDir m;
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->CreateTempFile(dir.path(), "~$", &f).ok());
  EXPECT_EQ(DefaultEnv()->MatchAccess(f.get(), m.dir / "tofile").kind(), Status::kNotRegularFile);
  EXPECT_EQ(DefaultEnv()->MatchAccess(f.get(), m.dir / "none").kind(), Status::kNotFound);
  // Both refused calls must leave the temporary exactly as it was created.
  EXPECT_EQ(ModeOf(f->path()), 0600u);
}

// unlink(2) would take a link, a FIFO, a read-only file or a locked one, since it looks at the
// directory's permissions and not at the file's. The refusals expected here therefore depend on
// checks made before the unlink.
TEST(Env, RemovalFailsAsTheSuitesPlatformFails) {
  MixedDir m;
  // A link goes neither itself nor with what it points to.
  for (const char* name : {"tofile", "todir", "dangling", "sub", "fifo"}) {
    EXPECT_EQ(DefaultEnv()->RemoveFile(m.dir / name).kind(), Status::kNotRegularFile) << name;
    // symlink_status looks at the link itself. A plain exists() would follow dangling and report
    // false although the link is still there.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(m.dir / name))) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(m.dir / "file.dbf"));
  EXPECT_EQ(DefaultEnv()->RemoveFile(m.dir / "none").kind(), Status::kNotFound);

  // Read-only: refused until the attribute is cleared.
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(m.dir / "file.dbf", true).ok());
  EXPECT_EQ(DefaultEnv()->RemoveFile(m.dir / "file.dbf").kind(), Status::kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(m.dir / "file.dbf"));
  ASSERT_TRUE(DefaultEnv()->SetReadOnly(m.dir / "file.dbf", false).ok());

  // Held exclusively, in this process or another.
  std::unique_ptr<platform::File> held;
  ASSERT_TRUE(DefaultEnv()->OpenFile(m.dir / "file.dbf", platform::kOpenRead | platform::kOpenExclusive, &held).ok());
  EXPECT_EQ(DefaultEnv()->RemoveFile(m.dir / "file.dbf").kind(), Status::kSharingViolation);
  // The child inherits the descriptor behind held, and that must not make it count as the holder.
  EXPECT_EQ(InChild([&] { return DefaultEnv()->RemoveFile(m.dir / "file.dbf").kind() == Status::kSharingViolation; }),
            0);
  held.reset();
  // The file outlived the three refused removals: one while it was read-only, two while it was
  // held.
  EXPECT_TRUE(std::filesystem::exists(m.dir / "file.dbf"));
  // An ordinary open does not hold it.
  std::unique_ptr<platform::File> open;
  ASSERT_TRUE(DefaultEnv()->OpenFile(m.dir / "file.dbf", platform::kOpenRead, &open).ok());
  // The File named open is still open here. POSIX removes the name at once and keeps the content
  // for that descriptor until it is closed.
  EXPECT_TRUE(DefaultEnv()->RemoveFile(m.dir / "File.Dbf").ok());
  EXPECT_FALSE(std::filesystem::exists(m.dir / "file.dbf"));
}

// chmod(2) follows links, so a direct call on tofile would change file.dbf. Its mode is set to a
// known value first and compared at the end.
TEST(Env, ReadOnlyAttributeNeverActsThroughALink) {
  MixedDir m;
  ASSERT_EQ(chmod((m.dir / "file.dbf").c_str(), 0644), 0);
  for (bool readOnly : {true, false}) {
    for (const char* name : {"tofile", "dangling", "sub", "fifo"}) {
      EXPECT_EQ(DefaultEnv()->SetReadOnly(m.dir / name, readOnly).kind(), Status::kNotRegularFile) << name;
    }
  }
  EXPECT_EQ(ModeOf(m.dir / "file.dbf"), 0644u);
}

// Programs that lock with POSIX record locks (fcntl, lockf) and exclusive
// opens keep each other out, both ways.
TEST(Env, ExclusiveOpenExcludesRecordLocks) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "users.net", "0\n");
  const std::string path = dir / "users.net";
  // True only if the lock was refused because another process holds one; a failed open gives
  // false. It has to run in a child, since fcntl locks belong to a process and the parent would
  // not conflict with itself.
  auto childRecordLock = [&](short type) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock = {};
    // l_start and l_len stay 0, which with SEEK_SET means the whole file, up to whatever end it
    // may grow to.
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
  };
  {
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &f).ok());
    EXPECT_EQ(InChild([&] { return childRecordLock(F_WRLCK); }), 0);
    // Even a shared read lock is refused, so towards other programs a read-write exclusive open
    // acts as a write lock.
    EXPECT_EQ(InChild([&] { return childRecordLock(F_RDLCK); }), 0);
  }
  {
    // A read-only exclusive open keeps out writers.
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenRead | platform::kOpenExclusive, &f).ok());
    // Only the write lock is tried. A descriptor open for reading can carry no more than a read
    // record lock, and read locks of several processes go together.
    EXPECT_EQ(InChild([&] { return childRecordLock(F_WRLCK); }), 0);
  }
  // A record lock held by another process refuses the exclusive open and
  // the removal.
  int ready[2], done[2];
  // The ready pipe carries the child's verdict, 'y' or 'n'. The done pipe keeps the child alive
  // and its lock in place: the child blocks on it until the parent has made its attempts.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    bool ok = fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0;
    char c = ok ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  // This read blocks until the child has tried for its lock, so the attempts below cannot run too
  // early and no sleep is needed.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::unique_ptr<platform::File> f;
  EXPECT_EQ(DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &f).kind(),
            Status::kSharingViolation);
  EXPECT_EQ(DefaultEnv()->RemoveFile(path).kind(), Status::kSharingViolation);
  (void)!write(done[1], "x", 1);
  // The record lock goes when the child exits, so the child must be collected before the last open
  // can be expected to succeed.
  waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &f).ok());
}

// Before a table is renamed over, any other open of it is told: another
// descriptor in this process, another process's, with or without a lock,
// for reading or writing, through the wrappers a test puts around a file.
// Where the system cannot tell (another user's file without CAP_LEASE, a
// program that handles SIGURG, the lease break's signal), it says so with a
// kind of its own.
namespace {
// volatile sig_atomic_t is the type a signal handler may write. It stays 0 unless SIGURG really
// reaches OnUrgent.
volatile sig_atomic_t gUrgent = 0;
void OnUrgent(int) { gUrgent = 1; }
}  // namespace

// The File being checked does not count against itself: the check passes with f alone, fails while
// another descriptor exists and passes again once that one is closed.
TEST(Env, AnotherOpenOfAFileIsToldBeforeItIsRenamedOver) {
  cvtest::TempDir dir;
  const std::string path = dir / "T.dbf";
  cvtest::WriteFile(path, "table");
  ::chmod(path.c_str(), 0666);
  std::unique_ptr<platform::File> f;
  ASSERT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenReadWrite | platform::kOpenExclusive, &f).ok());
  EXPECT_TRUE(DefaultEnv()->CheckSoleOpen(f.get()).ok());
  // A reader matters as much as a writer, because after a rename it would go on reading the old
  // file.
  for (int mode : {O_RDONLY, O_RDWR}) {
    const int other = ::open(path.c_str(), mode);
    EXPECT_EQ(DefaultEnv()->CheckSoleOpen(f.get()).kind(), Status::kSharingViolation) << "mode " << mode;
    ::close(other);
  }
  EXPECT_TRUE(DefaultEnv()->CheckSoleOpen(f.get()).ok());
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDONLY);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  // This child opens the file and takes no lock, so a test that looked only for locks would miss
  // it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    // While this object is in scope DefaultEnv() is the fault Env, so wrapped is a wrapper's File
    // and the check has to get through to the descriptor beneath it.
    cvtest::ScopedFaultEnv faults;
    std::unique_ptr<platform::File> wrapped;
    ASSERT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenReadWrite, &wrapped).ok());
    EXPECT_EQ(DefaultEnv()->CheckSoleOpen(wrapped.get()).kind(), Status::kSharingViolation);
  }
  // The wrapped File is closed by now, so the child's open is the one left to be found.
  EXPECT_EQ(DefaultEnv()->CheckSoleOpen(f.get()).kind(), Status::kSharingViolation);
  (void)!write(done[1], "x", 1);
  waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_TRUE(DefaultEnv()->CheckSoleOpen(f.get()).ok());

  // With a handler for SIGURG in place the check declines to answer. The result is neither OK nor
  // kSharingViolation, which lets a caller tell "in use" from "cannot say". The previous action is
  // put back before the result is looked at.
  struct sigaction handler = {}, previous = {};
  handler.sa_handler = OnUrgent;
  ASSERT_EQ(::sigaction(SIGURG, &handler, &previous), 0);
  const Status handled = DefaultEnv()->CheckSoleOpen(f.get());
  ::sigaction(SIGURG, &previous, nullptr);
  EXPECT_FALSE(handled.ok());
  EXPECT_NE(handled.kind(), Status::kSharingViolation);
  // The program's own handler must not have run as a side effect of the check.
  EXPECT_EQ(gUrgent, 0);
  // Left open, f would itself be another open of the path while the check below runs.
  f.reset();

  if (::geteuid() != 0) {
    GTEST_SKIP() << "another user's file needs root to open it as that user (setuid); not run as root";
  }
  ASSERT_TRUE(cvtest::LetOtherUsersThrough(dir.path()));
  // The file was set to 0666 above, so this user can open it for writing; what fails is the lease,
  // which needs the owner or CAP_LEASE. A return of -1 marks a failed open.
  std::optional<int> kind = cvtest::RunAsUser(64001, 64001, [&] {
    std::unique_ptr<platform::File> mine;
    if (!DefaultEnv()->OpenFile(path, platform::kOpenReadWrite, &mine).ok()) return -1;
    return int(DefaultEnv()->CheckSoleOpen(mine.get()).kind());
  });
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, int(Status::kAccessDenied)) << "a file another user owns: no lease without CAP_LEASE";
}

// A shared open that empties its file leaves alone a file another program
// holds, by flock or by a record lock; released, the file is emptied.
TEST(Env, TruncationLeavesAFileAnotherProgramHolds) {
  cvtest::TempDir dir;
  const std::string path = dir / "users.net";
  // On Linux flock and POSIX record locks do not see each other on a local file system, so the
  // truncating open has to respect both kinds and each one gets a round.
  struct Holder {
    const char* name;
    bool (*lock)(int fd);
  } holders[] = {
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }},
      {"lockf", [](int fd) { return ::lockf(fd, F_TLOCK, 0) == 0; }},
  };
  for (const Holder& h : holders) {
    // Written anew in each round, because the round before ended by emptying the file.
    cvtest::WriteFile(path, "3\nalice\nbob\n");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      char c = fd >= 0 && h.lock(fd) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(done[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << h.name;
    std::unique_ptr<platform::File> f;
    // kOpenExclusive is not among the flags: an open that wants no lock for itself must still ask
    // before it empties the file.
    EXPECT_EQ(DefaultEnv()->OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, &f)
                  .kind(),
              Status::kSharingViolation)
        << h.name;
    EXPECT_EQ(cvtest::ReadFile(path), "3\nalice\nbob\n") << h.name;
    (void)!write(done[1], "x", 1);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    ASSERT_TRUE(
        DefaultEnv()->OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, &f).ok())
        << h.name;
    // The shared open keeps no lock: an exclusive open may follow.
    std::unique_ptr<platform::File> other;
    EXPECT_TRUE(DefaultEnv()->OpenFile(path, platform::kOpenRead | platform::kOpenExclusive, &other).ok()) << h.name;
    f.reset();
    // Nothing was written through f, so the empty content comes from the truncation alone.
    EXPECT_EQ(cvtest::ReadFile(path), "") << h.name;
  }
}

// A size or an attribute asked of a link is refused, not taken from what
// the link points to.
TEST(Env, SizeAndAttributeAreNeverALinksTarget) {
  MixedDir m;
  uint64_t size = 0;
  ASSERT_TRUE(DefaultEnv()->GetFileSize(m.dir / "file.dbf", &size).ok());
  // The four bytes of "data". A query that followed tofile would report the same 4 instead of
  // refusing.
  EXPECT_EQ(size, 4u);
  for (const char* name : {"tofile", "dangling", "todir", "sub", "fifo"}) {
    bool ro = false;
    EXPECT_EQ(DefaultEnv()->GetFileSize(m.dir / name, &size).kind(), Status::kNotRegularFile) << name;
    EXPECT_EQ(DefaultEnv()->IsReadOnly(m.dir / name, &ro).kind(), Status::kNotRegularFile) << name;
  }
}

// The replacement is what the file it replaces was to others; a link in
// the target's place is refused, never written through or replaced; a
// failure leaves no temporary behind.
TEST(Env, WriteFileAtomicallyKeepsAccessAndNeverWritesThroughALink) {
  cvtest::TempDir dir;
  // Mode 0444 shows that a read-only file can be replaced as well: rename(2) needs write
  // permission on the directory, not on the file.
  for (mode_t mode : {mode_t(0640), mode_t(0444)}) {
    cvtest::WriteFile(dir / "j.rescue", "old");
    ASSERT_EQ(chmod((dir / "j.rescue").c_str(), mode), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "j.rescue", "new").ok());
    EXPECT_EQ(cvtest::ReadFile(dir / "j.rescue"), "new");
    EXPECT_EQ(ModeOf(dir / "j.rescue"), mode);
    // Makes the file writable again, since the next round rewrites it in place and 0444 would stop
    // a user other than root.
    ASSERT_EQ(chmod((dir / "j.rescue").c_str(), 0644), 0);
  }
  // A new file: its owner's only, or what it is told to match.
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "fresh", "x").ok());
  EXPECT_EQ(ModeOf(dir / "fresh"), 0600u);
  cvtest::WriteFile(dir / "journal.jn1", "j");
  ASSERT_EQ(chmod((dir / "journal.jn1").c_str(), 0660), 0);
  // The third argument names the file whose access the new one takes over. Here 0660 replaces the
  // 0600 that a new file otherwise gets.
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "journal.jn1.rescue", "copy", dir / "journal.jn1").ok());
  EXPECT_EQ(ModeOf(dir / "journal.jn1.rescue"), 0660u);

  cvtest::TempDir outside;
  cvtest::WriteFile(outside / "secret", "outside");
  // The targets lie in another directory, so a write that followed a link would show up there,
  // while one that renamed over the link would turn it into a regular file here.
  ASSERT_EQ(symlink((outside / "secret").c_str(), (dir / "users.net").c_str()), 0);
  ASSERT_EQ(symlink((outside / "none").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"users.net", "dangling"}) {
    EXPECT_EQ(platform::WriteFileAtomically(dir / name, "0\r\n").kind(), Status::kNotRegularFile) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
  }
  // The file whose access is copied must be a regular file too; a link in that place is refused.
  EXPECT_EQ(platform::WriteFileAtomically(dir / "copy", "x", dir / "users.net").kind(), Status::kNotRegularFile);
  EXPECT_EQ(cvtest::ReadFile(outside / "secret"), "outside");
  EXPECT_FALSE(std::filesystem::exists(outside / "none"));

  // A directory that is not empty stands where the file should go, and a file cannot be renamed
  // over a directory.
  std::filesystem::create_directory(dir / "taken");
  cvtest::WriteFile(dir / "taken/inside", "x");
  EXPECT_FALSE(platform::WriteFileAtomically(dir / "taken", "y").ok());
  size_t temporaries = 0;
  // Temporaries end in ".tmp", so this counts leftovers of all the writes above, the refused ones
  // included.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    temporaries += e.path().extension() == ".tmp";
  EXPECT_EQ(temporaries, 0u);
}
