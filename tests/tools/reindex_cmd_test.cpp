// cvdbrx reindex on an installation made for the test: the built host
// program calls the library's ReindexClientra, which posts through the
// recording stand-in of the transport library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/table.h"
#include "https_test_server.h"
#include "platform/os/env.h"
#include "test_pki.h"
#include "test_support.h"
#include "tool_test_support.h"
#include "tools/run_history.h"

namespace {

using cvtest::Quote;

struct Row {
  bool deleted;
  std::string file;
  int guid;
};

void WriteTable(const std::string& path, const std::vector<Row>& rows) {
  std::unique_ptr<engine::Table> t;
  ASSERT_EQ(engine::Table::Create(path, 0x03, {{"FILENAME", 'C', 12}, {"RecordGUID", 'C', 38}}, engine::Options(), &t),
            0);
  for (const Row& r : rows) {
    std::string rec = t->BlankRecord();
    t->PutField(&rec, 0, r.file);
    t->PutField(&rec, 1, "{" + std::to_string(r.guid) + "-0000}");
    ASSERT_EQ(t->Append(rec), 0);
    if (r.deleted) {
      ASSERT_EQ(t->Delete(), 0);
    }
  }
  ASSERT_EQ(t->Close(), 0);
}

uint32_t RecordCount(const std::string& path) {
  std::unique_ptr<engine::Table> t;
  EXPECT_EQ(engine::Table::Open(path, engine::Options(), &t), 0);
  return t ? t->recordCount() : 0;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ReindexCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "common", "responses"})
      ASSERT_TRUE(platform::DefaultEnv()->CreateDirectory(install_ / d).ok());
    cvtest::WriteFile(install_ / "corprd18.ini", "[SKU]\r\nID=Corvantis\r\nINIFile=Corv18.ini\r\n");
    WriteMainSettings(install_ / "data");
    cvtest::WriteFile(install_ / "cvdbrx.conf",
                      "[QuickBase]\nRealmHost=127.0.0.1:1\nAppToken=b2k9xq7mzp4rt8wn3cvh6jd5fya\n"
                      "UsageReportTableId=bqx7a2mzk\n");
    ASSERT_EQ(symlink(CVINETR_FAKE_LIBRARY, (install_ / "libcvinetr.so").c_str()), 0);
  }
  void WriteMainSettings(const std::string& dataDir) {
    cvtest::WriteFile(install_ / "Corv18.ini", "[UninstallInfo]\r\nCommonFiles=" + (install_ / "common") +
                                                   "\r\nClientraDir=" + dataDir + "\r\n");
  }
  cvtest::RunResult Reindex(const std::string& extra = "") {
    return cvtest::RunShell("CVINETR_FAKE_LOG=" + Quote(install_ / "calls.log") + " TMPDIR=" +
                            Quote(install_ / "responses/") + " " + Quote(cvtest::HostProgram()) +
                            " --install-dir " + Quote(install_.path()) + " --progress json reindex" + extra);
  }
  std::string Calls() {
    return platform::DefaultEnv()->FileExists(install_ / "calls.log") ? cvtest::ReadFile(install_ / "calls.log") : "";
  }
  cvtest::TempDir install_;
};

TEST_F(ReindexCommand, ReindexesTheDataDirectoryAndReportsEachTable) {
  const std::string data = install_ / "data/";
  WriteTable(data + "CLNTB.DBF", {{false, "TX1", 1}, {false, "TX2", 2}, {false, "TX2", 3}, {false, "TX2", 4}});
  WriteTable(data + "CLNTC.DBF", {{false, "TX1", 1}, {true, "TX9", 9}});
  WriteTable(install_ / "common/eindb.dbf", {{false, "C1", 1}, {true, "C2", 2}});

  cvtest::RunResult r = Reindex();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("data directory: " + data), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CLNTB.DBF      4 records, 0 deleted -> 2 records, 0 deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CLNTC.DBF      2 records, 1 deleted -> 1 record, 0 deleted"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 tables; 2 duplicate records deleted; 1 deleted record packed away"), std::string::npos)
      << r.out;
  EXPECT_EQ(RecordCount(data + "CLNTB.DBF"), 2u);
  EXPECT_EQ(RecordCount(install_ / "common/eindb.dbf"), 1u);
  // The run's own window, shown through the host program's backend.
  EXPECT_NE(r.err.find("Reindexing clientra databases..."), std::string::npos) << r.err;
  // One report with the run's count.
  const std::string calls = Calls();
  EXPECT_EQ(Count(calls, "Loaded\n"), 1u) << calls;
  EXPECT_EQ(Count(calls, "Body "), 1u) << calls;
  EXPECT_NE(calls.find("<field name='Records_Impacted'>2</field>"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Unloaded"), std::string::npos) << calls;

  // Once clean, a second run deletes nothing and posts nothing.
  unlink((install_ / "calls.log").c_str());
  r = Reindex();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("2 tables; 0 duplicate records deleted; 0 deleted records packed away"), std::string::npos)
      << r.out;
  EXPECT_EQ(Calls(), "");

  // Both runs are in the history beside the tune-up log, each table with
  // its outcome.
  const std::vector<tool::Json> history = tool::ReadRunHistory(tool::HistoryPath(install_ / "common/CLTUNEUP.TXT"));
  ASSERT_EQ(history.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(history[i]["entryPoint"], "ReindexClientra");
    ASSERT_EQ(history[i]["tables"].size(), 2u);
    EXPECT_EQ(history[i]["tables"][0]["outcome"], i == 0 ? "changed" : "unchanged") << history[i].dump();
  }
  EXPECT_EQ(history[0]["duplicatesDeleted"], 2);
}

// The run repairs a header that counts too few records before it looks for
// repeats, so the summary counts what the file holds, as the report does.
TEST_F(ReindexCommand, AHeaderThatUndercountsIsCountedAsTheRunSeesTheTable) {
  const std::string data = install_ / "data/";
  WriteTable(data + "CLNTB.DBF", {{false, "TX1", 1}, {false, "TX2", 2}, {false, "TX2", 3}, {true, "TX9", 4}});
  WriteTable(install_ / "common/eindb.dbf", {{false, "C1", 1}});
  {
    std::string bytes = cvtest::ReadFile(data + "CLNTB.DBF");
    bytes[4] = 1;  // the header counts one record of the four
    cvtest::WriteFile(data + "CLNTB.DBF", bytes);
  }
  cvtest::RunResult r = Reindex();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("CLNTB.DBF      4 records, 1 deleted (header counted 1) -> 2 records, 0 deleted"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 table; 1 duplicate record deleted; 1 deleted record packed away"), std::string::npos)
      << r.out;
  EXPECT_NE(Calls().find("<field name='Records_Impacted'>1</field>"), std::string::npos) << Calls();
}

// The other way round: a header counting more records than the file holds
// is lowered by the run's header repair, so the table is read as the run
// reads it, not as unreadable.
TEST_F(ReindexCommand, AHeaderThatOvercountsIsCountedAsTheRunSeesTheTable) {
  const std::string data = install_ / "data/";
  WriteTable(data + "CLNTB.DBF", {{false, "TX1", 1}, {false, "TX2", 2}, {true, "TX9", 3}});
  WriteTable(install_ / "common/eindb.dbf", {{false, "C1", 1}});
  {
    std::string bytes = cvtest::ReadFile(data + "CLNTB.DBF");
    bytes[4] = 5;  // the header counts five records of the three
    cvtest::WriteFile(data + "CLNTB.DBF", bytes);
  }
  cvtest::RunResult r = Reindex();
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("CLNTB.DBF      3 records, 1 deleted (header counted 5) -> 2 records, 0 deleted"),
            std::string::npos)
      << r.out;
}

TEST_F(ReindexCommand, MissingDataDirectoryAndBadArguments) {
  WriteTable(install_ / "common/eindb.dbf", {{false, "C1", 1}, {true, "C2", 2}});
  WriteMainSettings(install_ / "absent");
  // Checked before the library is called: nothing is touched.
  cvtest::RunResult r = Reindex();
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("the client data directory " + (install_ / "absent")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_EQ(RecordCount(install_ / "common/eindb.dbf"), 2u);
  EXPECT_EQ(Calls(), "");

  r = Reindex(" now");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("reindex: unexpected argument 'now'"), std::string::npos) << r.err;

  r = Reindex(" --help");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: cvdbrx [global options] reindex"), std::string::npos);
}

// SSLKEYLOGFILE in the host program's environment would have libcurl log
// the report's TLS secrets, which decrypt the token: the program removes it
// before the transport is loaded, so the report goes out over TLS and the
// file is never made. (The transport writes no key log in any process:
// KeyLogTransportTest.)
TEST_F(ReindexCommand, AKeyLogFileNamedInTheEnvironmentIsNeverMade) {
  cvtest::TestPki pki = cvtest::MakeTestPki();
  cvtest::HttpsTestServer server(pki.certPem, pki.keyPem);
  server.SetResponse(cvtest::QuickBaseAddRecordOk(7));
  server.Start();
  cvtest::WriteFile(install_ / "ca.pem", pki.caPem);
  cvtest::WriteFile(install_ / "cvdbrx.conf", "[QuickBase]\nRealmHost=" + server.host() +
                                                  "\nAppToken=b2k9xq7mzp4rt8wn3cvh6jd5fya\nUsageReportTableId=bqx7a2mzk"
                                                  "\nCaFile=" + (install_ / "ca.pem") + "\n");
  ASSERT_EQ(unlink((install_ / "libcvinetr.so").c_str()), 0);
  ASSERT_EQ(symlink(CVINETR_LIBRARY, (install_ / "libcvinetr.so").c_str()), 0);
  WriteTable(install_ / "data/CLNTB.DBF", {{false, "TX1", 1}, {false, "TX1", 2}});
  WriteTable(install_ / "common/eindb.dbf", {{false, "C1", 1}});

  const std::string keyLog = install_ / "keys.log";
  cvtest::RunResult r = cvtest::RunShell("SSLKEYLOGFILE=" + Quote(keyLog) + " TMPDIR=" + Quote(install_ / "responses/") +
                                         " " + Quote(cvtest::HostProgram()) + " --install-dir " +
                                         Quote(install_.path()) + " --progress none reindex");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  server.Stop();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("<field name='Records_Impacted'>1</field>"), std::string::npos);
  EXPECT_FALSE(platform::DefaultEnv()->FileExists(keyLog));
}

}  // namespace
