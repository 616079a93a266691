// zqbQuickBase against an in-process transport that records what it is
// given and answers as told: the request it builds, the response rules and
// every failure row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "reporting/quickbase.h"
#include "test_support.h"

namespace {

using platform::BSTR;

// A transport whose function table has the positions the client calls.
struct FakeTransport {
  // Must stay the first member: the fixture passes this object to the client as an IInetTransport
  // through a plain cast, so the table pointer has to sit at the very start.
  void* const* vtbl;
  // What the client passed.
  std::string url, body, tempDir, headers;
  // The three integers after the headers, in call order; BuildsTheRequestAndReadsTheResponseFile
  // expects all of them to be 0.
  std::vector<int32_t> trailing;
  int posts = 0;
  // What to answer.
  int32_t errorCode = 0;
  std::string errorText;
  // When false, Post leaves the client's file pointer untouched, so the client sees whatever it
  // put there before the call.
  bool writeFile = true;
  std::string fileContent;
  std::string responsePath;  // set once written

  FakeTransport();
};

// Undoes the fixture's cast, so it is valid only for a pointer that started out as a
// FakeTransport.
FakeTransport* Self(IInetTransport* t) { return reinterpret_cast<FakeTransport*>(t); }

int32_t Post(IInetTransport* t, BSTR url, BSTR body, BSTR temp, BSTR* file, BSTR headers, int32_t a,
             int32_t b, int32_t c) {
  FakeTransport* f = Self(t);
  ++f->posts;
  f->url = platform::BstrToAnsi(url);
  f->body = platform::BstrToAnsi(body);
  f->tempDir = platform::BstrToAnsi(temp);
  f->headers = platform::BstrToAnsi(headers);
  f->trailing = {a, b, c};
  // The file is written before the error code is looked at, so a failing post can leave a file
  // behind too. TransportFailureCarriesItsCodeAndLeavesTheFile depends on this order.
  if (f->writeFile) {
    // The name is appended without a separator, so the file lands inside the directory only if the
    // client passes a path that ends in a slash.
    f->responsePath = f->tempDir + "fake-transport-response.xml";
    cvtest::WriteFile(f->responsePath, f->fileContent);
    *file = platform::AnsiToBstr(f->responsePath);
  }
  // The result only says that the post failed. With errorCode 6 the client gets kTransportFail
  // here, then 6 from LastCode and the message from ErrorText.
  return f->errorCode ? kTransportFail : 0;
}

int32_t LastCode(IInetTransport* t, int32_t* code) {
  *code = Self(t)->errorCode;
  return 0;
}

// The code asked about is added to the text, so "Could not resolve host #6" in the exception
// proves that the client passed on the number it got from LastCode.
int32_t ErrorText(IInetTransport* t, int32_t code, BSTR* text) {
  *text = platform::AnsiToBstr(Self(t)->errorText + " #" + std::to_string(code));
  return 0;
}

void* const* Table() {
  // Static, because each FakeTransport keeps a bare pointer to it. Slots other than 30 to 32 stay
  // null, so a client that starts calling another position needs a function for it here first.
  static void* slots[35] = {};
  slots[30] = reinterpret_cast<void*>(&Post);
  slots[31] = reinterpret_cast<void*>(&LastCode);
  slots[32] = reinterpret_cast<void*>(&ErrorText);
  return slots;
}

FakeTransport::FakeTransport() : vtbl(Table()) {}

class QuickBaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override { client_.realmHost = "realm.example.com"; }
  IInetTransport* transport() { return reinterpret_cast<IInetTransport*>(&fake_); }

  // Runs AddRecord and hands back the exception it threw, or nullptr.
  std::unique_ptr<zqbQuickBaseException> AddRecord(std::string* response = nullptr) {
    // A non-empty start value shows that a successful call replaces the caller's string instead of
    // appending to it.
    std::string r = "stale";
    try {
      client_.AddRecord(transport(), "bqx7a2mzk", "<field name='A'>1</field>", r);
    } catch (zqbQuickBaseException* e) {
      // The client throws a pointer, so the catcher owns the object; the unique_ptr frees it. On
      // this path the caller's response string is left unchanged.
      return std::unique_ptr<zqbQuickBaseException>(e);
    }
    if (response) *response = r;
    return nullptr;
  }

  cvtest::TempDir tmp_;
  cvtest::ScopedTempDirectory tmpdir_{tmp_.path()};  // the transport's temporary files
  FakeTransport fake_;
  zqbQuickBase client_;
};

TEST_F(QuickBaseClientTest, BuildsTheRequestAndReadsTheResponseFile) {
  fake_.fileContent = "<qdbapi><errcode>0</errcode><errtext>No error</errtext><rid>9</rid></qdbapi>";
  std::string response;
  EXPECT_EQ(AddRecord(&response), nullptr);

  EXPECT_EQ(fake_.url, "https://realm.example.com/db/bqx7a2mzk");
  EXPECT_EQ(fake_.headers, "Content-Type: application/xml-urlencoded\r\nQUICKBASE-ACTION: API_AddRecord");
  EXPECT_EQ(fake_.body, "<qdbapi><field name='A'>1</field></qdbapi>");
  EXPECT_EQ(platform::NormalizeSeparators(fake_.tempDir), platform::NormalizeSeparators(tmp_.path()));
  EXPECT_EQ(fake_.trailing, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(response, fake_.fileContent);
  // The response file is gone once read.
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(fake_.responsePath));
}

TEST_F(QuickBaseClientTest, TableIdAndTicketShapeUrlAndBody) {
  fake_.fileContent = "<errcode>0</errcode>";
  std::string r;
  // A null table id becomes "main" in the URL, while the empty one below is used as it is and
  // leaves the URL ending in "/db/". An empty ticket adds no ticket element.
  client_.DoQuery(transport(), "API_DoQuery", nullptr, "<query/>", r, "");
  EXPECT_EQ(fake_.url, "https://realm.example.com/db/main");
  EXPECT_EQ(fake_.headers, "Content-Type: application/xml-urlencoded\r\nQUICKBASE-ACTION: API_DoQuery");
  EXPECT_EQ(fake_.body, "<qdbapi><query/></qdbapi>");

  client_.DoQuery(transport(), "API_AddRecord", "", "<f/>", r, "8_tkt");
  EXPECT_EQ(fake_.url, "https://realm.example.com/db/");
  EXPECT_EQ(fake_.body, "<qdbapi><ticket>8_tkt</ticket><f/></qdbapi>");

  // AddRecord sends the object's own ticket.
  client_.ticket = "obj_tkt";
  EXPECT_EQ(AddRecord(), nullptr);
  EXPECT_EQ(fake_.body, "<qdbapi><ticket>obj_tkt</ticket><field name='A'>1</field></qdbapi>");
}

TEST_F(QuickBaseClientTest, ResponseRules) {
  // When throws is false, code, text and detailIsResponse are not compared.
  struct Case {
    const char* name;
    std::string response;
    bool throws;
    int32_t code;
    std::string text;
    bool detailIsResponse;
  };
  // An errcode that is missing or empty gives -2, but one with text is read as a number: "31
  // extra" gives 31, and "none" gives 0 and so passes as success. An empty file gives -1 and no
  // detail.
  const std::vector<Case> cases = {
      {"errcode 0 succeeds whatever errtext says", "<qdbapi><errcode>0</errcode><errtext>Bad</errtext></qdbapi>",
       false, 0, "", false},
      {"errcode that is not a number counts as 0", "<qdbapi><errcode>none</errcode></qdbapi>", false, 0, "", false},
      {"an error answer", "<qdbapi><errcode>24</errcode><errtext>Invalid Application Token</errtext></qdbapi>",
       true, 24, "Invalid Application Token", true},
      {"leading digits only", "<errcode>31 extra</errcode><errtext>x</errtext>", true, 31, "x", true},
      {"non-zero errcode without errtext", "<qdbapi><errcode>7</errcode></qdbapi>", true, 7, "", true},
      {"no errcode element", "<html>Service unavailable</html>", true, -2,
       "Unrecognized response from Quickbase", true},
      {"empty errcode element", "<qdbapi><errcode></errcode></qdbapi>", true, -2,
       "Unrecognized response from Quickbase", true},
      {"element with attributes is not found", "<qdbapi><errcode type='n'>5</errcode></qdbapi>", true, -2,
       "Unrecognized response from Quickbase", true},
      {"closing tag before the opening one", "</errcode><errcode>5", true, -2,
       "Unrecognized response from Quickbase", true},
      {"element names match case exactly", "<ErrCode>5</ErrCode>", true, -2,
       "Unrecognized response from Quickbase", true},
      {"empty response file", "", true, -1, "No Response from Quickbase", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.fileContent = c.response;
    auto e = AddRecord();
    // An assertion rather than an expectation, so a mismatch ends the whole table before e could
    // be dereferenced as null.
    ASSERT_EQ(e != nullptr, c.throws);
    if (!e) continue;
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
    EXPECT_EQ(e->detail, c.detailIsResponse ? c.response : "");
  }
}

TEST_F(QuickBaseClientTest, NoResponseFileMeansNoResponse) {
  // Ends in the same -1 as an empty response file in ResponseRules.
  fake_.writeFile = false;
  auto e = AddRecord();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, -1);
  EXPECT_EQ(e->text, "No Response from Quickbase");
  EXPECT_EQ(e->detail, "");
}

TEST_F(QuickBaseClientTest, TransportFailureCarriesItsCodeAndLeavesTheFile) {
  fake_.errorCode = 6;
  fake_.errorText = "Could not resolve host";
  // The body reports success, so the exception can only come from the transport's failure: the
  // result of the post outranks the file's content.
  fake_.fileContent = "<errcode>0</errcode>";
  auto e = AddRecord();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 6);
  EXPECT_EQ(e->text, "Could not resolve host #6");
  EXPECT_EQ(e->detail, "");
  EXPECT_TRUE(platform::DefaultEnv()->FileExists(fake_.responsePath));
}

// A missing tag and an empty element both yield "", which is why ResponseRules expects the same -2
// for either. Nested markup comes back unparsed.
TEST(QuickBaseElementText, FirstOpeningToFirstClosing) {
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "<a><rid>12</rid><rid>13</rid></a>"), "12");
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "<rid>12"), "");
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "12</rid>"), "");
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "<rid></rid>"), "");
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "<rid>a<b/>c</rid>"), "a<b/>c");
  // The closing tag is looked for from the start of the text.
  EXPECT_EQ(zqbQuickBase::ElementText("rid", "</rid><rid>12</rid>"), "");
}

}  // namespace
