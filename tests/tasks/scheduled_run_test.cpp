// The scheduled tune-up run on sample installations: what it logs, which
// tables it treats, what it resets, deletes and packs, and what it leaves
// the host's engine context with.
#include "scheduled_test_env.h"

#include "engine/build_threads.h"
#include "engine/options.h"

#include "platform/framework/dialog.h"
#include "platform/framework/exceptions.h"
#include "platform/framework/windows.h"
#include "settings/path_mapping.h"

namespace cvtest {
namespace {

const std::string kStamp = "Sunday, Mar 04, 2018 @ 09:05 PM\r\n";
const std::string kNotUpdated = "----No Clientra Files Updated--Corvantis is running\r\n";
// The detail every entry past the main-program check gets here (no display).
const std::string kNoDisplay = NoDisplayLogLine();

class ScheduledRunTest : public ScheduledRunFixture {};

TEST_F(ScheduledRunTest, MissingDataDirectoryLogsTheScanAndTouchesNothing) {
  SetSetting("ClientraDir", layout_.root + "NoSuchDir");
  // Compared with the count after the run, so the test does not depend on how many deleted records
  // the sample table holds.
  const uint32_t commonDeleted = Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount;

  EXPECT_EQ(task_.DoTask(&info_), 1);

  EXPECT_EQ(LogText(), kStamp + "----Unable to Scan the Common Directory\r\n");
  EXPECT_EQ(Progress().find("Reindexing clientra databases..."), std::string::npos);  // no table window
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "2\r\n");
  EXPECT_TRUE(Exists(layout_.commonFilesDir + "~users.lck"));
  EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
  EXPECT_EQ(Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount, commonDeleted);
}

// Settings the suite wrote on Windows: through [Paths] the run works in the
// installation's own directories; without it the run ends before any table,
// naming the setting, and no Windows path is taken for a relative name.
TEST_F(ScheduledRunTest, WindowsPathsAreMappedOrEndTheRunBeforeAnyTable) {
  if (!settings::PathMappingApplies()) GTEST_SKIP() << "Windows opens the suite's paths as written";
  const uint32_t efmainDeleted = Summary(Table("EFMAIN")).deletedCount;
  ASSERT_GT(efmainDeleted, 0u);
  const std::string journal = layout_.currYearDir + "ARCHIVE.jn1";
  const std::string journalBytes = ReadFile(journal);
  auto noSlash = [](const std::string& d) { return d.substr(0, d.size() - 1); };
  const struct {
    const char* key;
    const char* windows;
    std::string local;
  } settings[] = {{"CommonFiles", "F:\\COMMON", noSlash(layout_.commonFilesDir)},
                  {"ClientraDir", "f:/clientra/", noSlash(layout_.dataDir)},
                  {"SaveDirectory", "F:\\Save", noSlash(layout_.saveDir)},
                  {"CurrYearDirectory", "F:\\cy2018", noSlash(layout_.currYearDir)}};
  for (const auto& s : settings) {
    SCOPED_TRACE(s.key);
    SetSetting(s.key, s.windows);
    try {
      task_.DoTask(&info_);
      ADD_FAILURE() << "the run used an unmapped Windows path";
    } catch (const platform::InvalidArgException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("] ") + s.key + " names " + s.windows), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(Summary(Table("EFMAIN")).deletedCount, efmainDeleted);
    EXPECT_EQ(ReadFile(journal), journalBytes);
    EXPECT_FALSE(Exists(layout_.commonFilesDir + "CLTUNEUP.TXT"));
    EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
    SetSetting(s.key, s.local);
  }

  for (const auto& s : settings) SetSetting(s.key, s.windows);
  const std::string conf = layout_.root + "cvdbrx.conf";
  WriteFile(conf, ReadFile(conf) + "[Paths]\r\nF:\\=" + layout_.root + "\r\n");
  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_NE(LogText().find("----Clientra files partially updated\r\n"), std::string::npos);
  EXPECT_EQ(Summary(Table("EFMAIN")).deletedCount, 0u);
  EXPECT_NE(ReadFile(journal), journalBytes);
  EXPECT_FALSE(TempFilesLeft(layout_.saveDir));
}

// The host grants build threads (bin/cvdbrx grants its cores), yet a
// tune-up of 8-record tables starts none: every index build and duplicate
// scan is under the threaded-build threshold and stays on the run's thread.
// With the threshold at 0 the same run builds on threads, which the count
// sees.
class SmallTableThreads : public ScheduledRunTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SmallTableThreads, ATuneUpStartsBuildThreadsOnlyAboveTheThreshold) {
  context_.sortThreads = 7;
  engine::UseThreadedBuildRecords(GetParam());
  const uint64_t before = engine::BuildThreadsStarted();
  const int32_t result = task_.DoTask(&info_);
  const uint64_t started = engine::BuildThreadsStarted() - before;
  engine::UseThreadedBuildRecords(engine::kThreadedBuildRecords);
  EXPECT_EQ(result, 0);
  if (GetParam() == 0) {
    EXPECT_GT(started, 0u);
  } else {
    EXPECT_EQ(started, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SmallTableThreads, ::testing::Values(engine::kThreadedBuildRecords, 0u));

TEST_F(ScheduledRunTest, NoTablesResetsUsersPacksButDeletesNoTemporaryFile) {
  KeepOnly({});

  EXPECT_EQ(task_.DoTask(&info_), 1);

  EXPECT_EQ(LogText(), kStamp + kNotUpdated + kNoDisplay);
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "0\r\n");
  EXPECT_FALSE(Exists(layout_.commonFilesDir + "~users.lck"));
  EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
  EXPECT_TRUE(TempFilesLeft(layout_.commonFilesDir));
  EXPECT_EQ(Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount, 0u);
}

// Ten tables, two of which cannot be treated: an uncatalogued one and one
// without a header.
class TwoOfTenFail : public ScheduledRunTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(TwoOfTenFail, PartialUpdate) {
  KeepOnly({"ALL", "EFMAIN", "EFSTATUS", "BPAUTH", "C18", "C18U", "CLIENT01", "CLNTS", "CLIENTS"});
  AddBrokenTable("BROKEN");
  std::vector<std::string> order = ScanOrder();
  ASSERT_EQ(order.size(), 10u);
  std::string details;
  for (const std::string& p : order)
    if (p == Table("CLIENTS") || p == Table("BROKEN")) details += "    --Unable to open " + p + "\r\n";
  info_.resetUsersAlways = GetParam();

  EXPECT_EQ(task_.DoTask(&info_), 0);

  EXPECT_EQ(LogText(), kStamp + "----Clientra files partially updated\r\n" + details + kNoDisplay);
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), GetParam() ? "0\r\n" : "2\r\n");
  EXPECT_EQ(Exists(layout_.commonFilesDir + "~users.lck"), GetParam() == 0);
  EXPECT_FALSE(TempFilesLeft(layout_.saveDir));
  EXPECT_FALSE(TempFilesLeft(layout_.commonFilesDir));
  EXPECT_TRUE(Exists(layout_.saveDir + "SMITH_JANE.sav"));
  EXPECT_EQ(Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount, 0u);
  // The treated tables carry the catalogue's tags and no deleted record.
  engine::TableSummary efmain = Summary(Table("EFMAIN"));
  EXPECT_EQ(efmain.deletedCount, 0u);
  EXPECT_GT(efmain.tags.size(), 1u);
  EXPECT_EQ(Summary(Table("CLIENTS")).deletedCount, 3u);  // left alone
}

INSTANTIATE_TEST_SUITE_P(ResetUsersAlways, TwoOfTenFail, ::testing::Values(0, 1));

class EveryTableFails : public ScheduledRunTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EveryTableFails, NothingUpdated) {
  KeepOnly({"CLIENTS"});
  AddBrokenTable("BROKEN");
  info_.resetUsersAlways = GetParam();

  EXPECT_EQ(task_.DoTask(&info_), 1);

  EXPECT_EQ(LogText(), kStamp + kNotUpdated + kNoDisplay);
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), GetParam() ? "0\r\n" : "2\r\n");
  EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
  EXPECT_TRUE(TempFilesLeft(layout_.commonFilesDir));
}

INSTANTIATE_TEST_SUITE_P(ResetUsersAlways, EveryTableFails, ::testing::Values(0, 1));

TEST_F(ScheduledRunTest, EmptyCommonFilesLogsAtTheRootAndLeavesCommonFilesAlone) {
  SetSetting("CommonFiles", "");
  const std::string rootLog = install_ / "root-CLTUNEUP.TXT";
  // With an empty setting the log's path is just a slash and the file name. The test Env sends
  // that path to a file inside the installation, so nothing is written to the real root.
  env_.moved["/CLTUNEUP.TXT"] = rootLog;

  EXPECT_EQ(task_.DoTask(&info_), 0);

  EXPECT_NE(ReadFile(rootLog).find("----Clientra files partially updated\r\n"), std::string::npos);
  EXPECT_FALSE(Exists(layout_.commonFilesDir + "CLTUNEUP.TXT"));
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "2\r\n");
  EXPECT_TRUE(TempFilesLeft(layout_.commonFilesDir));
  // The save directory does not hang on the CommonFiles setting, so its temporary files still go,
  // while those in the common directory are left.
  EXPECT_FALSE(TempFilesLeft(layout_.saveDir));
}

TEST_F(ScheduledRunTest, EmptyCommonFilesNeverResetsUsersAtTheRoot) {
  SetSetting("CommonFiles", "");
  env_.moved["/CLTUNEUP.TXT"] = install_ / "root-CLTUNEUP.TXT";
  const std::string rootUsers = install_ / "root-users.net";
  const std::string rootLock = install_ / "root-users.lck";
  WriteFile(rootUsers, "3\r\n");
  WriteFile(rootLock, "WS1");
  env_.moved["/users.net"] = rootUsers;
  env_.moved["/~users.lck"] = rootLock;
  info_.resetUsersAlways = 1;

  EXPECT_EQ(task_.DoTask(&info_), 0);

  EXPECT_EQ(ReadFile(rootUsers), "3\r\n");
  EXPECT_TRUE(Exists(rootLock));
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "2\r\n");
}

// The users file is emptied to "0" whatever it held, created when missing,
// and a missing lock file is no failure.
TEST_F(ScheduledRunTest, UsersResetTruncatesOrCreatesTheUsersFile) {
  KeepOnly({"EFMAIN"});
  const std::string users = layout_.commonFilesDir + "users.net";
  const std::string lock = layout_.commonFilesDir + "~users.lck";
  WriteFile(users, "12\r\nWS1\r\nWS2\r\n");

  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_EQ(ReadFile(users), "0\r\n");
  EXPECT_FALSE(Exists(lock));

  ASSERT_TRUE(platform::SystemEnv()->RemoveFile(users).ok());
  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_EQ(ReadFile(users), "0\r\n");
  EXPECT_FALSE(Exists(lock));
}

TEST_F(ScheduledRunTest, NoFilesUpdatedNamesTheInstalledEdition) {
  const struct {
    const char* id;
    const char* product;
  } kCases[] = {{"Corvantis", "Corvantis"}, {"Quessa", "Corvantis Quessa Edition"}, {"Tandry", "Corvantis Mirel Edition"}};
  KeepOnly({});
  const std::string productFile = layout_.root + "corprd18.ini";
  const std::string original = ReadFile(productFile);
  std::string expected;
  for (const auto& c : kCases) {
    std::string text = original;
    size_t at = text.find("ID=Corvantis\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, std::string("ID=") + c.id);
    WriteFile(productFile, text);
    ResetSettingsCaches();

    EXPECT_EQ(task_.DoTask(&info_), 1);

    expected += kStamp + "----No Clientra Files Updated--" + c.product + " is running\r\n" + kNoDisplay;
    EXPECT_EQ(LogText(), expected) << c.id;
  }
}

// The run settles the host's queue first: one waiting message is dispatched
// and half a second passes before any file is touched.
TEST_F(ScheduledRunTest, AWaitingMessageIsDispatchedBeforeAnyFileIsOpened) {
  struct Seen {
    std::vector<uint32_t> messages;
  } seen;
  platform::Window* host = platform::CreateWindowEntry("HostFrame", "Scheduler");
  // A lambda without captures, so it converts to a plain function pointer; the record of messages
  // reaches it through the context argument.
  platform::SetWindowProc(
      host,
      [](void* context, platform::Window*, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        static_cast<Seen*>(context)->messages.push_back(message);
        return 0;
      },
      &seen);
  // Posted and not sent, so the message waits in the queue until the run dispatches it.
  platform::PostMessage(host, platform::kWmUser + 7);
  bool opened = false;
  std::vector<uint32_t> atFirstOpen;
  std::vector<uint32_t> sleepsAtFirstOpen;
  // Only the first open counts: it freezes what had been dispatched and slept by then, and later
  // opens leave that picture alone.
  env_.onOpen = [&](const std::string&) {
    if (opened) return;
    opened = true;
    atFirstOpen = seen.messages;
    sleepsAtFirstOpen = clock_.sleeps();
  };

  task_.DoTask(&info_);
  // The procedure holds a pointer to seen, a local of this test, so it is detached before the
  // window goes.
  platform::SetWindowProc(host, nullptr, nullptr);
  platform::DestroyWindowEntry(host);

  ASSERT_TRUE(opened);
  EXPECT_EQ(atFirstOpen, std::vector<uint32_t>{platform::kWmUser + 7});
  EXPECT_EQ(sleepsAtFirstOpen, std::vector<uint32_t>{500});
}

// A log that cannot be opened ends the run after the journal repair: no
// table, users file, temporary file or common table is touched, and no
// window is left behind. The host hears why and gets the result 1.
TEST_F(ScheduledRunTest, LogThatCannotBeOpenedEndsTheRunAfterTheJournals) {
  ASSERT_TRUE(platform::SystemEnv()->CreateDirectory(layout_.commonFilesDir + "CLTUNEUP.TXT").ok());
  const std::string before = ReadFile(Table("EFMAIN"));
  const std::string archive = layout_.currYearDir + "ARCHIVE.jn1";
  const size_t archiveBefore = ReadFile(archive).size();
  const uint32_t commonDeleted = Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount;

  const EndedRun ended = RunAndWatch();
  EXPECT_EQ(ended.result, 1);
  EXPECT_EQ(platform::FileNamePart(ended.path), "CLTUNEUP.TXT");
  EXPECT_EQ(ended.reason, "Run ended: " + ended.path + ": access denied");

  EXPECT_LT(ReadFile(archive).size(), archiveBefore);
  EXPECT_EQ(ReadFile(Table("EFMAIN")), before);
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "2\r\n");
  EXPECT_TRUE(Exists(layout_.commonFilesDir + "~users.lck"));
  EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
  EXPECT_EQ(Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount, commonDeleted);
  EXPECT_EQ(context_.autoOpen, 1);
  EXPECT_EQ(task_.engineContext, nullptr);
  EXPECT_TRUE(platform::DialogWindows().empty());
}

TEST_F(ScheduledRunTest, ProgressRangeIsTheTableCountAndEachTableIsWorkedOnAtItsPosition) {
  std::vector<std::string> order = ScanOrder();
  const int32_t count = int32_t(order.size());
  // Where the bar stood when each table's file was first opened.
  std::map<std::string, int> positionAtOpen;
  env_.onOpen = [&](const std::string& path) {
    for (const std::string& t : order) {
      // Only the first open of a table is noted; when the same file is opened again, the bar's
      // earlier position stands.
      if (path != t || positionAtOpen.count(t)) continue;
      std::string text = Progress();
      size_t at = text.rfind("\"position\":");
      // The 11 characters skipped are the quoted name and its colon, which leaves the number at
      // the start. A value of -1 means the bar had not moved yet.
      positionAtOpen[t] = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 11);
    }
  };

  task_.DoTask(&info_);

  const std::string text = Progress();
  // The searches below start here, so that events of an earlier window are not taken for those of
  // the table window.
  size_t tableWindow = text.find("\"text\":\"Reindexing clientra databases...\"");
  ASSERT_NE(tableWindow, std::string::npos);
  EXPECT_NE(text.find("\"event\":\"range\"", tableWindow), std::string::npos);
  EXPECT_NE(text.find("\"range\":" + std::to_string(count) + "}", tableWindow), std::string::npos);
  // The bar moves before the table is opened: the first table is worked on at position 1 and the
  // last at the full range.
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(positionAtOpen[order[size_t(i)]], i + 1) << order[size_t(i)];
  EXPECT_NE(text.find("\"event\":\"destroyed\"", tableWindow), std::string::npos);
  EXPECT_TRUE(platform::DialogWindows().empty());
}

struct HostSettings {
  int32_t autoOpen;
  int8_t exclusive;
  int16_t durable;
};

// The values, not the bytes (and padding) of the object, name the test.
std::string Name(const HostSettings& s) {
  return "AutoOpen" + std::to_string(s.autoOpen) + "Exclusive" + std::to_string(s.exclusive) + "Durable" +
         std::to_string(s.durable);
}
void PrintTo(const HostSettings& s, std::ostream* os) { *os << Name(s); }

class HostContextRestored : public ScheduledRunTest, public ::testing::WithParamInterface<HostSettings> {};

TEST_P(HostContextRestored, AfterTheRunWithMaintenanceSettingsDuringIt) {
  context_.autoOpen = GetParam().autoOpen;
  context_.maintenanceExclusive = GetParam().exclusive;
  context_.maintenanceDurable = GetParam().durable;
  bool sawTableWork = false, maintenanceDuringTables = true;
  env_.onOpen = [&](const std::string& path) {
    // Compares the start of the path only. Files outside the data directory are ignored, because
    // this test makes no claim about the settings while they are open.
    if (path.rfind(layout_.dataDir, 0) != 0) return;
    sawTableWork = true;
    // Once false it stays false, so a single table file opened under other settings fails the
    // test.
    maintenanceDuringTables = maintenanceDuringTables && context_.autoOpen == 0 &&
                              context_.maintenanceExclusive == 1 && context_.maintenanceDurable == 1;
  };

  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_TRUE(sawTableWork);
  EXPECT_TRUE(maintenanceDuringTables);
  EXPECT_EQ(context_.autoOpen, GetParam().autoOpen);
  EXPECT_EQ(context_.maintenanceExclusive, GetParam().exclusive);
  EXPECT_EQ(context_.maintenanceDurable, GetParam().durable);
  EXPECT_EQ(task_.engineContext, nullptr);

  // A second run saves and restores the host's values afresh.
  context_.autoOpen = 7;
  // Had the values saved by the first run been used again, autoOpen would come back as the
  // parameter's value and not as 7.
  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_EQ(context_.autoOpen, 7);
}

INSTANTIATE_TEST_SUITE_P(Values, HostContextRestored,
                         ::testing::Values(HostSettings{1, 0, 0}, HostSettings{0, 1, 1}, HostSettings{1, 1, 0}),
                         [](const ::testing::TestParamInfo<HostSettings>& info) { return Name(info.param); });

TEST_F(ScheduledRunTest, TemporaryFileThatCannotBeDeletedEndsTheRunButRestoresAndCloses) {
  env_.refuseRemoval.insert(layout_.saveDir + "~$ret0001.tmp");
  env_.refuseRemoval.insert(layout_.saveDir + "~$ret0002.tmp");
  const uint32_t commonDeleted = Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount;
  ASSERT_GT(commonDeleted, 0u);

  const EndedRun ended = RunAndWatch();
  EXPECT_EQ(ended.result, 1);
  EXPECT_TRUE(ended.path == layout_.saveDir + "~$ret0001.tmp" || ended.path == layout_.saveDir + "~$ret0002.tmp")
      << ended.path;
  EXPECT_EQ(ended.Cause(), "sharing violation");

  EXPECT_EQ(context_.autoOpen, 1);
  EXPECT_EQ(context_.maintenanceExclusive, 0);
  EXPECT_EQ(context_.maintenanceDurable, 0);
  EXPECT_EQ(task_.engineContext, nullptr);
  EXPECT_TRUE(platform::DialogWindows().empty());
  EXPECT_NE(Progress().rfind("\"event\":\"destroyed\""), std::string::npos);
  // The log entry was complete before the clean-up and gets the reason as
  // its last detail; the common table was not packed and the common-files
  // temporary files are still there.
  const std::string log = LogText();
  EXPECT_NE(log.find("----Clientra files partially updated\r\n"), std::string::npos);
  const std::string detail = "    --" + ended.reason + "\r\n";
  ASSERT_GE(log.size(), detail.size());
  EXPECT_EQ(log.substr(log.size() - detail.size()), detail);
  EXPECT_EQ(Summary(layout_.commonFilesDir + "eindb.dbf").deletedCount, commonDeleted);
  EXPECT_TRUE(TempFilesLeft(layout_.commonFilesDir));
}

// A directory whose name matches the temporary-file pattern is not a file
// to delete: it and what it holds stay, and the run ends as for a file that
// cannot be deleted.
TEST_F(ScheduledRunTest, DirectoryMatchingTheTemporaryPatternIsKeptAndEndsTheRun) {
  const std::string dir = layout_.saveDir + "~$drafts";
  ASSERT_TRUE(platform::SystemEnv()->CreateDirectory(dir).ok());
  WriteFile(dir + "/SMITH_JANE.sav", "client data");

  // Refused as the platform refuses to delete a directory as a file: access
  // denied, not a failing disk.
  const EndedRun ended = RunAndWatch();
  EXPECT_EQ(ended.result, 1);
  EXPECT_EQ(ended.Cause(), "access denied");
  EXPECT_EQ(ended.path, dir);

  EXPECT_EQ(ReadFile(dir + "/SMITH_JANE.sav"), "client data");
  EXPECT_EQ(context_.autoOpen, 1);
  EXPECT_EQ(task_.engineContext, nullptr);
  EXPECT_TRUE(platform::DialogWindows().empty());
}

TEST_F(ScheduledRunTest, WithoutAnEngineContextNoTableIsTouched) {
  const std::string before = ReadFile(Table("EFMAIN")) + ReadFile(Table("EFSTATUS"));
  info_.engineContext = nullptr;

  EXPECT_EQ(task_.DoTask(&info_), 1);
  EXPECT_EQ(task_.DoTask(nullptr), 1);

  EXPECT_EQ(ReadFile(Table("EFMAIN")) + ReadFile(Table("EFSTATUS")), before);
  EXPECT_FALSE(Exists(layout_.dataDir + "BPAUTH.CDX"));
  EXPECT_EQ(LogText(), kStamp + kNotUpdated + kNoDisplay + kStamp + kNotUpdated + kNoDisplay);
  EXPECT_TRUE(TempFilesLeft(layout_.saveDir));
}

TEST_F(ScheduledRunTest, MainProgramRunningLeavesTheTablesButRepairsJournals) {
  // Class and title are those IsMainProgramRunning looks for, here on an entry made in the test's
  // own process.
  platform::Window* main = platform::CreateWindowEntry("QORTFRM18", "Corvantis - 2018 - Smith, Jane");
  const std::string before = ReadFile(Table("EFMAIN"));
  const std::string archive = layout_.currYearDir + "ARCHIVE.jn1";
  const size_t archiveBefore = ReadFile(archive).size();

  EXPECT_EQ(task_.DoTask(&info_), 1);
  // Removed before the checks, since the window list outlives this test and the entry would stop
  // the runs of later ones.
  platform::DestroyWindowEntry(main);

  EXPECT_EQ(LogText(), kStamp + kNotUpdated);
  EXPECT_EQ(ReadFile(Table("EFMAIN")), before);
  EXPECT_LT(ReadFile(archive).size(), archiveBefore);  // compacted all the same
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "2\r\n");
}

TEST_F(ScheduledRunTest, SuccessfulRunAndASecondEntry) {
  KeepOnly({"EFMAIN", "C18"});

  EXPECT_EQ(task_.DoTask(&info_), 0);
  const std::string first = LogText();
  EXPECT_EQ(first, kStamp + "----Clientra reindex successful!\r\n" + kNoDisplay);
  EXPECT_EQ(ReadFile(layout_.commonFilesDir + "users.net"), "0\r\n");

  EXPECT_EQ(task_.DoTask(&info_), 0);
  EXPECT_EQ(LogText(), first + kStamp + "----Clientra reindex successful!\r\n" + kNoDisplay);
}

}  // namespace
}  // namespace cvtest
