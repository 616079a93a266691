// The definitions `cvdbrx schedule install` writes, as text: a path of any
// characters reaches the program as it is, through systemd's quoting or
// the Windows command line's, and an unsafe one is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "tools/schedule_units.h"

namespace {

// Leaves the account fields at their defaults; a test that needs another account sets it on the
// returned copy.
tool::ScheduleTarget Target(const std::string& dir) {
  tool::ScheduleTarget t;
  t.program = "/opt/cvdbrx/bin/cvdbrx";
  t.installDir = dir;
  t.name = "cvdbrx-tuneup";
  return t;
}

// Gives the first line beginning with `start`, without its newline, or an empty string when there
// is none. The search includes the newline before it, so a match in mid-line does not count, nor
// does the text's very first line. In "[Service]\nType=oneshot\n" the newlines are at 9 and 22, so
// 22 - 9 - 1 = 12 characters are taken from position 10.
std::string LineOf(const std::string& text, const std::string& start) {
  const size_t at = text.find("\n" + start);
  if (at == std::string::npos) return std::string();
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(ScheduleUnits, SystemdWordsKeepEveryCharacterOfAPath) {
  // Each word is put in double quotes, which keeps spaces together and a lone semicolon from
  // separating commands. Inside them quotes and backslashes get a backslash, percent and dollar
  // signs are doubled, and control characters become two-digit hex escapes, so the "b" after \x0a
  // is not taken as a digit. A single quote and UTF-8 bytes pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/office", "\"/srv/office\""},
      {"/srv/my office", "\"/srv/my office\""},
      {"/srv/\"q\"", "\"/srv/\\\"q\\\"\""},
      {"/srv/it's", "\"/srv/it's\""},
      {"/srv/100%", "\"/srv/100%%\""},          // a specifier otherwise
      {"/srv/%h", "\"/srv/%%h\""},
      {"/srv/$HOME", "\"/srv/$$HOME\""},        // a variable otherwise
      {"/srv/${X}", "\"/srv/$${X}\""},
      {"/srv/a\\b", "\"/srv/a\\\\b\""},
      {"/srv/line\nbreak\ttab", "\"/srv/line\\x0abreak\\x09tab\""},
      {"/srv/;", "\"/srv/;\""},
      {"/srv/caf\xc3\xa9", "\"/srv/caf\xc3\xa9\""},
  };
  for (const auto& [path, word] : cases) EXPECT_EQ(tool::SystemdWord(path), word) << path;
}

TEST(ScheduleUnits, TheServiceRunsIfDueOnTheInstallationAndTheTimerStartsIt) {
  tool::ScheduleTarget t = Target("/srv/my office/100%");
  const std::string service = tool::ServiceUnit(t);
  // The whole line is compared, because the order matters too: the installation's option stands
  // before the command, and the command's own options after it.
  EXPECT_EQ(LineOf(service, "ExecStart="),
            "ExecStart=\"/opt/cvdbrx/bin/cvdbrx\" \"--install-dir\" \"/srv/my office/100%%\" \"run\" \"--if-due\" "
            "\"--quiet\"");
  EXPECT_EQ(LineOf(service, "Type="), "Type=oneshot");
  EXPECT_EQ(LineOf(service, "User="), "");  // root's, or the user's own manager's
  t.runAs = "office";
  EXPECT_EQ(LineOf(tool::ServiceUnit(t), "User="), "User=office");
  // The timer fires every quarter of an hour whatever the task's schedule says; --if-due in the
  // service decides whether that start does anything. The two units are tied together by the
  // target's name.
  const std::string timer = tool::TimerUnit(t);
  EXPECT_EQ(LineOf(timer, "OnCalendar="), "OnCalendar=*:0/15");
  EXPECT_EQ(LineOf(timer, "Persistent="), "Persistent=true");
  EXPECT_EQ(LineOf(timer, "Unit="), "Unit=cvdbrx-tuneup.service");
  EXPECT_EQ(LineOf(timer, "WantedBy="), "WantedBy=timers.target");
}

TEST(ScheduleUnits, NamesAndUsersThatCannotBeWrittenAreRefused) {
  for (const char* ok : {"cvdbrx-tuneup", "office_2", "A"}) EXPECT_EQ(tool::ScheduleNameProblem(ok), "") << ok;
  // An empty answer means the name is usable. The refused names are std::string because one is
  // built at run time, 65 characters long.
  for (const std::string& bad : std::vector<std::string>{"", "-x", "a b", "a/b", "a.service", "a@b", "x%i",
                                                         std::string(65, 'a')})
    EXPECT_NE(tool::ScheduleNameProblem(bad), "") << bad;
  // A dot is allowed in a user name though not in a schedule name. A newline must be refused, as
  // it would begin another line of the unit.
  EXPECT_EQ(tool::UserNameProblem("office.admin"), "");
  for (const char* bad : {"", "-x", "a b", "a\nb", "%u"}) EXPECT_NE(tool::UserNameProblem(bad), "") << bad;
}

TEST(ScheduleUnits, WindowsArgumentsAreReadBackAsWritten) {
  // Backslashes are left alone unless a quote follows them, the closing one included. For a\"b the
  // one backslash becomes two and the quote gets its own, three in all; two at the end of a path
  // become four. Empty text still needs its pair of quotes, or the argument would vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Corvantis", "\"C:\\Corvantis\""},
      {"C:\\Program Files\\Corvantis", "\"C:\\Program Files\\Corvantis\""},
      {"C:\\", "\"C:\\\\\""},                    // a backslash before the closing quote, doubled
      {"C:\\a\\\\", "\"C:\\a\\\\\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},               // backslashes before a quote: doubled, and the quote escaped
      {"", "\"\""},
  };
  for (const auto& [text, argument] : cases) {
    EXPECT_EQ(tool::WindowsArgument(text), argument) << text;
#ifdef _WIN32
    // And the system's own reading gives the text back.
    const std::string line = "program.exe " + argument;
    // Widening byte by byte is right only while the cases are plain ASCII.
    std::wstring wide(line.begin(), line.end());
    int n = 0;
    LPWSTR* argv = ::CommandLineToArgvW(wide.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    // The first word of a command line is split by rules of its own, so the argument under test is
    // put second.
    ASSERT_EQ(n, 2) << line;
    EXPECT_EQ(std::wstring(argv[1]), std::wstring(text.begin(), text.end())) << line;
    ::LocalFree(argv);
#endif
  }
}

TEST(ScheduleUnits, TheTaskXmlRunsIfDueAndRefusesAPathTaskSchedulerWouldExpand) {
  // The ampersand and angle brackets try the XML escaping, and the single percent sign shows that
  // one alone is no reason to refuse.
  tool::ScheduleTarget t;
  t.program = "C:\\Corvantis & Co\\cvdbrx.exe";
  t.installDir = "C:\\Corvantis & Co\\<office> 100%";
  t.name = "cvdbrx-tuneup";
  t.user = true;
  std::string xml, error;
  ASSERT_TRUE(tool::TaskXml(t, &xml, &error)) << error;
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", 0), 0u);
  EXPECT_NE(xml.find("<Command>C:\\Corvantis &amp; Co\\cvdbrx.exe</Command>"), std::string::npos) << xml;
  // Two layers in order: each argument is quoted for the command line first, then the whole is
  // escaped for XML, so the added quotes appear as &quot; too.
  EXPECT_NE(xml.find("<Arguments>&quot;--install-dir&quot; &quot;C:\\Corvantis &amp; Co\\&lt;office&gt; 100%&quot; "
                     "&quot;run&quot; &quot;--if-due&quot; &quot;--quiet&quot;</Arguments>"),
            std::string::npos)
      << xml;
  // The same quarter hour as the systemd timer's.
  EXPECT_NE(xml.find("<Interval>PT15M</Interval>"), std::string::npos);
  // A user's task runs under that user's own logon, so the system account must not appear anywhere
  // in it.
  EXPECT_NE(xml.find("<LogonType>InteractiveToken</LogonType>"), std::string::npos);
  EXPECT_EQ(xml.find("S-1-5-18"), std::string::npos);
  t.user = false;
  ASSERT_TRUE(tool::TaskXml(t, &xml, &error)) << error;
  EXPECT_NE(xml.find("<UserId>S-1-5-18</UserId>"), std::string::npos);  // the machine's: SYSTEM

  // Two percent signs are enough to refuse, even in "100%\50%", since the text between them could
  // be read as a variable's name. A carriage return is refused as well.
  for (const char* dir : {"C:\\%TEMP%", "C:\\100%\\50%", "C:\\a\rb"}) {
    t.installDir = dir;
    // Emptied so that the message checked below comes from this call and not from the path before.
    error.clear();
    EXPECT_FALSE(tool::TaskXml(t, &xml, &error)) << dir;
    EXPECT_NE(error.find(dir), std::string::npos) << error;
  }
  EXPECT_EQ(tool::XmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
}

}  // namespace
