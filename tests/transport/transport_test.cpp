// libcvinetr.so through its function table, against a real HTTPS server on
// 127.0.0.1 with certificates made for the test.
#include <elf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "https_test_server.h"
#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/os/library.h"
#include "platform/os/path.h"
#include "test_pki.h"
#include "test_support.h"

namespace {

using platform::BSTR;

constexpr int32_t kCouldNotConnect = 7;      // libcurl's codes
constexpr int32_t kTimedOut = 28;
constexpr int32_t kPeerFailedVerification = 60;
constexpr int32_t kCaBundleUnreadable = 77;
constexpr int32_t kBadArgument = 1001;      // the transport's own
constexpr int32_t kResponseTooLarge = 1003;

struct Transport {
  void* const* vtbl;
};

template <typename Fn>
Fn Slot(Transport* t, int i) {
  return reinterpret_cast<Fn>(t->vtbl[i]);
}

struct Posted {
  int32_t status = 0;
  int32_t code = -99;
  std::string text;
  std::string responsePath;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = platform::LoadLibrary(CVINETR_LIBRARY);
    ASSERT_NE(lib_, nullptr) << platform::LastLibraryError();
    auto get = reinterpret_cast<int32_t (*)(void**)>(platform::GetProcAddress(lib_, "DllGetInterface"));
    ASSERT_NE(get, nullptr);
    void* out = nullptr;
    ASSERT_EQ(get(&out), 0);
    ASSERT_NE(out, nullptr);
    t_ = static_cast<Transport*>(out);
    caPath_ = tmp_ / "ca.pem";
    cvtest::WriteFile(caPath_, pki_.caPem);
    responses_ = tmp_.path() + "responses/";
    ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(responses_).ok());
    server_.Start();
    SetCaFile(caPath_);
  }

  void TearDown() override {
    if (t_) Slot<uint32_t (*)(Transport*)>(t_, 2)(t_);
    if (lib_) platform::FreeLibrary(lib_);
  }

  void SetCaFile(const std::string& path) {
    BSTR s = platform::AnsiToBstr(path);
    Slot<int32_t (*)(Transport*, BSTR)>(t_, 33)(t_, s);
    platform::SysFreeString(s);
  }

  void SetTimeouts(int32_t connectMs, int32_t totalMs) {
    Slot<int32_t (*)(Transport*, int32_t, int32_t)>(t_, 34)(t_, connectMs, totalMs);
  }

  Posted Post(const std::string& url, const std::string& body,
              const std::string& headers = "Content-Type: application/xml-urlencoded\r\n"
                                           "QUICKBASE-ACTION: API_AddRecord") {
    BSTR wUrl = platform::AnsiToBstr(url);
    BSTR wBody = platform::AnsiToBstr(body);
    BSTR wTemp = platform::AnsiToBstr(responses_);
    BSTR wHeaders = platform::AnsiToBstr(headers);
    BSTR file = nullptr;
    Posted p;
    using PostFn = int32_t (*)(Transport*, BSTR, BSTR, BSTR, BSTR*, BSTR, int32_t, int32_t, int32_t);
    p.status = Slot<PostFn>(t_, 30)(t_, wUrl, wBody, wTemp, &file, wHeaders, 0, 0, 0);
    Slot<int32_t (*)(Transport*, int32_t*)>(t_, 31)(t_, &p.code);
    BSTR text = nullptr;
    Slot<int32_t (*)(Transport*, int32_t, BSTR*)>(t_, 32)(t_, p.code, &text);
    p.text = platform::BstrToAnsi(text);
    if (file) p.responsePath = platform::BstrToAnsi(file);
    for (BSTR s : {wUrl, wBody, wTemp, wHeaders, file, text}) platform::SysFreeString(s);
    return p;
  }

  std::string Url(const std::string& path = "/db/bqx7a2mzk") { return "https://" + server_.host() + path; }

  std::vector<std::string> ResponseFiles() {
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(responses_, &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  cvtest::TempDir tmp_;
  std::string caPath_;
  std::string responses_;
  cvtest::TestPki pki_ = cvtest::MakeTestPki();
  cvtest::HttpsTestServer server_{pki_.certPem, pki_.keyPem};
  platform::LibraryHandle lib_ = nullptr;
  Transport* t_ = nullptr;
};

TEST_F(TransportTest, PostsOverVerifiedTlsAndStoresTheResponse) {
  server_.SetResponse(cvtest::QuickBaseAddRecordOk(42));
  const std::string body = "<qdbapi><apptoken>secrettoken123</apptoken><field name='X'>caf\xE9</field></qdbapi>";
  Posted p = Post(Url(), body);

  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.code, 0);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/db/bqx7a2mzk");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/xml-urlencoded");
  EXPECT_EQ(reqs[0].Header("QUICKBASE-ACTION"), "API_AddRecord");
  EXPECT_EQ(reqs[0].Header("Expect"), "");
  // Wide text goes out as UTF-8.
  EXPECT_EQ(reqs[0].body, "<qdbapi><apptoken>secrettoken123</apptoken><field name='X'>caf\xC3\xA9</field></qdbapi>");

  ASSERT_FALSE(p.responsePath.empty());
  EXPECT_EQ(platform::DirectoryPart(p.responsePath), responses_);
  EXPECT_EQ(cvtest::ReadFile(p.responsePath), cvtest::QuickBaseAddRecordOk(42));
  // Nothing the transport leaves behind holds the token.
  for (const auto& name : ResponseFiles()) {
    EXPECT_EQ(cvtest::ReadFile(responses_ + name).find("secrettoken123"), std::string::npos) << name;
  }

  // Each exchange gets a new file.
  Posted again = Post(Url(), body);
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.responsePath, p.responsePath);
}

// SSLKEYLOGFILE set when the transport is loaded (libcurl opens the file
// then) in a process that did not remove it: the session's secrets, which
// would decrypt the token, are written nowhere.
class KeyLogTransportTest : public TransportTest {
 protected:
  void SetUp() override {
    keyLog_ = tmp_ / "keys.log";
    setenv("SSLKEYLOGFILE", keyLog_.c_str(), 1);
    TransportTest::SetUp();
  }
  void TearDown() override {
    TransportTest::TearDown();
    unsetenv("SSLKEYLOGFILE");
  }
  std::string keyLog_;
};

TEST_F(KeyLogTransportTest, NoSessionSecretIsLoggedWhateverTheEnvironmentSays) {
  server_.SetResponse(cvtest::QuickBaseAddRecordOk(1));
  for (int i = 0; i < 2; ++i) {
    Posted p = Post(Url(), "<qdbapi><apptoken>secrettoken123</apptoken></qdbapi>");
    ASSERT_EQ(p.code, 0) << p.text;
  }
  ASSERT_EQ(server_.requests().size(), 2u);
  const std::string logged =
      platform::DefaultEnv()->FileExists(keyLog_) ? cvtest::ReadFile(keyLog_) : std::string();
  EXPECT_TRUE(logged.empty()) << logged.size() << " bytes of session secrets logged";
}

TEST_F(TransportTest, PeerThatDoesNotVerifySeesNoRequest) {
  struct Case {
    const char* name;
    std::string certPem, keyPem;  // the server's
    bool trustServerCa;
    int32_t code;
  };
  cvtest::TestPki otherCa = cvtest::MakeTestPki();
  cvtest::TestPki wrongName = cvtest::MakeTestPki("DNS:realm.example.com");
  std::vector<Case> cases = {
      {"signed by a CA the client does not trust", otherCa.certPem, otherCa.keyPem, false,
       kPeerFailedVerification},
      {"certificate for another host", wrongName.certPem, wrongName.keyPem, true,
       kPeerFailedVerification},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::HttpsTestServer server(c.certPem, c.keyPem);
    server.Start();
    if (c.trustServerCa) {
      cvtest::WriteFile(tmp_ / "wrongname-ca.pem", wrongName.caPem);
      SetCaFile(tmp_ / "wrongname-ca.pem");
    } else {
      SetCaFile(caPath_);
    }
    Posted p = Post("https://" + server.host() + "/db/bqx7a2mzk", "<qdbapi>token</qdbapi>");
    EXPECT_EQ(p.code, c.code);
    EXPECT_NE(p.text, "");
    EXPECT_EQ(p.responsePath, "");
    server.Stop();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(server.requests().empty());
  }
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(TransportTest, WithoutCaFileOnlyTheSystemStoreIsTrusted) {
  SetCaFile("");
  Posted p = Post(Url(), "<qdbapi/>");
  EXPECT_EQ(p.code, kPeerFailedVerification);
  EXPECT_TRUE(server_.requests().empty());

  SetCaFile(tmp_ / "missing-ca.pem");
  p = Post(Url(), "<qdbapi/>");
  EXPECT_EQ(p.code, kCaBundleUnreadable);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(TransportTest, FailuresComeBackAsCodeAndText) {
  Posted p = Post("https://127.0.0.1:" + std::to_string(cvtest::HttpsTestServer::UnusedPort()) + "/db/x",
                  "<qdbapi/>");
  EXPECT_NE(p.status, 0);
  EXPECT_EQ(p.code, kCouldNotConnect);
  EXPECT_NE(p.text, "");
  EXPECT_EQ(p.responsePath, "");

  // Only https goes out.
  p = Post("http://" + server_.host() + "/db/x", "<qdbapi/>");
  EXPECT_EQ(p.code, kBadArgument);
  EXPECT_TRUE(server_.requests().empty());

  // A header line may not smuggle another one in.
  p = Post(Url(), "<qdbapi/>", "QUICKBASE-ACTION: API_AddRecord\nX-Other: 1");
  EXPECT_EQ(p.code, kBadArgument);
  EXPECT_TRUE(server_.requests().empty());

  // A success clears the last failure.
  p = Post(Url(), "<qdbapi/>");
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.text, "No error");
}

TEST_F(TransportTest, SlowServerTimesOut) {
  server_.SetDelayMs(5000);
  SetTimeouts(2000, 300);
  Posted p = Post(Url(), "<qdbapi/>");
  EXPECT_EQ(p.code, kTimedOut);
  EXPECT_EQ(p.responsePath, "");
  EXPECT_TRUE(ResponseFiles().empty());
  server_.Stop();
}

TEST_F(TransportTest, OversizedResponseIsRefused) {
  server_.SetResponse(std::string(5u << 20, 'x'));
  Posted p = Post(Url(), "<qdbapi/>");
  EXPECT_EQ(p.code, kResponseTooLarge);
  EXPECT_EQ(p.responsePath, "");
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(TransportTest, TablePositionsOutsideTheCallsAnswerNotImplemented) {
  constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001);
  for (int i : {3, 10, 21, 23, 24, 26, 29}) {
    EXPECT_EQ(Slot<int32_t (*)(Transport*)>(t_, i)(t_), kNotImpl) << i;
  }
  void* other = reinterpret_cast<void*>(1);
  EXPECT_NE(Slot<int32_t (*)(Transport*, const void*, void**)>(t_, 0)(t_, nullptr, &other), 0);
  EXPECT_EQ(other, nullptr);
  // A second reference keeps the object alive through one release.
  EXPECT_EQ(Slot<uint32_t (*)(Transport*)>(t_, 1)(t_), 2u);
  EXPECT_EQ(Slot<uint32_t (*)(Transport*)>(t_, 2)(t_), 1u);

  int32_t state = 7;
  EXPECT_EQ(Slot<int32_t (*)(Transport*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t)>(t_, 25)(
                t_, &state, 0, 1, 1, 0, 0),
            0);
  BSTR name = platform::AnsiToBstr("CVINETR.DLL");
  EXPECT_EQ(Slot<int32_t (*)(Transport*, BSTR)>(t_, 22)(t_, name), 0);
  platform::SysFreeString(name);
}

// The defined global symbols of a shared library's dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& path) {
  std::string image = cvtest::ReadFile(path);
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const char* strtab = image.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t j = 0; j < count; ++j) {
      int bind = ELF64_ST_BIND(sym[j].st_info);
      if (sym[j].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      names.insert(strtab + sym[j].st_name);
    }
  }
  return names;
}

// The interface, and the CA file's call by name (the suite's table has no
// place for it).
TEST(TransportLibrary, ExportsOnlyDllGetInterfaceAndSetCaFile) {
  EXPECT_EQ(ExportedSymbols(CVINETR_LIBRARY), (std::set<std::string>{"DllGetInterface", "SetCaFile"}));
}

}  // namespace
