// The text file the tune-up log is written through: CRLF on disk, opens
// that create without truncating, and failures raised as file exceptions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "fault_env.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/framework/text_file.h"
#include "test_support.h"

namespace {

using platform::TextFile;

// Keeps what the file holds and creates it when missing. Each test that reopens a file with old
// content seeks to the end itself before it writes.
constexpr unsigned kAppend = TextFile::modeCreate | TextFile::modeNoTruncate | TextFile::modeWrite;

TEST(TextFile, LineEndsReachTheDiskAsCrLf) {
  cvtest::TempDir dir;
  {
    TextFile f(dir / "a.txt", kAppend);
    f.WriteString("one\ntwo\n\nend");
    f.WriteString("\r\n");  // text mode turns every "\n" into CRLF, as the framework's
    f.Close();
  }
  // Each "\n" gains a "\r" whatever stands before it, so "\n\n" becomes two full CRLFs and the
  // "\r\n" of the second write comes out as "\r\r\n".
  EXPECT_EQ(cvtest::ReadFile(dir / "a.txt"), "one\r\ntwo\r\n\r\nend\r\r\n");
}

TEST(TextFile, CreateWithoutTruncateKeepsAndAppends) {
  cvtest::TempDir dir;
  cvtest::WriteFile(dir / "log.txt", "old line\r\n");
  for (const char* text : {"first\n", "second\n"}) {
    TextFile f(dir / "log.txt", kAppend);
    // SeekToEnd returns the offset it reaches in bytes on disk: 10 in the first round ("old line"
    // and CRLF), 17 in the second, after "first" and its CRLF.
    EXPECT_EQ(f.SeekToEnd(), cvtest::ReadFile(dir / "log.txt").size());
    f.WriteString(text);
    f.Flush();
    f.Close();
  }
  EXPECT_EQ(cvtest::ReadFile(dir / "log.txt"), "old line\r\nfirst\r\nsecond\r\n");

  // Without modeNoTruncate, create empties the file.
  TextFile f(dir / "log.txt", TextFile::modeCreate | TextFile::modeWrite);
  f.Close();
  EXPECT_EQ(cvtest::ReadFile(dir / "log.txt"), "");
}

TEST(TextFile, WritesStayBufferedUntilFlush) {
  cvtest::TempDir dir;
  TextFile f(dir / "b.txt", kAppend);
  f.WriteString("pending\n");
  // The open has created the file already, so the empty result means the line is still in memory
  // and not that the file is missing.
  EXPECT_EQ(cvtest::ReadFile(dir / "b.txt"), "");
  // The position counts bytes still in the buffer, and counts them as they will reach the disk: 7
  // letters plus CR and LF make 9, not the 8 characters passed in.
  EXPECT_EQ(f.GetPosition(), 9u);
  f.Flush();
  EXPECT_EQ(cvtest::ReadFile(dir / "b.txt"), "pending\r\n");
  // The destructor writes what is left.
  f.WriteString("tail");
}

TEST(TextFile, OpeningAgainClosesTheFirstFileWithItsPendingLines) {
  cvtest::TempDir dir;
  TextFile f(dir / "first.txt", kAppend);
  f.WriteString("kept\n");
  // Open on an object that already has a file must write out the old buffer before it takes the
  // new path, or the pending line would be lost or land in second.txt.
  ASSERT_TRUE(f.Open(dir / "second.txt", kAppend));
  EXPECT_EQ(cvtest::ReadFile(dir / "first.txt"), "kept\r\n");
  EXPECT_EQ(f.path(), dir / "second.txt");
}

TEST(TextFile, ReadsLinesWithEitherLineEnd) {
  cvtest::TempDir dir;
  // Covers CRLF, a bare LF and a last line with no line end at all; that last one must still count
  // as a line before ReadString answers false.
  cvtest::WriteFile(dir / "r.txt", "a\r\nbb\nlast");
  TextFile f(dir / "r.txt", TextFile::modeRead);
  std::string line;
  std::vector<std::string> lines;
  while (f.ReadString(&line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "last"}));
}

#ifndef _WIN32  // links and FIFOs made the POSIX way; Windows: tests/platform/win32/
// A log or users file replaced by a link or a FIFO is neither written
// through nor waited on: the open fails at once as access denied.
TEST(TextFile, LinksAndSpecialFilesAreRefused) {
  cvtest::TempDir dir, outside;
  cvtest::WriteFile(outside / "other.txt", "other\r\n");
  ASSERT_EQ(symlink((outside / "other.txt").c_str(), (dir / "CLTUNEUP.TXT").c_str()), 0);
  // This link points to nothing. A creating open that followed it would make the target outside
  // the directory, which the last check of the test looks for.
  ASSERT_EQ(symlink((outside / "none").c_str(), (dir / "users.net").c_str()), 0);
  // Nothing ever opens the other end, so an open that waits for a partner would hang the test here
  // instead of failing.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
  const unsigned kTruncate = TextFile::modeCreate | TextFile::modeWrite;
  const struct {
    const char* name;
    unsigned mode;
  } kCases[] = {{"CLTUNEUP.TXT", kAppend | TextFile::modeShareExclusive},
                {"CLTUNEUP.TXT", kTruncate},
                {"users.net", kTruncate},
                {"fifo.txt", kAppend},
                {"fifo.txt", TextFile::modeRead}};
  // Each case runs through both ways of opening: Open returns false with kNotRegularFile in the
  // status, while the constructor turns the same refusal into an exception whose cause is
  // kAccessDenied.
  for (const auto& c : kCases) {
    TextFile f;
    platform::Status st;
    EXPECT_FALSE(f.Open(dir / c.name, c.mode, &st)) << c.name;
    EXPECT_EQ(st.kind(), platform::Status::kNotRegularFile) << c.name;
    try {
      TextFile g(dir / c.name, c.mode);
      ADD_FAILURE() << c.name << " opened";
    } catch (const platform::FileException& e) {
      EXPECT_EQ(e.cause(), platform::FileException::kAccessDenied) << c.name;
    }
  }
  EXPECT_EQ(cvtest::ReadFile(outside / "other.txt"), "other\r\n");
  EXPECT_FALSE(std::filesystem::exists(outside / "none"));
}
#endif

TEST(TextFile, FailuresRaiseFileExceptions) {
  cvtest::TempDir dir;
  try {
    TextFile f(dir / "missing-dir/x.txt", kAppend);
    FAIL() << "opened a file in a missing directory";
  } catch (const platform::FileException& e) {
    EXPECT_EQ(e.cause(), platform::FileException::kFileNotFound);
    EXPECT_EQ(e.fileName(), dir / "missing-dir/x.txt");
  }
  // A failed Open leaves the object without a file, so the write after it must throw and not drop
  // the text silently.
  TextFile closed;
  platform::Status st;
  EXPECT_FALSE(closed.Open(dir / "nope.txt", TextFile::modeRead, &st));
  EXPECT_EQ(st.kind(), platform::Status::kNotFound);
  EXPECT_THROW(closed.WriteString("x"), platform::FileException);

  cvtest::WriteFile(dir / "ro.txt", "keep");
  TextFile reader(dir / "ro.txt", TextFile::modeRead);
  // The refused write must leave nothing in the buffer: the Close that follows does not throw, and
  // the content on disk stays "keep".
  EXPECT_THROW(reader.WriteString("x"), platform::FileException);
  reader.Close();
  EXPECT_EQ(cvtest::ReadFile(dir / "ro.txt"), "keep");
}

TEST(TextFile, ExclusiveOpensExcludeEachOther) {
  cvtest::TempDir dir;
  TextFile a(dir / "x.txt", kAppend | TextFile::modeShareExclusive);
  TextFile b;
  platform::Status st;
  EXPECT_FALSE(b.Open(dir / "x.txt", kAppend | TextFile::modeShareExclusive, &st));
  EXPECT_EQ(st.kind(), platform::Status::kSharingViolation);
  // Close alone ends the exclusion; the object a is still alive when b gets the file.
  a.Close();
  EXPECT_TRUE(b.Open(dir / "x.txt", kAppend | TextFile::modeShareExclusive, &st));
}

// An Env whose files refuse writes, for the write-failure paths.
TEST(TextFile, AFailedWriteIsRaisedOnceAndTheFileStillCloses) {
  cvtest::TempDir dir;
  // Held by pointer so that it can be ended by reset() before the final read, while the directory
  // lives on.
  auto env = std::make_unique<cvtest::ScopedFaultEnv>();
  (*env)->Arm(cvtest::Refuse(cvtest::Mask(cvtest::FileOp::kWrite), "", cvtest::NoSpaceError("disk full")));
  {
    TextFile f(dir / "full.txt", kAppend);
    f.WriteString("lost\n");
    try {
      f.Flush();
      ADD_FAILURE() << "flush on a full disk succeeded";
    } catch (const platform::FileException& e) {
      EXPECT_EQ(e.cause(), platform::FileException::kDiskFull);
    }
    // New bytes give Close a write of its own to fail on, after the failure that Flush has already
    // reported.
    f.WriteString("also lost\n");
    EXPECT_THROW(f.Close(), platform::FileException);
    // Close throws and still lets go of the file, so a caller that catches the exception is not
    // left with an open handle.
    EXPECT_FALSE(f.IsOpen());
    f.Close();  // a second close has nothing left to say
  }
  {
    // A destructor with unwritten bytes on a full disk does not throw.
    TextFile f(dir / "full.txt", kAppend);
    f.WriteString("dropped\n");
  }
  env.reset();
  // Only writes were refused, not opens, so the file exists but none of the three lines reached
  // it.
  EXPECT_EQ(cvtest::ReadFile(dir / "full.txt"), "");
}

}  // namespace
