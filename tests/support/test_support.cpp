#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace cvtest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cvdbrx-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and directories must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

FakeClock::FakeClock() { platform::SetDefaultClock(this); }
FakeClock::~FakeClock() { platform::SetDefaultClock(nullptr); }

void FakeClock::SleepMs(uint32_t ms) {
  sleeps_.push_back(ms);
  now_ += ms;
  if (onSleep) onSleep(int(sleeps_.size()));
}

int64_t FakeClock::slept() const {
  int64_t total = 0;
  for (uint32_t s : sleeps_) total += s;
  return total;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string ScrambleAccountValue(const std::string& plain, int maximum, int shift) {
  std::string out;
  int counter = 0;
  for (unsigned char c : plain) {
    if (counter > maximum) counter = 0;
    out.push_back(char((c + counter + shift) & 0xFF));
    ++counter;
  }
  return out;
}

ScopedEnvVar::ScopedEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvVar::~ScopedEnvVar() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {
// Without its last separator, which GetTempPath adds again.
std::string WithoutTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}
}  // namespace

#ifdef _WIN32
ScopedTempDirectory::ScopedTempDirectory(const std::string& dir)
    : tmp_("TMP", WithoutTrailingSeparator(dir)), temp_("TEMP", WithoutTrailingSeparator(dir)) {}
#else
ScopedTempDirectory::ScopedTempDirectory(const std::string& dir) : tmpdir_("TMPDIR", WithoutTrailingSeparator(dir)) {}
#endif

#ifndef O_BINARY
#define O_BINARY 0  // POSIX makes no text files
#endif

CapturedStderr::CapturedStderr() {
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
  if (saved_ < 0 || file < 0 || ::dup2(file, 2) < 0) throw std::runtime_error("cannot capture standard error");
  ::close(file);
}

CapturedStderr::~CapturedStderr() { Take(); }

std::string CapturedStderr::Take() {
  if (saved_ < 0) return std::string();
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  saved_ = -1;
  return ReadFile(dir_ / "stderr");
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

#ifndef _WIN32
bool LetOtherUsersThrough(const std::string& dir) {
  bool through = true;
  for (std::filesystem::path p = std::filesystem::absolute(dir); ; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    if (!(st.st_mode & S_IXOTH)) {
      if (st.st_uid == ::geteuid()) through = ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0 && through;
      else through = false;
    }
    if (p == p.root_path()) break;
  }
  return through;
}

std::optional<int> RunAsUser(unsigned uid, unsigned gid, const std::function<int()>& body) {
  int result[2];
  if (::pipe(result) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(gid)) != 0 || ::setuid(uid_t(uid)) != 0) _exit(1);
    const int r = body();
    _exit(::write(result[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
  }
  ::close(result[1]);
  int r = 0, status = 0;
  const bool got = pid > 0 && ::read(result[0], &r, sizeof r) == ssize_t(sizeof r);
  ::close(result[0]);
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return r;
}
#endif

}  // namespace cvtest
