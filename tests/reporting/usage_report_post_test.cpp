// SendUsageReport on an installation made for the test: its settings, its
// account record and its transport library, either the real one posting to
// an HTTPS server on 127.0.0.1 or a stand-in that records the calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "platform/framework/app.h"
#include "platform/os/activity.h"
#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"
#include "platform/os/module.h"
#include "settings/caches.h"
#include "tasks/reindex_task.h"
#include "test_pki.h"
#include "test_support.h"
#include "transport_link.h"

namespace {

// Runs SendUsageReport against a complete installation built in a temporary directory and checks
// what leaves it: the posted body, the calls made on the transport, the files read and whether the
// library is unloaded afterwards. SetUp writes the connection settings, main settings and
// scrambled account record, and Expected builds the body that must result from them. A test
// chooses a transport with UseTransport before sending. With the real library the HTTPS server
// keeps the requests, while the recording one writes its calls to a log that Calls reads. Install
// directory, environment and settings caches are shared by the process, so TearDown resets them.
constexpr const char* kToken = "b2k9xq7mzp4rt8wn3cvh6jd5fya";
constexpr const char* kTableId = "bqx7a2mzk";
constexpr const char* kAccount = "CVA-004417";
constexpr int32_t kMaximum = 5;
constexpr int32_t kShift = 3;

// Records which paths were looked at, passing every call on.
class RecordingEnv : public platform::EnvWrapper {
 public:
  explicit RecordingEnv(platform::Env* base) : EnvWrapper(base) {}
  // Matches any part of a path, so a bare file name is enough whatever directory it was looked up
  // in.
  bool Touched(const std::string& name) const {
    for (const auto& p : paths_) {
      if (p.find(name) != std::string::npos) return true;
    }
    return false;
  }
  platform::Status OpenFile(const std::string& p, unsigned f, std::unique_ptr<platform::File>* out) override {
    // Noted before the call is passed on, so an attempt to open a file that does not exist counts
    // as touched.
    paths_.push_back(p);
    return EnvWrapper::OpenFile(p, f, out);
  }
  bool FileExists(const std::string& p) override {
    paths_.push_back(p);
    return EnvWrapper::FileExists(p);
  }

 private:
  std::vector<std::string> paths_;
};

struct TestApp : platform::Application {};

class UsageReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the shell that starts the tests must not reach the code under test,
    // which should see only the files written below.
    for (const char* v : {"CVDBRX_QUICKBASE_REALM_HOST", "CVDBRX_QUICKBASE_APP_TOKEN",
                          "CVDBRX_QUICKBASE_USAGE_TABLE_ID", "CVDBRX_QUICKBASE_CA_FILE", "CVDBRX_ACCOUNT_FILE",
                          "CVDBRX_ACCOUNT_SECTION", "CVDBRX_ACCOUNT_KEY", "CVDBRX_UNSCRAMBLE_MAXIMUM",
                          "CVDBRX_UNSCRAMBLE_SHIFT", "CVINETR_FAKE_MODE"}) {
      unsetenv(v);
    }
    responses_ = install_ / "responses/";
    ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(responses_).ok());
    ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(install_ / "common").ok());
    tmpdir_.emplace("TMPDIR", responses_);
    setenv("CVINETR_FAKE_LOG", (install_ / "calls.log").c_str(), 1);

    app_.profileName = "cormain18.ini";
    state_.app = &app_;
    guard_ = std::make_unique<platform::ModuleStateGuard>(&state_);
    platform::SetInstallDirOverride(install_.path());
    // Settings cached while an earlier test's directory was in force would otherwise answer for
    // this one.
    ResetSettingsCaches();

    cvtest::WriteFile(install_ / "ca.pem", pki_.caPem);
    server_.Start();
    // Follows Start because the file carries the server's address.
    WriteConfig(server_.host());
    WriteMainSettings("");
    // Scrambled with the same maximum and shift that WriteConfig puts into the configuration; the
    // two must agree, or the account number would not come back as kAccount in the posted body.
    cvtest::WriteFile(install_ / "common/corvacct.ini", "[Account]\r\nCAN=" + cvtest::ScrambleAccountValue(kAccount, kMaximum, kShift) + "\r\n");

    // These two numbers reappear in Expected as Clientra_Size and Records_Impacted, so a change
    // here needs one there.
    task_.clientraSize = 1234;
    task_.recordsImpacted = 3;
  }

  void TearDown() override {
    platform::SetInstallDirOverride("");
    ResetSettingsCaches();
    guard_.reset();
    unsetenv("CVINETR_FAKE_LOG");
    unsetenv("CVINETR_FAKE_MODE");
  }

  // Unlike WriteMainSettings this resets no cache. FailedExchangesEndSilently rewrites the realm
  // between sends and relies on each send taking up the new one.
  void WriteConfig(const std::string& realm) {
    cvtest::WriteFile(install_ / "cvdbrx.conf",
                      "[QuickBase]\nRealmHost=" + realm + "\nAppToken=" + kToken +
                          "\nUsageReportTableId=" + kTableId + "\nCaFile=" + (install_ / "ca.pem") +
                          "\n[Account]\nFile=corvacct.ini\nSection=Account\nKey=CAN\nUnscrambleMaximum=" +
                          std::to_string(kMaximum) + "\nUnscrambleShift=" + std::to_string(kShift) + "\n");
  }

  // networking: the text of a [Networking] section, empty for a stand-alone
  // installation.
  void WriteMainSettings(const std::string& networking) {
    // CommonFiles leads to the directory with corvacct.ini; the connection settings give only that
    // file's bare name.
    std::string text = "[UninstallInfo]\r\nCommonFiles=" + (install_ / "common") + "\r\n";
    if (!networking.empty()) text += "[Networking]\r\n" + networking;
    cvtest::WriteFile(install_ / "cormain18.ini", text);
    // Lets a test change the main settings between two sends and have the second one see the new
    // text.
    ResetSettingsCaches();
  }

  void UseTransport(const std::string& library) { cvtest::LinkTransport(install_.path(), library); }
  bool TransportLoaded() { return cvtest::TransportLoaded(install_.path()); }

  // The workstation goes in as given, so a caller passes it already escaped, such as "Front &amp;
  // Back". Element order and the numbers are part of the comparison.
  std::string Expected(const std::string& workstation, const std::string& account = kAccount) {
    return std::string("<qdbapi><apptoken>") + kToken + "</apptoken><field name='CAN'>" + account +
           "</field><field name='Tax_Year'>2018</field><field name='Engine_Version'>2018210012</field>"
           "<field name='Clientra_Size'>1234</field><field name='WorkStationID'>" +
           workstation + "</field><field name='Records_Impacted'>3</field></qdbapi>";
  }

  std::vector<std::string> Calls() { return cvtest::SplitLines(cvtest::ReadFile(install_ / "calls.log")); }

  bool NoResponseFilesLeft() {
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(responses_, &entries);
    return entries.empty();
  }

  // Declared first and so destroyed last, after the server and the TMPDIR override that refers to
  // a directory inside it.
  cvtest::TempDir install_;
  std::string responses_;
  std::optional<cvtest::ScopedEnvVar> tmpdir_;  // the transport's temporary files
  TestApp app_;
  platform::ModuleState state_;
  std::unique_ptr<platform::ModuleStateGuard> guard_;
  cvtest::TestPki pki_ = cvtest::MakeTestPki();
  cvtest::HttpsTestServer server_{pki_.certPem, pki_.keyPem};
  zDllReIndexClientra task_;
};

TEST_F(UsageReportTest, PostsOneRecordAndUnloadsTheTransport) {
  UseTransport(CVINETR_LIBRARY);
  // Shows that the library is not mapped beforehand, so the same check after the send speaks of
  // that send alone.
  EXPECT_FALSE(TransportLoaded());
  task_.SendUsageReport();

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, std::string("/db/") + kTableId);
  EXPECT_EQ(reqs[0].Header("QUICKBASE-ACTION"), "API_AddRecord");
  // Stand-alone: the workstation element is there and empty.
  EXPECT_EQ(reqs[0].body, Expected(""));
  EXPECT_FALSE(TransportLoaded());
  EXPECT_TRUE(NoResponseFilesLeft());
}

TEST_F(UsageReportTest, WorkstationValues) {
  UseTransport(CVINETR_LIBRARY);
  struct Case {
    const char* name;
    std::string networking;
    std::string sent;
  };
  // DataDepot is what makes this a network installation. With it a missing name becomes "Another
  // User"; without it even a configured name is dropped and the element stays empty.
  const std::vector<Case> cases = {
      {"network installation without a name", "DataDepot=N:\\Corvantis\\\r\n", "Another User"},
      {"name with markup characters", "DataDepot=N:\\Corvantis\\\r\nWorkStationName=Front & Back <2>\r\n",
       "Front &amp; Back &lt;2&gt;"},
      {"a name is not sent from a stand-alone installation", "WorkStationName=Desk 4\r\n", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    WriteMainSettings(cases[i].networking);
    task_.SendUsageReport();
    auto reqs = server_.requests();
    // The server keeps its requests across the cases, so case i must add exactly one and finds its
    // own at index i.
    ASSERT_EQ(reqs.size(), i + 1);
    EXPECT_EQ(reqs[i].body, Expected(cases[i].sent));
  }
}

TEST_F(UsageReportTest, MissingAccountRecordSendsAnEmptyIdentifier) {
  UseTransport(CVINETR_LIBRARY);
  // The record's absence does not stop the report: the post still goes out with an empty CAN
  // element.
  unlink((install_ / "common/corvacct.ini").c_str());
  task_.SendUsageReport();
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, Expected("", ""));
}

TEST_F(UsageReportTest, FailedExchangesEndSilently) {
  UseTransport(CVINETR_LIBRARY);
  cvtest::TestPki stranger = cvtest::MakeTestPki();
  cvtest::HttpsTestServer untrusted(stranger.certPem, stranger.keyPem);
  untrusted.Start();
  struct Case {
    const char* name;
    std::string realm;
  };
  const std::vector<Case> cases = {
      {"error answer", server_.host()},
      {"nothing listens", "127.0.0.1:" + std::to_string(cvtest::HttpsTestServer::UnusedPort())},
      {"certificate does not verify", untrusted.host()},
  };
  // Only the first case reaches this server, so the error answer can be set once for the whole
  // table.
  server_.SetResponse(cvtest::QuickBaseError(24, "Invalid Application Token"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.realm);
    EXPECT_NO_THROW(task_.SendUsageReport());
    EXPECT_FALSE(TransportLoaded());
  }
  // The one request is the error answer's. A failed send is not tried again, and the other two
  // cases never get as far as this server.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(untrusted.requests().empty());
  // One connection without a request shows that the client did reach this server and gave up over
  // its certificate before sending the token or the record.
  EXPECT_EQ(untrusted.connections(), 1);
  EXPECT_TRUE(NoResponseFilesLeft());
}

TEST_F(UsageReportTest, CallsOnTheTransportAndItsRelease) {
  UseTransport(CVINETR_FAKE_LIBRARY);
  const std::string ca = install_ / "ca.pem";
  const std::string post = "PostRequest https://" + server_.host() + "/db/" + kTableId;
  struct Case {
    const char* mode;
    std::vector<std::string> calls;
  };
  // Release appears only where a transport was obtained: "status" and "null" end after
  // DllGetInterface, while "prepare-fail" is released without having been given a CA file. From
  // "ok" on the lists are equal, so an error or an exception from the post must not skip Release
  // or the unloading.
  const std::vector<Case> cases = {
      {"status", {"Loaded", "DllGetInterface", "Unloaded"}},
      {"null", {"Loaded", "DllGetInterface", "Unloaded"}},
      {"prepare-fail",
       {"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL", "Prepare 0 01100", "Release", "Unloaded"}},
      {"ok",
       {"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL", "Prepare 0 01100", "SetCaFile " + ca, post,
        "Body " + Expected(""), "Release", "Unloaded"}},
      {"error",
       {"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL", "Prepare 0 01100", "SetCaFile " + ca, post,
        "Body " + Expected(""), "Release", "Unloaded"}},
      {"throw",
       {"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL", "Prepare 0 01100", "SetCaFile " + ca, post,
        "Body " + Expected(""), "Release", "Unloaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removes the calls of the case before, so that Calls returns this case's alone.
    unlink((install_ / "calls.log").c_str());
    setenv("CVINETR_FAKE_MODE", c.mode, 1);
    EXPECT_NO_THROW(task_.SendUsageReport());
    EXPECT_EQ(Calls(), c.calls);
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The suite's own transport has its table alone, no call for a CA file:
// with CaFile set no report goes (the token is never sent to a site that
// was not checked against it) and the run is told why; without CaFile the
// report goes through that table. Nothing past the table is ever called.
TEST_F(UsageReportTest, ATransportWithTheSuitesTableAloneGetsNoTokenUnderCaFile) {
  UseTransport(CVINETR_ORIGINAL_LIBRARY);
  struct Told : platform::ActivityObserver {
    std::vector<std::string> reasons;  // of every usage report activity
    platform::ActivityObserver* previous = platform::SetActivityObserver(this);
    ~Told() override { platform::SetActivityObserver(previous); }
    void OnActivity(const platform::Activity& a) override {
      if (a.kind == platform::ActivityKind::kUsageReport) reasons.emplace_back(a.reason);
    }
  } told;

  task_.SendUsageReport();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL",
                                               "Prepare 0 01100", "Release", "Unloaded"}));
  ASSERT_EQ(told.reasons.size(), 1u);
  EXPECT_NE(told.reasons[0].find("CaFile is set"), std::string::npos) << told.reasons[0];

  unlink((install_ / "calls.log").c_str());
  told.reasons.clear();
  cvtest::WriteFile(install_ / "cvdbrx.conf",
                    "[QuickBase]\nRealmHost=" + server_.host() + "\nAppToken=" + kToken +
                        "\nUsageReportTableId=" + kTableId + "\n[Account]\nFile=corvacct.ini\nSection=Account\nKey=CAN" +
                        "\nUnscrambleMaximum=" + std::to_string(kMaximum) +
                        "\nUnscrambleShift=" + std::to_string(kShift) + "\n");
  ResetSettingsCaches();
  task_.SendUsageReport();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Loaded", "DllGetInterface", "SetModuleName CVINETR.DLL",
                                               "Prepare 0 01100",
                                               "PostRequest https://" + server_.host() + "/db/" + kTableId,
                                               "Body " + Expected(""), "Release", "Unloaded"}));
  EXPECT_TRUE(told.reasons.empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UsageReportTest, PrepareFailureReadsNoAccountRecord) {
  UseTransport(CVINETR_FAKE_LIBRARY);
  setenv("CVINETR_FAKE_MODE", "prepare-fail", 1);
  RecordingEnv env(platform::DefaultEnv());
  // The wrapper lives on the stack, so the default must be put back before the test ends.
  platform::SetDefaultEnv(&env);
  task_.SendUsageReport();
  // Null brings back the built-in environment. It also has to happen before env2 is made, which
  // would otherwise wrap env and pass its calls through both recorders.
  platform::SetDefaultEnv(nullptr);
  // The order of work shows here: a transport that cannot be prepared ends the send before the
  // account record or the connection settings are looked at.
  EXPECT_FALSE(env.Touched("corvacct.ini"));
  EXPECT_FALSE(env.Touched("cvdbrx.conf"));

  // The same installation with a transport that can send does read it.
  setenv("CVINETR_FAKE_MODE", "ok", 1);
  RecordingEnv env2(platform::DefaultEnv());
  platform::SetDefaultEnv(&env2);
  task_.SendUsageReport();
  platform::SetDefaultEnv(nullptr);
  EXPECT_TRUE(env2.Touched("corvacct.ini"));
}

TEST_F(UsageReportTest, TransportThatCannotBeUsedIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"library without the export", [&] { UseTransport(CVINETR_NOEXPORT_LIBRARY); }},
      {"file that is no library",
       [&] {
         // Removed first, so that the text goes into a new file and not through whatever
         // UseTransport put there for the case before.
         unlink((install_ / "libcvinetr.so").c_str());
         cvtest::WriteFile(install_ / "libcvinetr.so", "not a shared object");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_NO_THROW(task_.SendUsageReport());
    // Holds for the first case as well, where the file is a real library that lacks only the
    // export: it must not stay mapped once the send has given up.
    EXPECT_FALSE(TransportLoaded());
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
