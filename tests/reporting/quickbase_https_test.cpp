// zqbQuickBase through the real transport library to a real HTTPS server on
// 127.0.0.1 that answers as the service's XML API does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "https_test_server.h"
#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/os/library.h"
#include "reporting/quickbase.h"
#include "test_pki.h"
#include "test_support.h"

namespace {

// Sends AddRecord over TLS to a server running in the test process and checks a good answer, an
// error answer and failures below the XML exchange. SetUp loads the transport library, gets the
// transport from its exported function, hands it the CA of the fixture's certificates, then starts
// the server and points client_ at it. A test arranges the server first and then calls the
// AddRecord helper, which turns a thrown exception into a return value. TearDown releases the
// transport before its library is unloaded.
class QuickBaseHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    responses_ = tmp_ / "responses/";
    ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(responses_).ok());
    // Set before the library is loaded, so the transport's temporary files land in a directory of
    // their own where NoResponseFilesLeft can spot a leftover.
    tmpdir_.emplace("TMPDIR", responses_);

    lib_ = platform::LoadLibrary(CVINETR_LIBRARY);
    ASSERT_NE(lib_, nullptr) << platform::LastLibraryError();
    auto get = reinterpret_cast<DllGetInterfaceProc>(platform::GetProcAddress(lib_, "DllGetInterface"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&transport_), 0);
    cvtest::WriteFile(tmp_ / "ca.pem", pki_.caPem);
    platform::BSTR ca = platform::AnsiToBstr(tmp_ / "ca.pem");
    inet::SetCaFile(transport_, ca);
    platform::SysFreeString(ca);

    server_.Start();
    client_.realmHost = server_.host();
  }

  void TearDown() override {
    // Release runs code inside the library, so it must come before FreeLibrary. The null checks
    // cover a SetUp that stopped at one of its assertions.
    if (transport_) inet::Release(transport_);
    if (lib_) platform::FreeLibrary(lib_);
  }

  // Null means success. The client throws by pointer, so the unique_ptr takes ownership and
  // deletes the exception; on failure *response keeps its old value.
  std::unique_ptr<zqbQuickBaseException> AddRecord(std::string* response = nullptr) {
    std::string r;
    try {
      client_.AddRecord(transport_, "bqx7a2mzk", kFields, r);
    } catch (zqbQuickBaseException* e) {
      return std::unique_ptr<zqbQuickBaseException>(e);
    }
    if (response) *response = r;
    return nullptr;
  }

  bool NoResponseFilesLeft() {
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(responses_, &entries);
    return entries.empty();
  }

  const std::string kFields = "<apptoken>b2k9xq7mzp4rt8wn3cvh6jd5fya</apptoken><field name='CAN'>A1</field>";
  cvtest::TempDir tmp_;
  std::string responses_;
  std::optional<cvtest::ScopedEnvVar> tmpdir_;  // the transport's temporary files
  // Must stay above server_, whose initializer reads both PEM strings: members are built in order
  // of declaration.
  cvtest::TestPki pki_ = cvtest::MakeTestPki();
  cvtest::HttpsTestServer server_{pki_.certPem, pki_.keyPem};
  platform::LibraryHandle lib_ = nullptr;
  IInetTransport* transport_ = nullptr;
  zqbQuickBase client_;
};

TEST_F(QuickBaseHttpsTest, AddRecordReachesTheServiceAndReturnsItsAnswer) {
  server_.SetResponse(cvtest::QuickBaseAddRecordOk(77));
  std::string response;
  EXPECT_EQ(AddRecord(&response), nullptr);
  EXPECT_EQ(response, cvtest::QuickBaseAddRecordOk(77));
  EXPECT_EQ(zqbQuickBase::ElementText("rid", response), "77");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/db/bqx7a2mzk");
  EXPECT_EQ(reqs[0].Header("QUICKBASE-ACTION"), "API_AddRecord");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/xml-urlencoded");
  EXPECT_EQ(reqs[0].body, "<qdbapi>" + kFields + "</qdbapi>");
  EXPECT_TRUE(NoResponseFilesLeft());
}

TEST_F(QuickBaseHttpsTest, ServiceErrorAnswerIsThrownWithItsCode) {
  server_.SetResponse(cvtest::QuickBaseError(24, "Invalid Application Token"));
  auto e = AddRecord();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 24);
  EXPECT_EQ(e->text, "Invalid Application Token");
  EXPECT_EQ(e->detail, cvtest::QuickBaseError(24, "Invalid Application Token"));
  EXPECT_TRUE(NoResponseFilesLeft());
}

TEST_F(QuickBaseHttpsTest, TransportFailuresAreThrownWithTheTransportsCode) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int32_t code;
    bool requestSeen;
  };
  cvtest::TestPki stranger = cvtest::MakeTestPki();
  cvtest::HttpsTestServer untrusted(stranger.certPem, stranger.keyPem);
  untrusted.Start();
  const std::vector<Case> cases = {
      {"nothing listens", [&] { client_.realmHost = "127.0.0.1:" + std::to_string(cvtest::HttpsTestServer::UnusedPort()); },
       7, false},
      {"certificate does not verify", [&] { client_.realmHost = untrusted.host(); }, 60, false},
      {"no answer in time",
       [&] {
         // Nothing undoes the delay or the timeouts, so a case placed after this one would run
         // under them too. The host is set again because the case before left it at the untrusted
         // server.
         client_.realmHost = server_.host();
         server_.SetDelayMs(3000);
         inet::SetTimeouts(transport_, 1000, 250);
       },
       28, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto e = AddRecord();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, c.code);
    EXPECT_NE(e->text, "");
    // No answer was received, so detail is empty, whereas an error answer from the service leaves
    // its whole text there.
    EXPECT_EQ(e->detail, "");
  }
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_TRUE(NoResponseFilesLeft());
  server_.Stop();
}

}  // namespace
