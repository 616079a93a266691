#include "crash_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_run.h"
#include "journal/journal_file.h"

namespace fs = std::filesystem;

namespace reltest {
namespace {

uint64_t ReadCount(const std::string& path) {
  std::ifstream in(path);
  uint64_t n = 0;
  in >> n;
  return n;
}

}  // namespace

RunScenario TuneUpScenario() {
  RunScenario s;
  s.name = "tune-up";
  s.setup = [](const std::string& dir, std::string* error) {
    HostResult r = RunHost({"sample-install", dir, "--records", "8", "--seed", "7"});
    if (!r.exited || r.code != 0) *error = "sample-install: " + r.Describe();
    return r.exited && r.code == 0;
  };
  s.args = [](const std::string& dir) {
    return std::vector<std::string>{"--install-dir", dir, "--progress", "none", "run"};
  };
  return s;
}

RunScenario TableCommandScenario(const std::string& command, const std::string& table) {
  RunScenario s;
  s.name = "table " + command + " " + table;
  s.setup = [table](const std::string& dir, std::string* error) {
    fs::create_directories(dir);
    std::string src = std::string(CVDBRX_FIXTURES_DIR) + "/xbase/" + table;
    for (const char* ext : {".dbf", ".cdx"}) {
      if (!fs::exists(src + ext)) {
        *error = "missing fixture " + src + ext;
        return false;
      }
      fs::copy_file(src + ext, dir + table + ext);
    }
    return true;
  };
  s.args = [command, table](const std::string& dir) {
    return std::vector<std::string>{"table", command, dir + table + ".dbf"};
  };
  s.archives = false;
  return s;
}

RunScenario EncryptedTuneUpScenario() {
  RunScenario s = TuneUpScenario();
  s.name = "encrypted tune-up";
  s.setup = [](const std::string& dir, std::string* error) {
    HostResult r = RunHost({"sample-install", dir, "--records", "8", "--seed", "7", "--encrypt"});
    if (!r.exited || r.code != 0) *error = "sample-install --encrypt: " + r.Describe();
    return r.exited && r.code == 0;
  };
  s.keyFromConfig = true;
  return s;
}

RunScenario EncryptedTableCommandScenario(const std::string& command, const std::string& table) {
  RunScenario s;
  s.name = "encrypted table " + command + " " + table;
  s.setup = [table](const std::string& dir, std::string* error) {
    // A whole installation is written beside dir; dir keeps the one table,
    // its index and the configuration with the key.
    std::string full = dir.substr(0, dir.size() - 1) + "-install/";
    HostResult r = RunHost({"sample-install", full, "--records", "8", "--seed", "5", "--encrypt"});
    if (!r.exited || r.code != 0) {
      *error = "sample-install --encrypt: " + r.Describe();
      return false;
    }
    fs::create_directories(dir);
    fs::copy_file(full + "cvdbrx.conf", dir + "cvdbrx.conf");
    for (const char* ext : {".DBF", ".CDX"}) {
      if (!fs::exists(full + "Clientra/" + table + ext)) {
        *error = "the sample installation has no " + table + ext;
        return false;
      }
      fs::copy_file(full + "Clientra/" + table + ext, dir + table + ext);
    }
    RemoveTree(full);
    return true;
  };
  s.args = [command, table](const std::string& dir) {
    return std::vector<std::string>{"--install-dir", dir, "table", command, dir + table + ".DBF"};
  };
  s.keyFromConfig = true;
  s.archives = false;
  return s;
}

CrashHarness::CrashHarness(RunScenario scenario) : scenario_(std::move(scenario)) {
  work_ = root_ / "work/";
  pristine_ = root_ / "pristine/";
  scratch_ = root_ / "scratch/";
}

uint64_t CrashHarness::stride() const {
  const char* s = std::getenv("CVDBRX_CRASH_STRIDE");
#if defined(__SANITIZE_ADDRESS__)
  // Sanitized runs are slower: every third point keeps CI in its time.
  uint64_t n = s ? std::strtoull(s, nullptr, 10) : 3;
#else
  uint64_t n = s ? std::strtoull(s, nullptr, 10) : 1;
#endif
  return n ? n : 1;
}

void CrashHarness::Restore() {
  RemoveTree(work_);
  CopyTree(pristine_, work_);
}

bool CrashHarness::Prepare() {
  if (!scenario_.setup(work_, &error_)) return false;
  if (scenario_.keyFromConfig) {
    std::ifstream conf(work_ + "cvdbrx.conf");
    std::string line;
    while (std::getline(conf, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("EncryptionKey=", 0) == 0) scenario_.key = line.substr(14);
    }
    if (scenario_.key.empty()) {
      error_ = "no EncryptionKey in the installation's cvdbrx.conf";
      return false;
    }
  }
  // The installation names its own directories, so it is always worked on
  // at work_; pristine_ keeps the bytes to put back.
  CopyTree(work_, pristine_);
  reader_ = InstallReader(scratch_, scenario_.key);
  before_ = reader_.Read(pristine_);
  Restore();

  const std::string countFile = root_ / "count";
  HostRun run;
  run.args = scenario_.args(work_);
  run.env = CrashEnv(0, scenario_.crashKinds, false, countFile);
  run.env.push_back(SmallBuildsThreaded());
  auto start = std::chrono::steady_clock::now();
  HostResult r = RunHost(run);
  referenceMicros_ =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (!r.exited) {
    error_ = "whole run: " + r.Describe();
    return false;
  }
  referenceCode_ = r.code;
  points_ = ReadCount(countFile);
  after_ = reader_.Read(work_);
  if (std::vector<std::string> archive = CheckWholeRunArchive(before_, after_);
      scenario_.archives && !archive.empty()) {
    error_ = "the whole run's archive: " + archive[0];
    return false;
  }
  // A second whole run may rewrite again (a journal's counter, a rebuilt
  // index); what it leaves is complete work too.
  run.env = CrashEnv(0);
  RunHost(run);
  afterTwice_ = reader_.Read(work_);

  // Every state a journal holds between whole rewrites: a rewrite ends by
  // removing its rescue copy, so a kill just after each removal sees them.
  Restore();
  run.env = CrashEnv(0, "remove", false, countFile, ".rescue");
  RunHost(run);
  uint64_t removals = ReadCount(countFile);
  for (uint64_t k = 1; k <= removals; ++k) {
    Restore();
    run.env = CrashEnv(k, "remove", true, "", ".rescue");
    RunHost(run);
    InstallState s = reader_.Read(work_);
    for (const auto& [path, j] : s.journals) {
      if (!j.fromRescue) journalStates_[path].insert(j.view);
    }
  }
  return true;
}

namespace {

constexpr char kPreparedFormat[] = "cvdbrx tune-up preparation 2";

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// Moves an installation written at `from` to `to` (both end in '/'): its
// settings and log name their directories, and nothing else may.
bool RelocateInstall(const std::string& dir, const std::string& from, const std::string& to, std::string* error) {
  const std::string old = from.substr(0, from.size() - 1), now = to.substr(0, to.size() - 1);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    std::string bytes = cvtest::ReadFile(path);
    if (bytes.find(old) == std::string::npos) continue;
    if (!EndsWithNoCase(path, ".ini") && !EndsWithNoCase(path, ".conf") && !EndsWithNoCase(path, ".txt")) {
      *error = "the prepared installation names its directory in " + path + ", which cannot be moved";
      return false;
    }
    for (size_t at = 0; (at = bytes.find(old, at)) != std::string::npos; at += now.size()) bytes.replace(at, old.size(), now);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  return true;
}

}  // namespace

bool CrashHarness::Save(const std::string& dir) {
  std::string state;
  EncodeText(kPreparedFormat, &state);
  for (const std::string& text : {work_, scenario_.name, scenario_.key, std::to_string(referenceCode_),
                                  std::to_string(points_), std::to_string(referenceMicros_)})
    EncodeText(text, &state);
  for (const InstallState* s : {&before_, &after_, &afterTwice_}) Encode(*s, &state);
  EncodeText(std::to_string(journalStates_.size()), &state);
  for (const auto& [path, views] : journalStates_) {
    EncodeText(path, &state);
    EncodeText(std::to_string(views.size()), &state);
    for (const std::string& v : views) EncodeText(v, &state);
  }
  RemoveTree(dir);
  fs::create_directories(dir);
  CopyTree(pristine_, dir + "/pristine");
  std::ofstream(dir + "/state", std::ios::binary) << state;
  if (cvtest::ReadFile(dir + "/state") != state) {
    error_ = "cannot write the preparation to " + dir;
    return false;
  }
  return true;
}

bool CrashHarness::Load(const std::string& dir) {
  const std::string bytes = cvtest::ReadFile(dir + "/state");
  std::string_view in = bytes;
  std::string format, preparedAt, name, key, code, points, micros, count;
  bool ok = DecodeText(&in, &format) && format == kPreparedFormat && DecodeText(&in, &preparedAt) &&
            DecodeText(&in, &name) && DecodeText(&in, &key) && DecodeText(&in, &code) && DecodeText(&in, &points) &&
            DecodeText(&in, &micros) && name == scenario_.name;
  for (InstallState* s : {&before_, &after_, &afterTwice_}) ok = ok && Decode(&in, s);
  ok = ok && DecodeText(&in, &count);
  journalStates_.clear();
  for (uint64_t i = 0, n = ok ? std::strtoull(count.c_str(), nullptr, 10) : 0; ok && i < n; ++i) {
    std::string path, views;
    ok = DecodeText(&in, &path) && DecodeText(&in, &views);
    for (uint64_t k = 0, m = ok ? std::strtoull(views.c_str(), nullptr, 10) : 0; ok && k < m; ++k) {
      std::string v;
      ok = DecodeText(&in, &v);
      journalStates_[path].insert(std::move(v));
    }
  }
  if (!ok || !in.empty()) {
    error_ = "no preparation of the " + scenario_.name + " in " + dir + " (did TuneUpSweeps.Prepare pass?)";
    return false;
  }
  scenario_.key = key;
  referenceCode_ = std::stoi(code);
  points_ = std::strtoull(points.c_str(), nullptr, 10);
  referenceMicros_ = std::strtoll(micros.c_str(), nullptr, 10);
  RemoveTree(pristine_);
  CopyTree(dir + "/pristine", pristine_);
  if (!RelocateInstall(pristine_, preparedAt, work_, &error_)) return false;
  reader_ = InstallReader(scratch_, scenario_.key);
  return true;
}

std::string SharedTuneUpPreparation() {
  const char* dir = std::getenv("CVDBRX_TUNEUP_PREPARED");
  return dir ? dir : "";
}

std::vector<std::string> CrashHarness::CheckAndComplete(const std::string& how) {
  InstallState now = reader_.Read(work_);
  std::vector<std::string> problems;
  if (how == "two at once") {
    // The second run may rewrite what the first has rewritten already, and
    // restore a rescue copy beside the other's rewrite (entries repeated,
    // none lost; counted).
    std::map<std::string, std::set<std::string>> states = journalStates_;
    for (const auto& [path, j] : afterTwice_.journals) states[path].insert(j.view);
    for (const auto& [path, j] : CompactedOriginals().journals) states[path].insert(j.view);
    uint64_t repeated = 0;
    problems = CheckCrashState(before_, after_, now, states, &repeated, scenario_.archives);
    if (repeated) {
      ++racesWithRepeatedEntries_;
      repeatedEntries_ += repeated;
    }
  } else {
    problems = CheckCrashState(before_, after_, now, journalStates_, nullptr, scenario_.archives);
  }
  HostRun next;
  next.args = scenario_.args(work_);
  next.env = CrashEnv(0);
  HostResult r = RunHost(next);
  if (!r.exited || r.code != referenceCode_) {
    problems.push_back("the next run ended with " + r.Describe() + ", a whole run with exit " +
                       std::to_string(referenceCode_) + "; it printed:\n" + r.out);
  }
  InstallState done = reader_.Read(work_);
  uint64_t extra = 0, extraTwice = 0;
  std::vector<std::string> a = CheckCompleted(after_, done, &extra);
  if (!a.empty() && CheckCompleted(afterTwice_, done, &extraTwice).empty()) {
    a.clear();
    extra = extraTwice;
  }
  if (extra) {
    ++runsWithRepeatedEntries_;
    repeatedEntries_ += extra;
  }
  for (std::string& p : a) problems.push_back("after the next run: " + p);
  return problems;
}

std::vector<std::string> CrashHarness::CrashAt(uint64_t n, bool after, bool powerLoss) {
  Restore();
  HostRun run;
  run.args = scenario_.args(work_);
  run.env = CrashEnv(n, scenario_.crashKinds, after, "", "", powerLoss);
  run.env.push_back(SmallBuildsThreaded());
  HostResult r = RunHost(run);
  if (!r.killed(SIGKILL)) {
    return {"the crash point was not reached: " + r.Describe()};
  }
  return CheckAndComplete("crash point");
}

std::vector<std::string> CrashHarness::KillAfter(int64_t micros, bool* killed) {
  Restore();
  HostRun run;
  run.args = scenario_.args(work_);
  run.env = CrashEnv(0);
  run.env.push_back(SmallBuildsThreaded());
  run.killAfterUs = micros;
  HostResult r = RunHost(run);
  *killed = r.killed(SIGKILL);
  return CheckAndComplete("timed kill");
}

HostResult CrashHarness::RunUnder(const std::vector<std::string>& launcher) {
  Restore();
  HostRun run;
  run.args = scenario_.args(work_);
  run.env = CrashEnv(0);
  run.launcher = launcher;
  return RunHost(run);
}

const InstallState& CrashHarness::CompactedOriginals() {
  if (!compactedReady_) {
    // A run whose repair could not write its journal back (the other run
    // held it) reloads the old entries and still compacts them.
    const std::string dir = root_ / "compacted/";
    RemoveTree(dir);
    for (const auto& [path, j] : before_.journals) {
      fs::create_directories(fs::path(dir + path).parent_path());
      fs::copy_file(pristine_ + path, dir + path);
      JournalFile journal(dir + path);
      journal.Compact();
    }
    compacted_ = reader_.Read(dir);
    compactedReady_ = true;
  }
  return compacted_;
}

std::vector<std::string> CrashHarness::RunTwoAtOnce(int64_t delayUs, int codes[2]) {
  Restore();
  HostRun run;
  run.args = scenario_.args(work_);
  run.env = CrashEnv(0);
  run.env.push_back(SmallBuildsThreaded());
  run.timeoutMs = 60000;
  HostResult results[2];
  std::thread first([&] { results[0] = RunHost(run); });
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  results[1] = RunHost(run);
  first.join();
  std::vector<std::string> problems;
  for (int i = 0; i < 2; ++i) {
    codes[i] = results[i].exited ? results[i].code : -1;
    if (!results[i].exited) problems.push_back("run " + std::to_string(i + 1) + " did not end by itself: " + results[i].Describe());
  }
  std::vector<std::string> rest = CheckAndComplete("two at once");
  problems.insert(problems.end(), rest.begin(), rest.end());
  return problems;
}

}  // namespace reltest
