// The suite's main program on a Windows desktop: a window of its class and
// title, made here, is found by the tune-up that the host program runs in
// another process, and by its check just before; while it is open no table
// is touched, and once it is closed both say so and the run goes ahead. A
// window of the class whose title names another year is passed over.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "test_support.h"
#include "win32/child_process.h"

namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every table and index file of the installation, by path.
std::map<std::string, std::string> Tables(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dbf" || ext == ".cdx") out[e.path().string()] = Slurp(e.path());
  }
  return out;
}

HWND OpenWindow(const wchar_t* cls, const wchar_t* title) {
  return ::CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

TEST(Win32MainProgram, RunTouchesNoTableWhileTheMainWindowIsOpen) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QORTFRM18";
  ASSERT_NE(::RegisterClassW(&wc), 0);

  cvtest::TempDir dir;
  const std::wstring bin = cvtest::ProgramDirectory(), install = cvtest::Utf16(dir / "install");
  const std::wstring host = L"\"" + bin + L"cvdbrx.exe\" ";
  const std::wstring run = host + L"--progress none --install-dir \"" + install + L"\" run";
  const std::wstring check = host + L"--install-dir \"" + install + L"\" check";
  ASSERT_EQ(cvtest::RunChild(host + L"sample-install \"" + install + L"\"", cvtest::Utf16(dir / "sample.log"), true),
            0u)
      << Slurp(dir / "sample.log");
  const std::string log = dir / "install/Common/CLTUNEUP.TXT";

  // The main program, then a window of its class for another year, which
  // the search meets first (it is on top) and must pass over.
  HWND main = OpenWindow(L"QORTFRM18", L"Corvantis - 2018 - Smith, Jane");
  HWND lastYear = OpenWindow(L"QORTFRM18", L"Corvantis - 2017 - Smith, Jane");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(lastYear, nullptr);
  const std::map<std::string, std::string> before = Tables(dir / "install");
  ASSERT_FALSE(before.empty());
  cvtest::RunChild(check, cvtest::Utf16(dir / "check1.log"), true);
  EXPECT_NE(Slurp(dir / "check1.log").find("main program:      running"), std::string::npos)
      << Slurp(dir / "check1.log");
  EXPECT_NE(cvtest::RunChild(run, cvtest::Utf16(dir / "run1.log"), true), 0u);
  EXPECT_NE(Slurp(log).find("No Clientra Files Updated--Corvantis is running"), std::string::npos) << Slurp(log);
  EXPECT_TRUE(Tables(dir / "install") == before) << "a table changed while the main program ran";

  ::DestroyWindow(main);
  cvtest::RunChild(check, cvtest::Utf16(dir / "check2.log"), true);
  EXPECT_NE(Slurp(dir / "check2.log").find("main program:      not running"), std::string::npos)
      << Slurp(dir / "check2.log");
  EXPECT_EQ(cvtest::RunChild(run, cvtest::Utf16(dir / "run2.log"), true), 0u) << Slurp(dir / "run2.log");
  const std::string entries = Slurp(log);
  EXPECT_EQ(entries.find("is running"), entries.rfind("is running")) << entries;
  EXPECT_FALSE(Tables(dir / "install") == before) << "the run did nothing once the main program was closed";
  ::DestroyWindow(lastYear);
  ::UnregisterClassW(L"QORTFRM18", ::GetModuleHandleW(nullptr));
}

}  // namespace
