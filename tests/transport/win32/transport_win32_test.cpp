// cvinetr.dll through its function table, loaded by the suite's name as the
// usage report loads it, against the HTTPS sites https_sites.py serves on
// 127.0.0.1 (their ports and files come in the environment).
#include <windows.h>
#undef LoadLibrary
#undef FreeLibrary

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/os/library.h"
#include "platform/os/path.h"
#include "test_support.h"

namespace {

using platform::BSTR;

constexpr int32_t kCouldNotConnect = 7;  // libcurl's codes
constexpr int32_t kTimedOut = 28;
constexpr int32_t kSslConnectError = 35;
constexpr int32_t kPeerFailedVerification = 60;
constexpr int32_t kCaFileBad = 77;
constexpr int32_t kBadArgument = 1001;  // the transport's own
constexpr int32_t kResponseTooLarge = 1003;
// Tests match this as a prefix, because the transport may add detail after libcurl's generic text.
constexpr const char* kNotVerified = "SSL peer certificate or SSH remote key was not OK";

#define CALL __stdcall

// Mirrors just the first word of the object, its function table pointer. The tests reach every
// method by its index in that table, so the numbers passed to Slot are part of what they check.
struct Transport {
  void* const* vtbl;
};

// The caller spells out the whole function type, with the object as an explicit first argument.
// Nothing checks that type against the slot, so a wrong parameter list or convention compiles and
// fails at run time.
template <typename Fn>
Fn Slot(Transport* t, int i) {
  return reinterpret_cast<Fn>(t->vtbl[i]);
}

// Wine's ntdll.dll exports this function and Windows' own does not, so finding it is enough to
// tell them apart.
bool UnderWine() {
  return ::GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// An unset variable and an empty one both come back as "", which also avoids building a string
// from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What one connection to a site sent: its head and its body.
struct Seen {
  bool handshake = false;
  std::string head;
  std::string body;
  // Searches lower-cased copies, since header names ignore case, but cuts the value from the
  // original head. Lower-casing byte by byte keeps the length, so an offset found in one holds in
  // the other. The leading line break ties the name to the start of a line. A missing header and
  // an empty one both give "".
  std::string Header(const std::string& name) const {
    std::string lower = "\r\n" + name + ":";
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string h = head;
    for (char& c : h) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t at = h.find(lower);
    if (at == std::string::npos) return "";
    size_t start = at + lower.size();
    size_t end = head.find("\r\n", start);
    // The last header has no line break after it, because the head was cut before the blank line.
    // Then end is npos, and npos - start is still larger than what remains, so substr runs to the
    // end of the head.
    std::string v = head.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

struct Posted {
  int32_t status = 0;
  // Starts at a value no test expects, so a code that was never written cannot pass for 0,
  // success.
  int32_t code = -99;
  std::string text;
  std::string responsePath;
};

// Loads the library and takes a new transport for each test. Post makes an exchange through the
// table, SeenBy tells what reached the server, and ResponseFiles tells what was left on disk; most
// tests compare these three.
class WinHttpTransport : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
  // both t_ and lib_ before using them.
  void SetUp() override {
    sites_ = Env("CVDBRX_TEST_HTTPS_DIR");
    ASSERT_NE(sites_, "") << "run through https_sites.py";
    lib_ = platform::LoadLibrary("CVINETR.DLL");
    ASSERT_NE(lib_, nullptr) << platform::LastLibraryError();
    auto get = reinterpret_cast<int32_t(CALL*)(void**)>(platform::GetProcAddress(lib_, "DllGetInterface"));
    ASSERT_NE(get, nullptr);
    void* out = nullptr;
    ASSERT_EQ(get(&out), 0);
    ASSERT_NE(out, nullptr);
    t_ = static_cast<Transport*>(out);
    responses_ = tmp_.path() + "responses/";
    ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(responses_).ok());
    SetCaFile(sites_ + "root.pem");
  }

  void TearDown() override {
    // Slot 2 gives up the fixture's reference. It must run before FreeLibrary, because the code it
    // calls lives in the library.
    if (t_) Slot<uint32_t(CALL*)(Transport*)>(t_, 2)(t_);
    if (lib_) platform::FreeLibrary(lib_);
    // The steering files lie in the directory shared with the server, not in tmp_, so they outlive
    // the test. Removing them for every site, even after a failure, keeps one test's canned answer
    // or delay out of the next.
    for (const char* site : {"good", "wrongname", "wrongroot", "impostor", "tls11"}) {
      for (const char* steer : {".response", ".delay"}) platform::DefaultEnv()->RemoveFile(sites_ + site + steer);
    }
  }

  // Replaces the CA file for the exchanges that follow; an empty path selects the system's store.
  // The string is freed as soon as the call returns, so the transport must not hold on to the
  // pointer. The return value is not looked at: an unusable file shows in the code of the next
  // Post.
  void SetCaFile(const std::string& path) {
    BSTR s = platform::AnsiToBstr(path);
    Slot<int32_t(CALL*)(Transport*, BSTR)>(t_, 33)(t_, s);
    platform::SysFreeString(s);
  }

  // Makes one exchange and gathers its whole outcome: slot 30 sends, slot 31 gives the code, and
  // slot 32 turns that code into text. The three must stay together and in this order, since slot
  // 31 takes no handle and reports on the latest exchange. Headers are separated by CRLF, with
  // none after the last.
  Posted Post(const std::string& url, const std::string& body,
              const std::string& headers = "Content-Type: application/xml-urlencoded\r\n"
                                           "QUICKBASE-ACTION: API_AddRecord") {
    BSTR wUrl = platform::AnsiToBstr(url);
    BSTR wBody = platform::AnsiToBstr(body);
    BSTR wTemp = platform::AnsiToBstr(responses_);
    BSTR wHeaders = platform::AnsiToBstr(headers);
    BSTR file = nullptr;
    Posted p;
    using PostFn = int32_t(CALL*)(Transport*, BSTR, BSTR, BSTR, BSTR*, BSTR, int32_t, int32_t, int32_t);
    p.status = Slot<PostFn>(t_, 30)(t_, wUrl, wBody, wTemp, &file, wHeaders, 0, 0, 0);
    Slot<int32_t(CALL*)(Transport*, int32_t*)>(t_, 31)(t_, &p.code);
    BSTR text = nullptr;
    Slot<int32_t(CALL*)(Transport*, int32_t, BSTR*)>(t_, 32)(t_, p.code, &text);
    p.text = platform::BstrToAnsi(text);
    // The path stays empty when no file name came back, which is how the tests recognise a failure
    // that left no response.
    if (file) p.responsePath = platform::BstrToAnsi(file);
    // The strings handed back through file and text belong to the caller, so they are freed
    // together with the four inputs.
    for (BSTR s : {wUrl, wBody, wTemp, wHeaders, file, text}) platform::SysFreeString(s);
    return p;
  }

  // The site name is appended in lower case, as in CVDBRX_TEST_HTTPS_good, while other places
  // write GOOD. Both find the same variable because Windows ignores case in environment names.
  static std::string Url(const char* site, const std::string& path = "/db/bqx7a2mzk") {
    return "https://localhost:" + Env((std::string("CVDBRX_TEST_HTTPS_") + site).c_str()) + path;
  }

  // Connections the site has finished with, in order; waits a little for
  // the last one, which the server may still be noting down.
  std::vector<Seen> SeenBy(const std::string& site, size_t atLeast = 0) {
    std::vector<Seen> seen;
    // Up to 100 rounds with 50 ms between them, so about five seconds at most. With atLeast at 0
    // the first round is enough and nothing is waited for. When time runs out the shorter list is
    // returned, so callers assert its size before using back().
    for (int wait = 0; wait < 100; ++wait) {
      seen.clear();
      // Connections are numbered from 1 with no gaps: good.1.req or good.1.refused, then good.2
      // and so on. The first number with neither file ends the list.
      for (int n = 1;; ++n) {
        std::string base = sites_ + site + "." + std::to_string(n);
        Seen s;
        if (platform::DefaultEnv()->FileExists(base + ".req")) {
          s.handshake = true;
          std::string raw = cvtest::ReadFile(base + ".req");
          // Without a blank line the whole text counts as the head and the body stays empty, as
          // when the client stops before sending its body.
          size_t end = raw.find("\r\n\r\n");
          s.head = raw.substr(0, end);
          if (end != std::string::npos) s.body = raw.substr(end + 4);
        } else if (!platform::DefaultEnv()->FileExists(base + ".refused")) {
          break;
        }
        // A refused connection is counted too, with handshake false and both strings empty, so
        // totals cover failed handshakes as well.
        seen.push_back(s);
      }
      if (seen.size() >= atLeast) break;
      Sleep(50);
    }
    return seen;
  }

  // Writes a file such as good.delay beside the site's others. It stays in force for later
  // exchanges until it is removed.
  void Steer(const std::string& site, const std::string& what, const std::string& value) {
    cvtest::WriteFile(sites_ + site + "." + what, value);
  }

  std::vector<std::string> ResponseFiles() {
    std::vector<platform::DirEntry> entries;
    platform::DefaultEnv()->ListDirectory(responses_, &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  std::string sites_;
  cvtest::TempDir tmp_;
  std::string responses_;
  platform::LibraryHandle lib_ = nullptr;
  Transport* t_ = nullptr;
};

TEST_F(WinHttpTransport, GoodChainCarriesTheExactRequestAndTheResponseComesBackInAFile) {
  // The body goes in as ANSI text, where the accented letter is the single byte E9. On the wire it
  // must be UTF-8, the two bytes C3 A9, so Content-Length is one more than body.size().
  const std::string body = "<qdbapi><apptoken>secrettoken123</apptoken><field name='X'>caf\xE9</field></qdbapi>";
  const std::string utf8 = "<qdbapi><apptoken>secrettoken123</apptoken><field name='X'>caf\xC3\xA9</field></qdbapi>";
  // Files of earlier tests are still in the directory, so counts are compared with this starting
  // value, not with zero.
  size_t before = SeenBy("good").size();
  Posted p = Post(Url("good"), body);
  ASSERT_EQ(p.code, 0) << p.text;
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.text, "No error");

  auto seen = SeenBy("good", before + 1);
  ASSERT_EQ(seen.size(), before + 1);
  const Seen& s = seen.back();
  EXPECT_EQ(s.head.substr(0, s.head.find("\r\n")), "POST /db/bqx7a2mzk HTTP/1.1");
  EXPECT_EQ(s.Header("Host"), "localhost:" + Env("CVDBRX_TEST_HTTPS_GOOD"));
  EXPECT_EQ(s.Header("Content-Type"), "application/xml-urlencoded");
  EXPECT_EQ(s.Header("QUICKBASE-ACTION"), "API_AddRecord");
  EXPECT_EQ(s.Header("Content-Length"), std::to_string(utf8.size()));
  EXPECT_EQ(s.Header("Expect"), "");
  EXPECT_EQ(s.Header("Cookie"), "");
  EXPECT_EQ(s.body, utf8);

  ASSERT_FALSE(p.responsePath.empty());
  EXPECT_EQ(platform::DirectoryPart(p.responsePath), responses_);
  std::string answer = cvtest::ReadFile(p.responsePath);
  EXPECT_NE(answer.find("<errcode>0</errcode>"), std::string::npos) << answer;
  // Looks through every file in the response directory, so a request body written there on the
  // way, token included, would be found as well.
  for (const auto& name : ResponseFiles()) {
    EXPECT_EQ(cvtest::ReadFile(responses_ + name).find("secrettoken123"), std::string::npos) << name;
  }
  // Each exchange gets a new file.
  Posted again = Post(Url("good"), body);
  EXPECT_EQ(again.code, 0) << again.text;
  EXPECT_NE(again.responsePath, p.responsePath);

  // A CA file may hold an intermediate alone: the chain stops there.
  SetCaFile(sites_ + "intermediate.pem");
  Posted partial = Post(Url("good"), body);
  EXPECT_EQ(partial.code, 0) << partial.text;
  // Three exchanges have been made since before was taken, so the last entry is the one checked
  // against the intermediate.
  EXPECT_EQ(SeenBy("good", before + 3).back().body, utf8);
}

TEST_F(WinHttpTransport, CertificateThatDoesNotVerifyNeverGetsTheBody) {
  struct Case {
    const char* name;
    const char* site;
    const char* caFile;  // "" for the system's store
    // WinHTTP's own check refuses in the handshake; the CA file's check
    // comes after the head and before the body.
    bool refusedInHandshake;
  };
  const Case cases[] = {
      {"server of another root, CA file", "wrongroot", "root.pem", false},
      {"good chain, CA file of another root", "good", "otherroot.pem", false},
      {"root with the CA file's root's name and serial number", "impostor", "root.pem", false},
      {"certificate for another host, CA file", "wrongname", "root.pem", true},
      {"server of another root, system store", "wrongroot", "", true},
      {"good chain, system store without its root", "good", "", true},
      {"certificate for another host, system store", "wrongname", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCaFile(c.caFile[0] ? sites_ + c.caFile : std::string());
    size_t before = SeenBy(c.site).size();
    Posted p = Post(Url(c.site), "<qdbapi><apptoken>secrettoken123</apptoken></qdbapi>");
    // Wine 8 reports its own check's refusal as a broken secure channel.
    bool wineSaysChannel = c.refusedInHandshake && UnderWine();
    // Wine's different answer touches just the cases refused in the handshake: there the code is
    // 35 instead of 60, and the text is not compared.
    EXPECT_EQ(p.code, wineSaysChannel ? kSslConnectError : kPeerFailedVerification) << p.text;
    EXPECT_NE(p.status, 0);
    if (!wineSaysChannel) {
      EXPECT_EQ(p.text.rfind(kNotVerified, 0), 0u) << p.text;
    }
    EXPECT_EQ(p.responsePath, "");
    auto seen = SeenBy(c.site, before + 1);
    ASSERT_EQ(seen.size(), before + 1);
    // The head alone may have arrived, and it holds no token. The body, which does, must be empty
    // in every case.
    EXPECT_EQ(seen.back().body, "");
    EXPECT_EQ(seen.back().head.empty(), c.refusedInHandshake) << seen.back().head;
  }
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(WinHttpTransport, UnusableCaFileFailsBeforeAnyConnection) {
  // Together with the missing file these cover three ways to be unusable: no file, a file with no
  // PEM block, and a block whose content is not base64.
  cvtest::WriteFile(tmp_ / "empty.pem", "no certificate here\n");
  cvtest::WriteFile(tmp_ / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n");
  size_t before = SeenBy("good").size();
  for (std::string ca : {tmp_ / "missing.pem", tmp_ / "empty.pem", tmp_ / "broken.pem"}) {
    SCOPED_TRACE(ca);
    SetCaFile(ca);
    Posted p = Post(Url("good"), "<qdbapi/>");
    EXPECT_EQ(p.code, kCaFileBad) << p.text;
    EXPECT_EQ(p.responsePath, "");
  }
  EXPECT_EQ(SeenBy("good").size(), before);
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(WinHttpTransport, RedirectIsNotFollowed) {
  const std::string moved = "see elsewhere";
  Steer("good", "response",
        "HTTP/1.1 302 Found\r\nLocation: " + Url("good", "/elsewhere") + "\r\nContent-Length: " +
            std::to_string(moved.size()) + "\r\nConnection: close\r\n\r\n" + moved);
  size_t before = SeenBy("good").size();
  Posted p = Post(Url("good"), "<qdbapi/>");
  // The answer is the redirect's own body; its status is not the
  // transport's to judge.
  ASSERT_EQ(p.code, 0) << p.text;
  EXPECT_EQ(cvtest::ReadFile(p.responsePath), moved);
  // Location points back to the same site, so a followed redirect would show up as a second
  // connection. SeenBy without a minimum does not wait, so this pause gives such a connection time
  // to be recorded.
  Sleep(200);
  EXPECT_EQ(SeenBy("good").size(), before + 1);
}

TEST_F(WinHttpTransport, FailuresComeBackAsLinuxCodesAndTexts) {
  Posted p = Post("https://localhost:" + Env("CVDBRX_TEST_HTTPS_CLOSED") + "/db/x", "<qdbapi/>");
  EXPECT_NE(p.status, 0);
  EXPECT_EQ(p.code, kCouldNotConnect) << p.text;
  EXPECT_EQ(p.text.rfind("Couldn't connect to server", 0), 0u) << p.text;
  EXPECT_EQ(p.responsePath, "");

  // Only TLS 1.2 or later.
  size_t before = SeenBy("tls11").size();
  p = Post(Url("tls11"), "<qdbapi/>");
  EXPECT_EQ(p.code, kSslConnectError) << p.text;
  auto seen = SeenBy("tls11", before + 1);
  ASSERT_EQ(seen.size(), before + 1);
  // The server noted the connection as refused, so the failure came from the handshake and not
  // from an unreachable port.
  EXPECT_FALSE(seen.back().handshake);

  before = SeenBy("good").size();
  // The port is the good site's, so the scheme alone is what makes this a bad argument.
  p = Post("http://localhost:" + Env("CVDBRX_TEST_HTTPS_GOOD") + "/db/x", "<qdbapi/>");
  EXPECT_EQ(p.code, kBadArgument);
  // The headers are split by a bare line feed here, where CRLF is required. The unchanged count
  // below shows that both bad arguments are refused before connecting.
  p = Post(Url("good"), "<qdbapi/>", "QUICKBASE-ACTION: API_AddRecord\nX-Other: 1");
  EXPECT_EQ(p.code, kBadArgument);
  EXPECT_EQ(SeenBy("good").size(), before);

  // The generic texts of codes other than the last failure.
  struct Text {
    int32_t code;
    const char* text;
  };
  const Text texts[] = {{kTimedOut, "Timeout was reached"},
                        {kCaFileBad, "Problem with the SSL CA cert (path? access rights?)"},
                        {kResponseTooLarge, "Response too large"},
                        {0, "No error"}};
  for (const Text& c : texts) {
    BSTR text = nullptr;
    Slot<int32_t(CALL*)(Transport*, int32_t, BSTR*)>(t_, 32)(t_, c.code, &text);
    EXPECT_EQ(platform::BstrToAnsi(text), c.text);
    platform::SysFreeString(text);
  }
}

TEST_F(WinHttpTransport, SlowServerTimesOutAndOversizedResponseIsRefused) {
  Steer("good", "delay", "3000");
  // The second limit, 500, is well below the site's delay of 3000, so the wait for the answer must
  // end in a timeout.
  Slot<int32_t(CALL*)(Transport*, int32_t, int32_t)>(t_, 34)(t_, 2000, 500);
  Posted p = Post(Url("good"), "<qdbapi/>");
  EXPECT_EQ(p.code, kTimedOut) << p.text;
  EXPECT_EQ(p.responsePath, "");
  // With the delay left in place, the next exchange would be testing time again instead of size.
  platform::DefaultEnv()->RemoveFile(sites_ + "good.delay");

  // Raises the limits so that a transfer of several megabytes is not cut off by time before its
  // size is judged.
  Slot<int32_t(CALL*)(Transport*, int32_t, int32_t)>(t_, 34)(t_, 15000, 30000);
  // 5 << 20 is 5,242,880 bytes, more than the transport accepts.
  const std::string big(5u << 20, 'x');
  Steer("good", "response",
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\nConnection: close\r\n\r\n" + big);
  p = Post(Url("good"), "<qdbapi/>");
  EXPECT_EQ(p.code, kResponseTooLarge) << p.text;
  EXPECT_EQ(p.responsePath, "");
  EXPECT_TRUE(ResponseFiles().empty());
}

TEST_F(WinHttpTransport, TableKeepsItsPositionsAndCallingConvention) {
  // This is E_NOTIMPL. The literal does not fit a signed 32-bit integer, hence the cast to the
  // negative value the slots return.
  constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001);
  // Each call removes its own arguments: a wrong convention would leave the
  // stack off by the time these return.
  for (int i : {3, 10, 21, 23, 24, 26, 29}) {
    EXPECT_EQ(Slot<int32_t(CALL*)(Transport*)>(t_, i)(t_), kNotImpl) << i;
  }
  // Starts at a nonzero value so that the 0 checked below proves the slot wrote to it.
  int32_t state = 7;
  EXPECT_EQ((Slot<int32_t(CALL*)(Transport*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t)>(t_, 25)(
                t_, &state, 0, 1, 1, 0, 0)),
            0);
  EXPECT_EQ(state, 0);
  // The fixture already holds one reference, so adding one gives 2. The release after it must
  // bring the count back to 1, leaving TearDown a live object to release.
  EXPECT_EQ(Slot<uint32_t(CALL*)(Transport*)>(t_, 1)(t_), 2u);
  EXPECT_EQ(Slot<uint32_t(CALL*)(Transport*)>(t_, 2)(t_), 1u);
}

}  // namespace
