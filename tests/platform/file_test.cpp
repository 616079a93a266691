/*
 * Exercises BinaryFile on real files in a temporary directory: which open modes create or empty a
 * file, how seeks, reads and writes move the position, and when an open is refused. Open without
 * an error argument throws FileException on failure, while the form that takes a pointer returns
 * false and, if the pointer is not null, fills in the cause. Where contents matter, they are read
 * back through cvtest::ReadFile rather than through the object under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/framework/file.h"
#include "test_support.h"

using platform::BinaryFile;
using platform::FileException;

TEST(BinaryFile, ModesDecideCreationAndTruncation) {
  cvtest::TempDir dir;
  std::string path = dir / "f.bin";
  BinaryFile f;
  // Missing without creation: raised, or reported by the result.
  EXPECT_THROW(f.Open(path, BinaryFile::kModeReadWrite), FileException);
  FileException error(FileException::kNone, 0, "");
  EXPECT_FALSE(f.Open(path, BinaryFile::kModeRead, &error));
  EXPECT_EQ(error.cause(), FileException::kFileNotFound);
  EXPECT_FALSE(f.IsOpen());

  cvtest::WriteFile(path, "abcdef");
  // Create by itself empties an existing file, so the no-truncate flag is what keeps the six bytes
  // here. The same open without it, just below, finds a length of 0.
  f.Open(path, BinaryFile::kModeReadWrite | BinaryFile::kModeCreate | BinaryFile::kModeNoTruncate);
  EXPECT_EQ(f.GetLength(), 6u);
  f.Close();
  f.Open(path, BinaryFile::kModeReadWrite | BinaryFile::kModeCreate);
  EXPECT_EQ(f.GetLength(), 0u);
  f.Close();
}

TEST(BinaryFile, SeekReadWriteAndLength) {
  cvtest::TempDir dir;
  std::string path = dir / "f.bin";
  cvtest::WriteFile(path, "0123456789");
  BinaryFile f;
  f.Open(path, BinaryFile::kModeReadWrite);
  char buf[8] = {};
  // Three back from the end of ten bytes is position 7, so a read of eight gets only the bytes at
  // 7, 8 and 9.
  EXPECT_EQ(f.Seek(-3, BinaryFile::kEnd), 7u);
  EXPECT_EQ(f.Read(buf, sizeof buf), 3u);  // short only at the end
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f.Read(buf, 1), 0u);
  // The write replaces bytes 2 and 3 and leaves the position at 4. Skipping one gives 5, so the
  // next read starts at "5".
  f.Seek(2, BinaryFile::kBegin);
  f.Write("xy", 2);
  EXPECT_EQ(f.GetPosition(), 4u);
  f.Seek(1, BinaryFile::kCurrent);
  EXPECT_EQ(f.Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "56");
  EXPECT_THROW(f.Seek(-100, BinaryFile::kCurrent), FileException);
  // The file now holds "01xy456789", and keeping five bytes leaves "01xy4".
  f.SetLength(5);
  EXPECT_EQ(f.GetLength(), 5u);
  f.Flush();
  f.Close();
  EXPECT_EQ(cvtest::ReadFile(path), "01xy4");
  // A closed file raises.
  EXPECT_THROW(f.Read(buf, 1), FileException);
  EXPECT_THROW(f.Write("a", 1), FileException);
}

TEST(BinaryFile, ExclusiveOpensExcludeEachOther) {
  cvtest::TempDir dir;
  std::string path = dir / "f.bin";
  cvtest::WriteFile(path, "x");
  BinaryFile a, b, c;
  a.Open(path, BinaryFile::kModeReadWrite | BinaryFile::kModeShareExclusive);
  FileException error(FileException::kNone, 0, "");
  EXPECT_FALSE(b.Open(path, BinaryFile::kModeRead | BinaryFile::kModeShareExclusive, &error));
  EXPECT_EQ(error.cause(), FileException::kSharingViolation);
  // A create that would truncate must not empty the held file either.
  EXPECT_FALSE(c.Open(path, BinaryFile::kModeReadWrite | BinaryFile::kModeCreate | BinaryFile::kModeShareExclusive,
                      nullptr));
  EXPECT_EQ(cvtest::ReadFile(path), "x");
  // Closing the first holder gives up its claim, so the open that failed for b above now succeeds
  // unchanged.
  a.Close();
  EXPECT_TRUE(b.Open(path, BinaryFile::kModeRead | BinaryFile::kModeShareExclusive, nullptr));
}

#ifndef _WIN32  // links and FIFOs made the POSIX way; Windows: tests/platform/win32/
// A journal name that is a link or a FIFO: refused at once, the link's
// target neither emptied nor made.
TEST(BinaryFile, LinksAndSpecialFilesAreRefused) {
  cvtest::TempDir dir, outside;
  cvtest::WriteFile(outside / "kept.bin", "outside bytes");
  ASSERT_EQ(symlink((outside / "kept.bin").c_str(), (dir / "a.jn1").c_str()), 0);
  // The target does not exist, so a create that followed this link would make a file outside dir.
  ASSERT_EQ(symlink((outside / "none").c_str(), (dir / "b.jn1").c_str()), 0);
  // Nothing ever opens the other end of this FIFO, so an ordinary blocking open for reading would
  // hang the test instead of failing.
  ASSERT_EQ(mkfifo((dir / "c.jn1").c_str(), 0644), 0);
  const unsigned kModes[] = {BinaryFile::kModeRead, BinaryFile::kModeReadWrite | BinaryFile::kModeShareExclusive,
                             BinaryFile::kModeReadWrite | BinaryFile::kModeCreate};
  for (const char* name : {"a.jn1", "b.jn1", "c.jn1"}) {
    for (unsigned mode : kModes) {
      BinaryFile f;
      FileException error(FileException::kNone, 0, "");
      EXPECT_FALSE(f.Open(dir / name, mode, &error)) << name << " " << mode;
      EXPECT_EQ(error.cause(), FileException::kAccessDenied) << name << " " << mode;
    }
  }
  EXPECT_EQ(cvtest::ReadFile(outside / "kept.bin"), "outside bytes");
  EXPECT_FALSE(std::filesystem::exists(outside / "none"));
}
#endif
