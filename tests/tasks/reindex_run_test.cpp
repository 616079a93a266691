// The direct reindex run on an installation made for the test: its settings,
// data and common-files directories, account record and transport library
// (the recording stand-in, or the real one posting to an HTTPS server on
// 127.0.0.1), with the progress window shown as JSON lines.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../database/db_test_util.h"
#include "engine/errors.h"
#include "https_test_server.h"
#include "platform/framework/app.h"
#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "platform/framework/message.h"
#include "platform/os/module.h"
#include "platform/framework/window_backend.h"
#include "res/strings.h"
#include "settings/caches.h"
#include "tasks/reindex_task.h"
#include "test_pki.h"
#include "test_support.h"
#include "transport_link.h"

namespace {

using dbtest::Row;

constexpr const char* kToken = "b2k9xq7mzp4rt8wn3cvh6jd5fya";
constexpr const char* kTableId = "bqx7a2mzk";
constexpr const char* kAccount = "CVA-004417";
// Posted without a window, so it travels as a thread message; ProbeApp recognises it by this
// number.
constexpr uint32_t kProbeMessage = 0x8123;

const std::vector<engine::FieldSpec> kFields = {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38},
                                                {"CLNTNAME", 'C', 20}};

// For a one-digit number this gives 38 characters, the width of the RecordGUID field: 2 braces, 4
// hyphens and 32 digits. A two-digit number would make 39.
std::string Guid(int i) { return "{0000000" + std::to_string(i) + "-0000-0000-0000-000000000000}"; }
Row Live(const std::string& file, int guid) { return Row{false, {file, Guid(guid), "NAME"}}; }
Row Dead(const std::string& file, int guid) { return Row{true, {file, Guid(guid), "GONE"}}; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Passes every call on; lists directories in name order, so a test decides
// which table comes first, and records the paths of the file calls in order.
class OrderedEnv : public platform::EnvWrapper {
 public:
  explicit OrderedEnv(platform::Env* base) : EnvWrapper(base) {}
  // Position of the first recorded path containing name at or after from;
  // -1 when there is none.
  long First(const std::string& name, long from = 0) const {
    // A from of -1, the result of a search that found nothing, starts at the beginning just as 0
    // does.
    for (size_t i = size_t(std::max(from, 0L)); i < paths_.size(); ++i)
      if (Contains(paths_[i], name)) return long(i);
    return -1;
  }
  long Last(const std::string& name) const {
    // The comparison comes before the decrement, so index 0 is still looked at, and the unsigned
    // counter is not used after it wraps.
    for (size_t i = paths_.size(); i-- > 0;)
      if (Contains(paths_[i], name)) return long(i);
    return -1;
  }

  // The path is recorded before the call is passed on, so attempts that fail count as well.
  platform::Status OpenFile(const std::string& p, unsigned f, std::unique_ptr<platform::File>* out) override {
    paths_.push_back(p);
    return target()->OpenFile(p, f, out);
  }
  bool FileExists(const std::string& p) override {
    paths_.push_back(p);
    return target()->FileExists(p);
  }
  // The directory's own path is not recorded. The sort compares bytes, which puts capitals first:
  // CVLOG.DBF comes before cvLogA.dbf.
  platform::Status ListDirectory(const std::string& d, std::vector<platform::DirEntry>* out) override {
    platform::Status s = target()->ListDirectory(d, out);
    std::sort(out->begin(), out->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    return s;
  }
  platform::Status RemoveFile(const std::string& p) override {
    paths_.push_back(p);
    return target()->RemoveFile(p);
  }
  // Only the old name is recorded; a search for the new one does not find the rename.
  platform::Status RenameFile(const std::string& a, const std::string& b) override {
    paths_.push_back(a);
    return target()->RenameFile(a, b);
  }

 private:
  std::vector<std::string> paths_;
};

// What the run's engine context looked like while the first table was
// treated: taken from a thread message the progress window dispatches.
struct ContextSeen {
  // Kept apart from bound, so a test can tell a probe that was not dispatched from one dispatched
  // while the task held no context.
  bool seen = false;
  bool bound = false;
  ENGINE4 settings{};
};

// Looks into the task in the middle of its run. Run() sets the task pointer beforehand and clears
// it afterwards; a probe that arrives with no task set is not taken.
class ProbeApp : public platform::Application {
 public:
  zDllReIndexClientra* task = nullptr;
  ContextSeen seen;
  bool PreTranslateMessage(platform::Message* msg) override {
    if (msg->window != nullptr || msg->message != kProbeMessage || task == nullptr) return false;
    seen.seen = true;
    seen.bound = task->engineContext != nullptr;
    // Copied by value, because the run releases its context before the test can look at it.
    if (seen.bound) seen.settings = *task->engineContext;
    return true;
  }
};

class ReindexRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values set in the shell that starts the tests must not reach the run; the configuration
    // files written below are meant to decide.
    for (const char* v : {"CVDBRX_QUICKBASE_REALM_HOST", "CVDBRX_QUICKBASE_APP_TOKEN", "CVDBRX_QUICKBASE_USAGE_TABLE_ID",
                          "CVDBRX_QUICKBASE_CA_FILE", "CVDBRX_ACCOUNT_FILE", "CVDBRX_ACCOUNT_SECTION",
                          "CVDBRX_ACCOUNT_KEY", "CVDBRX_UNSCRAMBLE_MAXIMUM", "CVDBRX_UNSCRAMBLE_SHIFT",
                          "CVDBRX_ENCRYPTION_KEY", "CVINETR_FAKE_MODE"}) {
      unsetenv(v);
    }
    for (const char* d : {"responses", "common", "data"})
      ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(install_ / d).ok());
    // Temporary files of the transport land in a directory of their own, so the HTTPS test can
    // check that none is left by listing it.
    tmpdir_.emplace("TMPDIR", install_ / "responses/");
    setenv("CVINETR_FAKE_LOG", (install_ / "calls.log").c_str(), 1);

    app_.profileName = "Corv18.ini";
    state_.app = &app_;
    state_.strings = &res::LibraryStrings();
    state_.moduleName = "cvdbrx-test";
    guard_ = std::make_unique<platform::ModuleStateGuard>(&state_);
    platform::SetInstallDirOverride(install_.path());

    cvtest::WriteFile(install_ / "corprd18.ini", "[SKU]\r\nID=Corvantis\r\nINIFile=Corv18.ini\r\n");
    WriteConfig("127.0.0.1:1");
    WriteMainSettings(install_ / "data", "");
    // Scrambled with 5 and 3, the same numbers WriteConfig gives as maximum and shift. Change them
    // in one place only and the account in the report no longer comes out as kAccount.
    cvtest::WriteFile(install_ / "common/corvacct.ini", "[Account]\r\nCAN=" + cvtest::ScrambleAccountValue(kAccount, 5, 3) + "\r\n");
    // The common table: one live record and one marked deleted.
    dbtest::WriteTable(install_ / "common/eindb.dbf", {{"EIN", 'C', 9}},
                       {{false, {"123456789"}}, {true, {"987654321"}}});
    UseTransport(CVINETR_FAKE_LIBRARY);

    // The stream allocates and grows the buffer itself; pointer and length are valid only after a
    // flush or the close, and the buffer has to be freed by hand.
    progressOut_ = open_memstream(&progressBuf_, &progressLen_);
    backend_ = platform::MakeJsonBackend(progressOut_);
    platform::SetWindowBackend(backend_.get());
  }

  void TearDown() override {
    // The order matters: the window code lets go of the backend before it is destroyed, the
    // backend goes before the stream it writes to, and the buffer is freed only after the close,
    // which may still move it.
    platform::SetWindowBackend(nullptr);
    backend_.reset();
    std::fclose(progressOut_);
    std::free(progressBuf_);
    // Run() already does this on its normal way out; here it covers an exception, after which the
    // default would still point at env_, a member of the dying fixture.
    platform::SetDefaultEnv(nullptr);
    platform::SetInstallDirOverride("");
    ResetSettingsCaches();
    guard_.reset();
    unsetenv("CVINETR_FAKE_LOG");
  }

  void WriteConfig(const std::string& realm, const std::string& ca = "") {
    cvtest::WriteFile(install_ / "cvdbrx.conf",
                      "[QuickBase]\nRealmHost=" + realm + "\nAppToken=" + kToken + "\nUsageReportTableId=" +
                          kTableId + "\nCaFile=" + ca +
                          "\n[Account]\nFile=corvacct.ini\nSection=Account\nKey=CAN\nUnscrambleMaximum=5\n"
                          "UnscrambleShift=3\n");
  }

  void WriteMainSettings(const std::string& dataDir, const std::string& networking) {
    std::string text = "[UninstallInfo]\r\nCommonFiles=" + (install_ / "common") + "\r\nClientraDir=" + dataDir + "\r\n";
    if (!networking.empty()) text += "[Networking]\r\n" + networking;
    cvtest::WriteFile(install_ / "Corv18.ini", text);
    // Settings read earlier are cached, so without this a second run in the same test would still
    // use the old data directory.
    ResetSettingsCaches();
  }

  void UseTransport(const std::string& library) { cvtest::LinkTransport(install_.path(), library); }
  bool TransportLoaded() { return cvtest::TransportLoaded(install_.path()); }

  // No log file means that no call was recorded, which the tests read as a transport that was not
  // loaded.
  std::vector<std::string> Calls() {
    if (!platform::DefaultEnv()->FileExists(install_ / "calls.log")) return {};
    return cvtest::SplitLines(cvtest::ReadFile(install_ / "calls.log"));
  }

  // Runs the direct reindex on a fresh task object, as the export does,
  // with the ordered Env and the probe message waiting in the queue.
  void Run() {
    task_ = std::make_unique<zDllReIndexClientra>();
    app_.task = task_.get();
    app_.seen = ContextSeen();
    // Queued before the run starts, so that the first message dispatch inside the run finds it.
    platform::PostThreadMessage(kProbeMessage);
    // Installed only around the run itself, so the files a test writes and reads for its own
    // checks do not appear among the recorded paths.
    platform::SetDefaultEnv(&env_);
    task_->RunReindex();
    platform::SetDefaultEnv(nullptr);
    app_.task = nullptr;
    // Whatever the run left unread does not reach the next one.
    platform::Message m;
    while (platform::PeekMessage(&m, nullptr, 0, 0, platform::kPeekRemove)) {
    }
  }

  // The progress window's JSON lines, from the start of the test.
  std::vector<std::string> ProgressLines() {
    // Without the flush the buffer pointer and length may lag behind what the backend has written.
    std::fflush(progressOut_);
    return cvtest::SplitLines(std::string(progressBuf_, progressLen_));
  }
  static std::vector<std::string> Events(const std::vector<std::string>& lines, const std::string& event) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (Contains(l, "{\"event\":\"" + event + "\"")) out.push_back(l);
    return out;
  }

  // The count in the table's header: 2 as the tests write the table, and 1 once the record marked
  // deleted has been packed away.
  uint32_t CommonTableRecords() { return dbtest::ReadTable(install_ / "common/eindb.dbf").headerCount; }

  // The workstation name is inserted as given, so a caller passes it already escaped for XML. The
  // field order is part of the expectation, because the body is compared as one string.
  std::string Expected(int32_t size, int32_t impacted, const std::string& workstation) {
    return std::string("<qdbapi><apptoken>") + kToken + "</apptoken><field name='CAN'>" + kAccount +
           "</field><field name='Tax_Year'>2018</field><field name='Engine_Version'>2018210012</field>"
           "<field name='Clientra_Size'>" +
           std::to_string(size) + "</field><field name='WorkStationID'>" + workstation +
           "</field><field name='Records_Impacted'>" + std::to_string(impacted) + "</field></qdbapi>";
  }

  cvtest::TempDir install_;
  std::optional<cvtest::ScopedEnvVar> tmpdir_;  // the transport's temporary files
  ProbeApp app_;
  platform::ModuleState state_;
  std::unique_ptr<platform::ModuleStateGuard> guard_;
  cvtest::FakeClock clock_;
  // The wrapped Env is fetched when the fixture is constructed, before Run() installs env_ as the
  // default; fetched later it could be the wrapper itself, and calls would go round in a circle.
  OrderedEnv env_{platform::DefaultEnv()};
  std::FILE* progressOut_ = nullptr;
  char* progressBuf_ = nullptr;
  size_t progressLen_ = 0;
  std::unique_ptr<platform::WindowBackend> backend_;
  std::unique_ptr<zDllReIndexClientra> task_;
};

TEST_F(ReindexRunTest, RunsWithoutTablesShowAnEmptyWindowAndStillPackTheCommonTable) {
  struct Case {
    const char* name;
    std::string dataDir;
    const char* range;  // the range the window was given
  };
  const std::string logDir = install_ / "CvLogData";
  ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(logDir).ok());
  // Two live records share the key TX1, so treating this table would delete one; unchanged bytes
  // at the end show that it was passed over.
  dbtest::WriteTable(logDir + "/CLNTS.DBF", kFields, {Live("TX1", 1), Live("TX1", 2)});
  const std::string logTable = cvtest::ReadFile(logDir + "/CLNTS.DBF");
  cvtest::WriteFile(install_ / "data/notes.txt", "not a table");
  const std::vector<Case> cases = {
      {"no table files", install_ / "data", "\"range\":0}"},
      {"data directory's own path names the log directory", logDir, "\"range\":0}"},
      // -1 reaches the bar as its low 16 bits.
      {"missing data directory", install_ / "absent", "\"range\":65535}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, since the run before has already packed it; otherwise a count
    // of 1 would prove nothing about this run.
    dbtest::WriteTable(install_ / "common/eindb.dbf", {{"EIN", 'C', 9}}, {{false, {"1"}}, {true, {"2"}}});
    WriteMainSettings(c.dataDir, "");
    // The progress stream covers the whole test, so the lines of earlier cases are counted here
    // and cut off below.
    const size_t before = ProgressLines().size();
    Run();
    std::vector<std::string> lines = ProgressLines();
    lines.erase(lines.begin(), lines.begin() + long(before));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(lines.front(), "\"event\":\"created\""));
    EXPECT_EQ(Events(lines, "shown").size(), 1u);
    EXPECT_TRUE(Contains(lines.back(), "\"event\":\"destroyed\""));
    ASSERT_EQ(Events(lines, "range").size(), 1u);
    EXPECT_TRUE(Contains(Events(lines, "range")[0], c.range)) << Events(lines, "range")[0];
    // The position moves once for each table, so with no tables there is no such event, even
    // though the window was shown.
    EXPECT_TRUE(Events(lines, "position").empty());
    EXPECT_TRUE(task_->tableFiles.empty());
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(TransportLoaded());
    EXPECT_EQ(CommonTableRecords(), 1u);
    EXPECT_EQ(task_->engineContext, nullptr);
  }
  EXPECT_EQ(cvtest::ReadFile(logDir + "/CLNTS.DBF"), logTable);
}

TEST_F(ReindexRunTest, FailedTablesDoNotStopTheRunAndOneReportFollowsTheLastTable) {
  // The ampersand in the workstation name checks that the report escapes it.
  WriteMainSettings(install_ / "data", "DataDepot=N:\\Corvantis\\\r\nWorkStationName=Desk & 4\r\n");
  const std::string data = install_ / "data/";
  // In name order: a table whose index cannot be built, one that another
  // workstation holds, two with repeated keys, and two log tables that
  // would be changed if they were treated (records lost, header count set
  // right).
  dbtest::WriteTable(data + "AFAIL.DBF", {{"FILENAME", 'C', 12}}, {{false, {"TX1"}}, {false, {"TX1"}}});
  // This table has a GUID column and repeated keys, so it would lose a record if it could be
  // opened; only the exclusive holder below keeps it as it is.
  dbtest::WriteTable(data + "AHELD.DBF", kFields, {Live("TX1", 1), Live("TX1", 2)});
  // The key TX2 occurs three times, so two of those records go and the count falls from 4 to 2. In
  // CLNTC one of two TX1 records goes, and the one already marked deleted is packed away: 3 to 1.
  dbtest::WriteTable(data + "CLNTB.DBF", kFields, {Live("TX1", 1), Live("TX2", 2), Live("TX2", 3), Live("TX2", 4)});
  dbtest::WriteTable(data + "CLNTC.DBF", kFields, {Live("TX1", 1), Dead("TX7", 7), Live("TX1", 2)});
  dbtest::WriteTable(data + "CVLOG.DBF", kFields, {Live("TX1", 1), Live("TX1", 2)});
  dbtest::WriteTable(data + "cvLogA.dbf", kFields, {Live("TX1", 1)});
  std::string wrongCount = cvtest::ReadFile(data + "cvLogA.dbf");
  // Byte 4 is the low byte of the record count in a DBF header. The table holds one record, so a
  // count of 9 would be corrected by a run that treated it.
  wrongCount[4] = 9;
  cvtest::WriteFile(data + "cvLogA.dbf", wrongCount);
  const std::string failBytes = cvtest::ReadFile(data + "AFAIL.DBF");
  const std::string heldBytes = cvtest::ReadFile(data + "AHELD.DBF");
  const std::string logBytes = cvtest::ReadFile(data + "CVLOG.DBF");
  std::unique_ptr<platform::File> holder;
  // Taken before the run and held until it is over, so each attempt of the run to open AHELD meets
  // a file in use.
  ASSERT_TRUE(platform::DefaultEnv()
                  ->OpenFile(data + "AHELD.DBF", platform::kOpenReadWrite | platform::kOpenExclusive, &holder)
                  .ok());

  Run();
  // Let go before the checks below open the same file to compare its bytes.
  holder->Close();

  EXPECT_EQ(task_->tableFiles, (std::vector<std::string>{data + "AFAIL.DBF", data + "AHELD.DBF", data + "CLNTB.DBF",
                                                         data + "CLNTC.DBF"}));
  // The failed tables are as they were and count for nothing.
  EXPECT_EQ(cvtest::ReadFile(data + "AFAIL.DBF"), failBytes);
  EXPECT_EQ(cvtest::ReadFile(data + "AHELD.DBF"), heldBytes);
  // The exact list is expected, so a change in the number of waits or in their length fails here.
  EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>(6, 10000));
  EXPECT_EQ(cvtest::ReadFile(data + "CVLOG.DBF"), logBytes);
  EXPECT_EQ(cvtest::ReadFile(data + "cvLogA.dbf"), wrongCount);
  // The tables after them were treated.
  EXPECT_EQ(dbtest::ReadTable(data + "CLNTB.DBF").headerCount, 2u);
  EXPECT_EQ(dbtest::ReadTable(data + "CLNTC.DBF").headerCount, 1u);
  // Two records from CLNTB and one from CLNTC. The TX7 record was marked deleted before the run
  // and is not counted.
  EXPECT_EQ(task_->recordsImpacted, 3);
  EXPECT_EQ(task_->clientraSize, 3);  // CLNTC, the last table with a deletion, before its pack

  // One report, with the run's counts and the installation's identity.
  const std::string post = std::string("PostRequest https://127.0.0.1:1/db/") + kTableId;
  // The whole list is compared, so this also shows that the library is loaded once, posts once,
  // and is released before it is unloaded.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL",
                                               "Prepare 0 01100", post, "Body " + Expected(3, 3, "Desk &amp; 4"),
                                               "Release", "Unloaded"}));
  EXPECT_FALSE(TransportLoaded());

  // Order: the last table, then the report (its account record), then the
  // common table.
  const long lastTable = env_.Last("CLNTC");
  // The account file is looked up only for the report, so its first appearance among the paths
  // marks where the report begins.
  const long report = env_.First("corvacct.ini");
  ASSERT_GE(lastTable, 0);
  ASSERT_GE(report, 0);
  EXPECT_LT(lastTable, report);
  // The search starts at the report, and a result of -1 would also fail the comparison, so the
  // common table must have been opened after it.
  EXPECT_GT(env_.First("eindb.dbf", report), report);
  EXPECT_EQ(CommonTableRecords(), 1u);

  // The window counted the four tables, one step each.
  std::vector<std::string> positions = Events(ProgressLines(), "position");
  // AFAIL and AHELD are counted too: the bar moves on for a table whether or not it could be
  // treated.
  ASSERT_EQ(positions.size(), 4u);
  for (size_t i = 0; i < positions.size(); ++i)
    EXPECT_TRUE(Contains(positions[i], "\"position\":" + std::to_string(i + 1) + ",\"range\":4}")) << positions[i];

  // While the tables were treated the task held the run's own context with
  // the maintenance settings; afterwards it holds none, and that context is
  // released.
  ASSERT_TRUE(app_.seen.seen);
  ASSERT_TRUE(app_.seen.bound);
  const ENGINE4& c = app_.seen.settings;
  EXPECT_EQ(c.autoOpen, 0);
  EXPECT_EQ(c.maintenanceExclusive, 1);
  EXPECT_EQ(c.maintenanceDurable, 1);
  EXPECT_EQ(c.errDefaultUnique, 20);
  EXPECT_STREQ(c.dateFormat, "MM/DD/CCYY");
  EXPECT_EQ(task_->engineContext, nullptr);
  ENGINE4 probe{};
  // Only the handle is taken from the copy. The call is expected to reject it, which shows that
  // the engine no longer knows the context the run used.
  probe.impl = c.impl;
  EXPECT_EQ(code4dateFormatSet(&probe, "MM/DD/CCYY"), engine::kErrStruct);
}

TEST_F(ReindexRunTest, RunsThatDeleteNothingPostNothingAndLoadNoTransport) {
  const std::string data = install_ / "data/";
  struct Table {
    std::string name;
    std::vector<engine::FieldSpec> fields;
    std::vector<Row> rows;
    uint32_t after;  // header count afterwards
  };
  const std::vector<engine::FieldSpec> noGuid = {{"FILENAME", 'C', 12}};
  struct Case {
    const char* name;
    std::vector<Table> tables;
  };
  // In the first case a live and a deleted record share the key TX1. The deleted one does not make
  // the live one a duplicate: packing takes the count from 3 to 2, and nothing counts as impacted.
  const std::vector<Case> cases = {
      {"clean tables are packed",
       {{"CLNTA.DBF", kFields, {Live("TX1", 1), Dead("TX1", 2), Live("TX2", 3)}, 2},
        {"CLNTB.DBF", kFields, {Live("TX1", 1)}, 1}}},
      // Neither index can be built: no GUID column, and no catalogue entry.
      {"every table fails",
       {{"CLNTA.DBF", noGuid, {{false, {"TX1"}}, {false, {"TX1"}}}, 2},
        {"CLIENTS.DBF", kFields, {Live("TX1", 1), Live("TX1", 1)}, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbtest::WriteTable(install_ / "common/eindb.dbf", {{"EIN", 'C', 9}}, {{false, {"1"}}, {true, {"2"}}});
    for (const Table& t : c.tables) dbtest::WriteTable(data + t.name, t.fields, t.rows);
    Run();
    EXPECT_EQ(task_->tableFiles.size(), c.tables.size());
    for (const Table& t : c.tables) EXPECT_EQ(dbtest::ReadTable(data + t.name).headerCount, t.after) << t.name;
    EXPECT_EQ(task_->recordsImpacted, 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(TransportLoaded());
    // The recorded paths are not cleared between runs, so this covers the cases so far: the
    // transport's file was not even looked for.
    EXPECT_EQ(env_.First("libcvinetr"), -1);
    EXPECT_EQ(CommonTableRecords(), 1u);
    // Cleared for the next case, which expects exactly its own two tables; a CLNTB.DBF left from
    // the first would make three.
    for (const Table& t : c.tables) unlink((data + t.name).c_str());
  }
}

TEST_F(ReindexRunTest, ReportReachesTheServiceOverHttps) {
  cvtest::TestPki pki = cvtest::MakeTestPki();
  cvtest::HttpsTestServer server(pki.certPem, pki.keyPem);
  server.Start();
  cvtest::WriteFile(install_ / "ca.pem", pki.caPem);
  // Written only after the server has started, and in place of the configuration from SetUp, whose
  // realm has no server behind it.
  WriteConfig(server.host(), install_ / "ca.pem");
  // Replaces the recording library that SetUp linked with the one that really posts.
  UseTransport(CVINETR_LIBRARY);
  // TX1 occurs twice among three live records, so the report gives a size of 3 and one impacted
  // record.
  dbtest::WriteTable(install_ / "data/CLNTS.DBF", kFields, {Live("TX1", 1), Live("TX1", 2), Live("TX3", 3)});

  Run();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, std::string("/db/") + kTableId);
  EXPECT_EQ(reqs[0].Header("QUICKBASE-ACTION"), "API_AddRecord");
  // The settings from SetUp have no networking section, so the workstation field is present but
  // empty.
  EXPECT_EQ(reqs[0].body, Expected(3, 1, ""));
  EXPECT_FALSE(TransportLoaded());
  EXPECT_EQ(CommonTableRecords(), 1u);
  std::vector<platform::DirEntry> left;
  platform::DefaultEnv()->ListDirectory(install_ / "responses", &left);
  EXPECT_TRUE(left.empty());
}

}  // namespace
