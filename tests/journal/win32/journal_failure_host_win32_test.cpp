// The host program's unattended answer to the journal writer's question on
// Windows, where nobody can click: the host program, running a copy of the
// task library whose journal write-backs are all refused
// (refused_write_back_host.cpp), repairs the journals of an installation
// with --journal-failure retry and cancel.
// No box comes up; the host answers, and the journal keeps its entries.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "journal_test_util.h"
#include "test_support.h"
#include "win32/child_process.h"

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Win32JournalFailure, HostProgramAnswersRetryAndCancelUnattended) {
  const struct {
    const char* answer;
    size_t oks;
  } kCases[] = {{"retry", 3}, {"cancel", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    cvtest::TempDir dir;
    std::filesystem::create_directories(dir / "cy/sub");
    cvtest::WriteFile(dir / "corprd18.ini", "[SKU]\nID=Corvantis\nINIFile=Corv18.ini\n");
    cvtest::WriteFile(dir / "Corv18.ini", "[GlobalOptions]\nCurrYearDirectory=" + (dir / "cy") + "\n");
    // One record under two keys: the repair rewrites the journal.
    const std::string journal = jtest::Journal(
        3, {{1, "EFMAIN", "K2", "STATECODE", "NY"}, {1, "EFMAIN", "K1", "STATECODE", "NY"}});
    cvtest::WriteFile(dir / "cy/sub/a.jn1", journal);

    // The program finds its library by this name, and the library asks the
    // program for the answer.
    ASSERT_TRUE(::SetEnvironmentVariableW(
        L"CVDBRX_LIBRARY", (cvtest::ProgramDirectory() + L"cvdbrx-refused-write-back.dll").c_str()));
    const std::wstring command = L"\"" + cvtest::ProgramDirectory() + L"cvdbrx.exe\"" +
                                 L" --install-dir \"" + cvtest::Utf16(dir.path()) + L"\" --journal-failure " +
                                 cvtest::Utf16(c.answer) + L" repair-journals";
    cvtest::RunChild(command, cvtest::Utf16(dir / "run.log"));
    const std::string log = cvtest::ReadFile(dir / "run.log");
    EXPECT_NE(log.find("unable to open and update the following Clientra journal file:"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "(answered OK by --journal-failure retry"), c.oks) << log;
    EXPECT_EQ(Count(log, "(answered Cancel by --journal-failure)"), 1u) << log;
    // Nothing could be written back: the journal holds what it held, or its
    // rescue copy does until the next run puts it back.
    const bool kept = cvtest::ReadFile(dir / "cy/sub/a.jn1") == journal ||
                      std::filesystem::exists(dir / "cy/sub/a.jn1.rescue");
    EXPECT_TRUE(kept) << log;
  }
}

}  // namespace
