// A sample installation for scheduled runs, in-process: the installation
// written by the host program's sample code, the library's module state, a
// fake clock, an Env that can refuse chosen removals or move chosen paths,
// the progress window watched through its JSON lines, and a host context.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/inspect.h"
#include "engine/xbase.h"
#include "platform/framework/app.h"
#include "platform/os/env.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/framework/window_backend.h"
#include "platform/os/activity.h"
#include "reporting/tuneup_log.h"
#include "res/strings.h"
#include "settings/caches.h"
#include "tasks/reindex_task.h"
#include "test_support.h"
#include "tools/sample/installation.h"

namespace cvtest {

// Forwards to the system's Env; paths in `moved` are used under their
// replacement, removals of paths in `refuseRemoval` fail as if another
// program held the file, and onOpen sees every open.
class RedirectEnv : public platform::Env {
 public:
  // Keys are whole paths compared as exact strings: moving a directory does not move the files
  // below it, so each path a test needs elsewhere has its own entry.
  std::map<std::string, std::string> moved;
  // Matched against the path the caller passes, before any move, so a path listed here and in
  // moved is refused under its original name.
  std::set<std::string> refuseRemoval;
  // May stay empty. It gets the path as the caller wrote it and runs before the lookup in moved,
  // so a change it makes there or on disk already counts for this open.
  std::function<void(const std::string&)> onOpen;

  std::string P(const std::string& p) {
    auto it = moved.find(p);
    return it == moved.end() ? p : it->second;
  }
  platform::Env* base = platform::SystemEnv();

  platform::Status OpenFile(const std::string& path, unsigned flags, std::unique_ptr<platform::File>* out) override {
    if (onOpen) onOpen(path);
    return base->OpenFile(P(path), flags, out);
  }
  bool RenameReplacesOpenFiles() override { return base->RenameReplacesOpenFiles(); }
  platform::Status CheckSoleOpen(platform::File* file) override { return base->CheckSoleOpen(file); }
  platform::Status CreateTempFile(const std::string& dir, const std::string& prefix,
                                  std::unique_ptr<platform::File>* out) override {
    return base->CreateTempFile(P(dir), prefix, out);
  }
  platform::Status MatchAccess(platform::File* file, const std::string& original) override {
    return base->MatchAccess(file, P(original));
  }
  bool FileExists(const std::string& path) override { return base->FileExists(P(path)); }
  bool DirectoryExists(const std::string& path) override { return base->DirectoryExists(P(path)); }
  platform::Status ListDirectory(const std::string& dir, std::vector<platform::DirEntry>* out) override {
    return base->ListDirectory(P(dir), out);
  }
  platform::Status RemoveFile(const std::string& path) override {
    if (refuseRemoval.count(path))
      return platform::Status::Error(platform::Status::kSharingViolation, 32, "held open by another program");
    return base->RemoveFile(P(path));
  }
  platform::Status RemoveDirectory(const std::string& path) override { return base->RemoveDirectory(P(path)); }
  platform::Status RenameFile(const std::string& from, const std::string& to) override {
    return base->RenameFile(P(from), P(to));
  }
  platform::Status CreateDirectory(const std::string& path) override { return base->CreateDirectory(P(path)); }
  platform::Status SyncDirectory(const std::string& dir) override { return base->SyncDirectory(P(dir)); }
  platform::Status GetFileSize(const std::string& path, uint64_t* size) override {
    return base->GetFileSize(P(path), size);
  }
  platform::Status SetReadOnly(const std::string& path, bool readOnly) override {
    return base->SetReadOnly(P(path), readOnly);
  }
  platform::Status IsReadOnly(const std::string& path, bool* readOnly) override {
    return base->IsReadOnly(P(path), readOnly);
  }
  std::string TempDirectory() override { return base->TempDirectory(); }
  std::string ResolvePath(const std::string& path) override { return base->ResolvePath(P(path)); }
};

// A run that ended early, as the host hears of it: the task's result and
// the failure its activity observer was told of (empty when none).
struct EndedRun {
  int32_t result = -1;
  std::string path;
  std::string reason;
  // The reason's last part: the framework's cause ("sharing violation").
  std::string Cause() const { return reason.substr(reason.rfind(": ") == std::string::npos ? 0 : reason.rfind(": ") + 2); }
};

class FailureWatch : public platform::ActivityObserver {
 public:
  FailureWatch() : previous_(platform::SetActivityObserver(this)) {}
  ~FailureWatch() override { platform::SetActivityObserver(previous_); }
  void OnActivity(const platform::Activity& a) override {
    if (a.kind != platform::ActivityKind::kFailure) return;
    path = std::string(a.subject);
    reason = std::string(a.reason);
  }
  std::string path, reason;

 private:
  platform::ActivityObserver* previous_;
};

class ScheduledRunFixture : public ::testing::Test {
 protected:
  // Checks here are EXPECT, since a fatal ASSERT cannot be used in a constructor. The sample is
  // written before env_ becomes the default Env, and the global hooks set below point into this
  // object, so the destructor has to take them back.
  ScheduledRunFixture() : state_{&app_, &res::LibraryStrings(), "cvdbrx-test"}, guard_(&state_) {
    sample::InstallationOptions options;
    options.records = 8;
    std::string error;
    EXPECT_TRUE(sample::WriteInstallation(install_.path(), options, &layout_, &error)) << error;
    platform::SetInstallDirOverride(install_.path());
    ResetSettingsCaches();
    app_.profileName = sample::kMainSettingsFileName;
    platform::SetDefaultEnv(&env_);
    // The stream allocates and grows progressBuf_ itself; the pointer and length are current only
    // after a flush or a close.
    progressOut_ = open_memstream(&progressBuf_, &progressLen_);
    backend_ = platform::MakeJsonBackend(progressOut_);
    platform::SetWindowBackend(backend_.get());
    // Every run logs the same moment, Sunday 4 March 2018, 21:05:00: tm_year counts from 1900 (118
    // is 2018) and tm_mon from 0 (2 is March).
    reporting::SetLocalTimeSource([](std::tm* out) {
      *out = std::tm{};
      out->tm_year = 118, out->tm_mon = 2, out->tm_mday = 4, out->tm_hour = 21, out->tm_min = 5, out->tm_wday = 0;
      return true;
    });

    EXPECT_EQ(code4initLow(&context_, nullptr, ENGINE4_VERSION, long(sizeof context_), 0), 0);
    // Binding a task switches this to 0 for the run, so 1 stands for a host setting that has to
    // come back afterwards.
    context_.autoOpen = 1;
    context_.maintenanceExclusive = 0;
    context_.maintenanceDurable = 0;
    context_.errDefaultUnique = r4unique;
    info_.engineContext = &context_;
  }
  // The body runs while all members still exist. The backend is unhooked before its stream closes,
  // and the buffer is freed only after fclose, which may still write to it; the default Env is
  // cleared before env_ is destroyed.
  ~ScheduledRunFixture() override {
    code4close(&context_);
    code4initUndo(&context_);
    reporting::SetLocalTimeSource(nullptr);
    platform::SetWindowBackend(nullptr);
    std::fclose(progressOut_);
    std::free(progressBuf_);
    platform::SetDefaultEnv(nullptr);
    platform::SetInstallDirOverride("");
    ResetSettingsCaches();
  }

  // The main settings file with one value replaced.
  void SetSetting(const std::string& key, const std::string& value) {
    const std::string path = layout_.root + sample::kMainSettingsFileName;
    std::string text = ReadFile(path);
    size_t at = text.find("\r\n" + key + "=");
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find("\r\n", at + 2);
    text.replace(at + 2, end - at - 2, key + "=" + value);
    WriteFile(path, text);
    ResetSettingsCaches();
  }
  std::string Table(const std::string& name) const { return layout_.dataDir + name + ".DBF"; }
  // Leaves the data directory with the named sample tables only, plus CVLOG.DBF.
  void KeepOnly(const std::set<std::string>& names) {
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::SystemEnv()->ListDirectory(layout_.dataDir, &entries).ok());
    for (const auto& e : entries) {
      if (e.isDirectory || e.name == sample::kLogTableName) continue;
      std::string base = e.name.substr(0, e.name.find('.'));
      if (!names.count(base)) {
        ASSERT_TRUE(platform::SystemEnv()->RemoveFile(layout_.dataDir + e.name).ok()) << e.name;
      }
    }
  }
  // A ".DBF" too short to hold a header: no treatment can succeed on it.
  std::string AddBrokenTable(const std::string& name) {
    WriteFile(Table(name), "not a dbf");
    return Table(name);
  }
  // The order in which the run meets the tables.
  std::vector<std::string> ScanOrder() {
    zDllReIndexClientra scan;
    scan.CollectFiles(layout_.dataDir, res::kIdsTablePattern);
    return scan.tableFiles;
  }

  engine::TableSummary Summary(const std::string& path, int* code = nullptr) {
    engine::TableSummary s;
    engine::Options o;
    o.readOnly = true;
    engine::Status rc = engine::SummarizeTable(path, o, &s);
    if (code) *code = rc.code();
    return s;
  }
  std::string LogText() { return ReadFile(layout_.commonFilesDir + "CLTUNEUP.TXT"); }
  // One scheduled run, with what it told its host of a failure.
  EndedRun RunAndWatch() {
    FailureWatch watch;
    EndedRun r;
    r.result = task_.DoTask(&info_);
    r.path = watch.path;
    r.reason = watch.reason;
    return r;
  }
  std::string Progress() {
    std::fflush(progressOut_);
    return std::string(progressBuf_, progressLen_);
  }
  bool Exists(const std::string& path) { return platform::SystemEnv()->FileExists(path); }
  bool TempFilesLeft(const std::string& dir) {
    std::vector<platform::DirEntry> entries;
    platform::SystemEnv()->ListDirectory(dir, &entries);
    for (const auto& e : entries)
      if (e.name.rfind("~$", 0) == 0) return true;
    return false;
  }

  TempDir install_;
  sample::InstallationLayout layout_;
  // The order of these three matters: state_ takes the address of app_, and guard_ that of state_,
  // so each is built after what it points to and destroyed before it.
  platform::Application app_;
  platform::ModuleState state_;
  platform::ModuleStateGuard guard_;
  FakeClock clock_;
  RedirectEnv env_;
  char* progressBuf_ = nullptr;
  size_t progressLen_ = 0;
  std::FILE* progressOut_ = nullptr;
  std::unique_ptr<platform::WindowBackend> backend_;
  ENGINE4 context_{};
  TASKRUNINFO info_{};
  // Declared last so that it is destroyed first: a task's destructor writes settings back into a
  // bound context, so context_ must still exist then.
  zDllReIndexClientra task_;
};

}  // namespace cvtest
