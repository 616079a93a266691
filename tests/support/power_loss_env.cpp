#include "power_loss_env.h"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace cvtest {
namespace {

// Straight to the system: what this Env reads and puts back must not pass
// through the Env it models.
#ifdef _WIN32
// The C++ streams open through the C run-time, beneath the Env.
bool ReadRaw(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void WriteRaw(const std::string& path, const std::string& data) {
  // A read-only file gets its bytes back too, and stays read-only.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::perms perms = fs::status(path, ec).permissions();
  const bool readOnly = !ec && (perms & fs::perms::owner_write) == fs::perms::none;
  if (readOnly) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
  }
  if (readOnly) fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove, ec);
}
#else
bool ReadRaw(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, size_t(n));
  ::close(fd);
  return n == 0;
}

void WriteRaw(const std::string& path, const std::string& data) {
  // A read-only file gets its bytes back too, and keeps its mode.
  struct stat st;
  const bool readOnly = ::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
  if (readOnly) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (readOnly) ::chmod(path.c_str(), st.st_mode);
  if (fd < 0) return;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}
#endif

std::string ParentOf(const std::string& key) {
  size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? "." : key.substr(0, slash);
}

bool Writes(unsigned flags) {
  return flags & (platform::kOpenWrite | platform::kOpenCreate | platform::kOpenCreateNew | platform::kOpenTruncate);
}

}  // namespace

class PowerLossFile : public platform::FileWrapper {
 public:
  PowerLossFile(PowerLossEnv* env, int node, std::unique_ptr<platform::File> f)
      : FileWrapper(std::move(f)), env_(env), node_(node) {}

  platform::Status Sync() override {
    platform::Status s = env_->skipRealSync_ ? platform::Status::Ok() : FileWrapper::Sync();
    if (s.ok()) env_->FileSynced(node_);
    return s;
  }

 private:
  PowerLossEnv* env_;
  int node_;
};

PowerLossEnv::PowerLossEnv(platform::Env* base) : EnvWrapper(base) {}

std::string PowerLossEnv::Key(const std::string& path) {
  std::string p = target()->ResolvePath(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string out;
  for (char c : p) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

int PowerLossEnv::Track(const std::string& key) {
  auto it = current_.find(key);
  if (it != current_.end()) return it->second;
  int id = -1;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(key, ec);
  if (!ec && std::filesystem::exists(st)) {
    Node n;
    n.path = key;
    n.isDirectory = std::filesystem::is_directory(st);
    if (!n.isDirectory) ReadRaw(key, &n.durable);
    id = int(nodes_.size());
    nodes_.push_back(std::move(n));
  }
  current_[key] = id;
  durable_[key] = id;
  return id;
}

void PowerLossEnv::FileSynced(int node) {
  std::lock_guard<std::mutex> lock(mu_);
  Node& n = nodes_[size_t(node)];
  if (!n.path.empty()) ReadRaw(n.path, &n.durable);
}

platform::Status PowerLossEnv::OpenFile(const std::string& path, unsigned flags,
                                        std::unique_ptr<platform::File>* out) {
  if (!Writes(flags)) return target()->OpenFile(path, flags, out);
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = Key(path);
  Track(key);
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->OpenFile(path, flags, &f);
  if (!s.ok()) return s;
  int id = current_[key];
  if (id < 0) {
    // A new file: its name is not durable until its directory is synced,
    // and its bytes not until it is.
    Node n;
    n.path = key;
    id = int(nodes_.size());
    nodes_.push_back(std::move(n));
    current_[key] = id;
  }
  out->reset(new PowerLossFile(this, id, std::move(f)));
  return s;
}

platform::Status PowerLossEnv::CreateTempFile(const std::string& dir, const std::string& prefix,
                                              std::unique_ptr<platform::File>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  std::unique_ptr<platform::File> f;
  platform::Status s = target()->CreateTempFile(dir, prefix, &f);
  if (!s.ok()) return s;
  // The name was free (the call never reuses a file), so what a cut leaves
  // there is what the last directory sync saw, or nothing.
  const std::string key = Key(f->path());
  Node n;
  n.path = key;
  const int id = int(nodes_.size());
  nodes_.push_back(std::move(n));
  current_[key] = id;
  durable_.emplace(key, -1);
  out->reset(new PowerLossFile(this, id, std::move(f)));
  return s;
}

platform::Status PowerLossEnv::MatchAccess(platform::File* file, const std::string& original) {
  return target()->MatchAccess(file, original);
}

platform::Status PowerLossEnv::RemoveFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = Key(path);
  int id = Track(key);
  platform::Status s = target()->RemoveFile(path);
  if (s.ok()) {
    if (id >= 0) nodes_[size_t(id)].path.clear();
    current_[key] = -1;
  }
  return s;
}

platform::Status PowerLossEnv::RemoveDirectory(const std::string& path) { return RemoveFile(path); }

platform::Status PowerLossEnv::RenameFile(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string a = Key(from), b = Key(to);
  int moved = Track(a);
  int replaced = Track(b);
  platform::Status s = target()->RenameFile(from, to);
  if (s.ok() && a != b) {
    if (replaced >= 0 && replaced != moved) nodes_[size_t(replaced)].path.clear();
    if (moved >= 0) nodes_[size_t(moved)].path = b;
    current_[b] = moved;
    current_[a] = -1;
  }
  return s;
}

platform::Status PowerLossEnv::CreateDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = Key(path);
  Track(key);
  platform::Status s = target()->CreateDirectory(path);
  if (s.ok()) {
    Node n;
    n.path = key;
    n.isDirectory = true;
    current_[key] = int(nodes_.size());
    nodes_.push_back(std::move(n));
  }
  return s;
}

platform::Status PowerLossEnv::SyncDirectory(const std::string& dir) {
  platform::Status s = skipRealSync_ ? platform::Status::Ok() : target()->SyncDirectory(dir);
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = Key(dir.empty() ? "." : dir);
  for (const auto& [name, node] : current_) {
    if (ParentOf(name) == key) durable_[name] = node;
  }
  return s;
}

void PowerLossEnv::DropUnsyncedData() {
  std::lock_guard<std::mutex> lock(mu_);
  // Parents before children when putting back, children before parents
  // when taking away.
  std::vector<std::string> names;
  for (const auto& entry : durable_) names.push_back(entry.first);
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
  for (const std::string& name : names) {
    int id = durable_[name];
    if (id < 0) continue;
    const Node& n = nodes_[size_t(id)];
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(name, ec);
    const bool there = !ec && std::filesystem::exists(st);
    if (n.isDirectory) {
      if (!there) std::filesystem::create_directory(name, ec);
      continue;
    }
    if (there && std::filesystem::is_directory(st)) std::filesystem::remove_all(name, ec);
    WriteRaw(name, n.durable);
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (durable_[*it] >= 0) continue;
    std::error_code ec;
    std::filesystem::remove_all(*it, ec);
  }
}

}  // namespace cvtest
