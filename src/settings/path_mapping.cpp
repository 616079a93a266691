#include "settings/path_mapping.h"

#include <cctype>

#include "platform/os/env.h"
#include "platform/os/path.h"

namespace settings {
namespace {

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// One pair of enclosing quotes goes, as the profile call drops it.
std::string Unquoted(const std::string& s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

bool HasDrive(const std::string& v) {
  return v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':';
}

// "\\server\share..." in the '\' form.
bool IsShare(const std::string& w) { return w.size() > 2 && w[0] == '\\' && w[1] == '\\'; }

// Either slash as '\', no trailing separators: the form prefixes compare in.
std::string WindowsForm(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// The prefix a new mapping for this value would name: its drive, or its
// server and share.
std::string SuggestedPrefix(const std::string& value) {
  const std::string w = WindowsForm(value);
  if (HasDrive(w)) return w.substr(0, 2) + "\\";
  if (IsShare(w)) {
    const size_t server = w.find('\\', 2);
    if (server == std::string::npos) return w;
    const size_t share = w.find('\\', server + 1);
    return share == std::string::npos ? w : w.substr(0, share);
  }
  return w.empty() ? std::string("\\") : w;
}

// The value with "." dropped and ".." taken back, as Windows reads a path
// before it opens it: its root (a drive, a server's share, a leading '\\')
// and the components under it. False when a ".." would climb above the
// root.
bool Normalized(const std::string& w, std::string* out) {
  size_t start = 0;
  std::string root;
  if (HasDrive(w)) {
    start = 2;
  } else if (IsShare(w)) {
    const size_t server = w.find('\\', 2);
    const size_t share = server == std::string::npos ? std::string::npos : w.find('\\', server + 1);
    start = share == std::string::npos ? w.size() : share;
  }
  root = w.substr(0, start);
  const bool rooted = !root.empty() || (!w.empty() && w[0] == '\\');
  std::vector<std::string> parts;
  size_t i = start;
  while (i <= w.size()) {
    size_t j = w.find('\\', i);
    if (j == std::string::npos) j = w.size();
    const std::string c = w.substr(i, j - i);
    if (c == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  *out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || rooted) out->push_back('\\');
    out->append(parts[k]);
  }
  if (out->empty() && rooted) out->assign(1, '\\');
  return true;
}

}  // namespace

PathMappings ParsePathMappings(const std::string& confText) {
  PathMappings m;
  bool inPaths = false, seenPaths = false;
  size_t pos = 0;
  while (pos <= confText.size()) {
    size_t nl = confText.find('\n', pos);
    if (nl == std::string::npos) nl = confText.size();
    const std::string line = Trimmed(confText.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = Trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // The first section of the name is the one read, as for every key.
      inPaths = !seenPaths && platform::EqualsNoCase(name, "Paths");
      seenPaths = seenPaths || inPaths;
      continue;
    }
    if (!inPaths) continue;
    const size_t eq = line.find('=');
    const std::string entry = "[Paths] " + line;
    if (eq == std::string::npos) {
      m.problems.push_back(entry + ": no '=' between a Windows prefix and a local directory");
      continue;
    }
    PathMapping p{Unquoted(Trimmed(line.substr(0, eq))), Unquoted(Trimmed(line.substr(eq + 1)))};
    const std::string form = WindowsForm(p.prefix);
    if (!IsWindowsStylePath(p.prefix) || form.empty() || form == "\\") {
      m.problems.push_back(entry + ": " + (p.prefix.empty() ? std::string("no prefix") : p.prefix) +
                           " is no Windows path prefix (a drive such as F:\\ or a share such as \\\\server\\share)");
      continue;
    }
    if (p.target.empty() || p.target[0] != '/') {
      m.problems.push_back(entry + ": the local directory must be an absolute path (beginning with /)");
      continue;
    }
    bool repeated = false;
    for (const PathMapping& e : m.entries) repeated = repeated || platform::EqualsNoCase(WindowsForm(e.prefix), form);
    if (repeated) {
      m.problems.push_back(entry + ": " + p.prefix + " is mapped already; the first entry for it is used");
      continue;
    }
    m.entries.push_back(p);
  }
  return m;
}

bool IsWindowsStylePath(const std::string& value) {
  return HasDrive(value) || value.find('\\') != std::string::npos;
}

MappedPath MapSettingPath(const PathMappings& mappings, const std::string& setting, const std::string& value,
                          const ListNames& list) {
  MappedPath r;
  if (!IsWindowsStylePath(value)) {
    r.path = value;
    return r;
  }
  std::string w;
  if (!Normalized(WindowsForm(value), &w)) {
    r.error = setting + " names " + value + ", whose \"..\" leads out of " + SuggestedPrefix(value) +
              ": refused, as it would leave the directory any mapping gives";
    return r;
  }
  const PathMapping* best = nullptr;
  size_t bestLength = 0;
  for (const PathMapping& m : mappings.entries) {
    const std::string p = WindowsForm(m.prefix);
    // Whole components only: F:\Corv is no prefix of F:\Corvantis.
    if (p.size() > w.size() || (p.size() < w.size() && w[p.size()] != '\\')) continue;
    if (!platform::EqualsNoCase(w.substr(0, p.size()), p) || p.size() <= bestLength) continue;
    best = &m;
    bestLength = p.size();
  }
  if (!best && !HasDrive(w) && !IsShare(w) && !w.empty() && w[0] == '\\') {
    // Rooted, with no drive or share, and no entry for it: the local path
    // it names, as before there were mappings (the Windows build under wine
    // writes such paths for its Z: drive).
    r.path = w;
    for (char& c : r.path)
      if (c == '\\') c = '/';
    return r;
  }
  if (!best) {
    r.error = setting + " names " + value +
              ", a Windows path that cvdbrx.conf maps to no local directory: add a [Paths] entry such as " +
              SuggestedPrefix(value) + "=/srv/office/ (the local directory that holds " + SuggestedPrefix(value) + ")";
    return r;
  }
  std::vector<std::string> parts;
  for (size_t i = bestLength + 1; i < w.size();) {
    size_t j = w.find('\\', i);
    if (j == std::string::npos) j = w.size();
    parts.push_back(w.substr(i, j - i));
    i = j + 1;
  }
  std::string path = best->target;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  bool resolving = true;
  for (const std::string& part : parts) {
    std::string name = part;
    std::vector<std::string> names;
    if (resolving && list(path, &names)) {
      bool exact = false;
      std::vector<std::string> matches;
      for (const std::string& n : names) {
        exact = exact || n == part;
        if (platform::EqualsNoCase(n, part)) matches.push_back(n);
      }
      if (!exact && matches.size() > 1) {
        std::string all;
        for (const std::string& n : matches) all += (all.empty() ? "" : ", ") + n;
        r.error = setting + " names " + value + ", and " + path + " holds several names that differ from " + part +
                  " only in letter case (" + all + "): rename one of them, as a Windows path cannot tell them apart";
        return r;
      }
      if (!exact && matches.size() == 1) name = matches[0];
      resolving = exact || matches.size() == 1;
    } else {
      resolving = false;
    }
    path += (path == "/" ? "" : "/") + name;
  }
  r.path = path;
  r.mapped = true;
  r.prefix = best->prefix;
  return r;
}

bool PathMappingApplies() { return platform::kPathSeparator == '/'; }

ListNames NamesOnDisk() {
  return [](const std::string& dir, std::vector<std::string>* names) {
    std::vector<platform::DirEntry> entries;
    if (!platform::DefaultEnv()->ListDirectory(dir, &entries).ok()) return false;
    for (const platform::DirEntry& e : entries) names->push_back(e.name);
    return true;
  };
}

}  // namespace settings
