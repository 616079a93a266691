// Secrets stay where they are configured: every command of the host program,
// run on an encrypted installation whose cvdbrx.conf holds a known key and a
// known application token (the usage report aimed at a closed loopback
// port), with JSON progress, never shows the key or the token in its output,
// its progress lines, its log or any file it writes; and the encrypted
// tables and indexes never hold a client SSN in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_harness.h"
#include "engine/table.h"
#include "host_run.h"
#include "install_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace reltest;

namespace {

const char kToken[] = "b7tq2xk9m4wz8pr3hd6vjn5c";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text as bytes and as UTF-16LE, the two ways a text of ours is stored.
std::vector<std::string> Forms(const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  return {text, wide};
}

bool Holds(const std::string& hay, const std::string& secret) {
  for (const std::string& f : Forms(secret))
    if (hay.find(f) != std::string::npos) return true;
  return false;
}

std::string ConfValue(const std::string& conf, const std::string& key) {
  std::istringstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Every SSN-like value (the sample's SSN and EIN columns) of the plain
// tables under dir.
std::set<std::string> SsnsOf(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    if (ext != ".DBF" && ext != ".dbf") continue;
    std::unique_ptr<engine::Table> t;
    if (engine::Table::Open(e.path().string(), engine::Options(), &t) != 0) continue;
    std::vector<int> fields;
    for (const char* name : {"SSNEIN", "PRIMARYSSN", "FEFHDPSSN"}) {
      int f = t->FieldIndex(name);
      if (f >= 0) fields.push_back(f);
    }
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
      if (t->Go(r) != 0) break;
      for (int f : fields) {
        std::string v = t->FieldText(f);
        v.erase(v.find_last_not_of(' ') + 1);
        if (v.size() == 9) out.insert(v);
      }
    }
    t->Close();
  }
  return out;
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = root_ / "install/";
    temp_ = root_ / "tmp/";
    fs::create_directories(temp_);
    HostResult r = RunHost({"sample-install", install_, "--records", "8", "--seed", "11", "--encrypt"});
    ASSERT_TRUE(r.exited && r.code == 0) << r.Describe();
    r = RunHost({"sample-install", root_ / "plain/", "--records", "8", "--seed", "11"});
    ASSERT_TRUE(r.exited && r.code == 0) << r.Describe();
    conf_ = install_ + "cvdbrx.conf";
    key_ = ConfValue(ReadAll(conf_), "EncryptionKey");
    ASSERT_EQ(key_.size(), 16u);
    // A usage report goes to a closed port of this machine only.
    std::ofstream(conf_, std::ios::app) << "[QuickBase]\r\nRealmHost=127.0.0.1:9\r\nAppToken=" << kToken
                                        << "\r\nUsageReportTableId=bqr9zz4km\r\n";
    ssns_ = SsnsOf(root_ / "plain/");
    ASSERT_GT(ssns_.size(), 10u);
  }

  // Runs one command with JSON progress and the test's temporary directory;
  // its output must not hold a secret.
  HostResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> full = {"--install-dir", install_, "--progress", "json"};
    full.insert(full.end(), args.begin(), args.end());
    HostRun run;
    run.args = full;
    run.env = {"TMPDIR=" + temp_, "CVDBRX_CRASH_NO_SLEEP=1"};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.timeoutMs = 120000;
    HostResult r = RunHost(run);
    std::string what = args.empty() ? "" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_TRUE(r.exited) << what << ": " << r.Describe();
    for (const std::string& secret : {key_, std::string(kToken)}) {
      EXPECT_FALSE(Holds(r.out, secret)) << what << " printed a secret on its standard output";
      EXPECT_FALSE(Holds(r.err, secret)) << what << " printed a secret on standard error (progress, messages)";
    }
    ++commands_;
    return r;
  }

  // No file under the installation (but its configuration) or the
  // temporary directory holds a secret.
  void ScanFiles(const std::string& after) {
    for (const std::string& dir : {install_, temp_}) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename() == "cvdbrx.conf") continue;
        std::string bytes = ReadAll(e.path().string());
        for (const std::string& secret : {key_, std::string(kToken)}) {
          EXPECT_FALSE(Holds(bytes, secret)) << e.path() << " holds a secret after " << after;
        }
        ++filesScanned_;
      }
    }
  }

  // No encrypted table or index holds a known SSN in the clear.
  void ScanTables(const std::string& after) {
    int encrypted = 0;
    for (const auto& e : fs::recursive_directory_iterator(install_ + "Clientra/")) {
      std::string ext = e.path().extension().string();
      if (ext != ".DBF") continue;
      std::string dbf = ReadAll(e.path().string());
      if (dbf.size() < 32 || dbf[15] != 1) continue;
      ++encrypted;
      std::string cdxPath = e.path().parent_path() / (e.path().stem().string() + ".CDX");
      std::string cdx = fs::exists(cdxPath) ? ReadAll(cdxPath) : std::string();
      for (const std::string& ssn : ssns_) {
        EXPECT_EQ(dbf.find(ssn), std::string::npos) << e.path() << " holds SSN " << ssn << " in the clear after " << after;
        EXPECT_EQ(cdx.find(ssn), std::string::npos) << cdxPath << " holds SSN " << ssn << " in the clear after " << after;
      }
    }
    EXPECT_GT(encrypted, 10) << "too few encrypted tables to say anything";
  }

  cvtest::TempDir root_;
  std::string install_, temp_, conf_, key_;
  std::set<std::string> ssns_;
  int commands_ = 0;
  uint64_t filesScanned_ = 0;
};

TEST_F(Secrets, NoCommandShowsOrWritesTheKeyOrTheToken) {
  // The encrypted tables hold the plain twin's client data: the SSNs looked
  // for are really there, under the key.
  {
    InstallState s = ReadInstall(install_, root_ / "scratch/", key_);
    std::string all;
    for (const auto& [path, t] : s.tables)
      for (const std::string& rec : t.live) all += rec;
    int found = 0;
    for (const std::string& ssn : ssns_) found += all.find(ssn) != std::string::npos;
    ASSERT_GT(found, 10) << "the encrypted installation does not hold the plain twin's SSNs";
  }
  ScanTables("sample-install");

  const std::string table = install_ + "Clientra/C18.DBF";
  const std::string journal = install_ + "CY2018/Office/FRONTDESK.jn1";
  Run({"info"});
  Run({"table", "info", table});
  Run({"table", "info", table, "--json"});
  Run({"table", "walk", table, "--tag", "FILENAME"});
  Run({"table", "walk", table, "--tag", "FILENAME", "--json"});
  Run({"table", "reindex", table});
  Run({"table", "pack", table});
  Run({"journal", "dump", journal});
  Run({"journal", "dump", journal, "--json"});
  Run({"repair-journals"});
  Run({"compact-journals"});
  HostResult run = Run({"run", "--json"});
  EXPECT_TRUE(run.exited && run.code == 0) << run.Describe();
  EXPECT_NE(run.err.find("{"), std::string::npos) << "no progress line was shown";
  // The direct reindex deletes duplicates, so it tries to post its report.
  ASSERT_EQ(RunHost({"sample-install", install_, "--records", "8", "--seed", "11", "--encrypt"}).code, 0);
  key_ = ConfValue(ReadAll(conf_), "EncryptionKey");
  std::ofstream(conf_, std::ios::app) << "[QuickBase]\r\nRealmHost=127.0.0.1:9\r\nAppToken=" << kToken
                                      << "\r\nUsageReportTableId=bqr9zz4km\r\n";
  HostResult reindex = Run({"reindex"});
  EXPECT_TRUE(reindex.exited) << reindex.Describe();
  ScanTables("reindex");
  // A second installation and the demo: their keys are new, given here
  // through the environment, and must stay out of sight as well.
  HostResult sample = Run({"sample-install", root_ / "tmp/second/", "--records", "4", "--encrypt"});
  std::string secondKey = ConfValue(ReadAll(root_ / "tmp/second/cvdbrx.conf"), "EncryptionKey");
  ASSERT_EQ(secondKey.size(), 16u);
  EXPECT_FALSE(Holds(sample.out + sample.err, secondKey));
  const std::string demoKey = "Qz7Lm2Xc9Vb4Nk8R";
  HostResult demo = Run({"demo"}, {"CVDBRX_ENCRYPTION_KEY=" + demoKey, std::string("CVDBRX_QUICKBASE_APP_TOKEN=") + kToken,
                                   "CVDBRX_QUICKBASE_REALM_HOST=127.0.0.1:9"});
  EXPECT_FALSE(Holds(demo.out + demo.err, demoKey));
  ScanFiles("every command");
  // The demo's and the second installation's own keys stay in their
  // configurations too.
  for (const auto& e : fs::recursive_directory_iterator(temp_)) {
    if (!e.is_regular_file() || e.path().filename() == "cvdbrx.conf") continue;
    std::string bytes = ReadAll(e.path().string());
    EXPECT_FALSE(Holds(bytes, demoKey)) << e.path();
    EXPECT_FALSE(Holds(bytes, secondKey)) << e.path();
  }
  RecordFigure("secrets-commands-run", uint64_t(commands_));
  RecordFigure("secrets-files-scanned", filesScanned_);
}

}  // namespace
