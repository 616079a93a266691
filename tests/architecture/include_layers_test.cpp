// Every #include "..." under src/ checked against the layer table of
// docs/architecture.md: layers point one way, and the table says which.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSourceRoot = std::string(CVDBRX_SOURCE_DIR) + "/src";
const std::string kArchitectureDoc = std::string(CVDBRX_SOURCE_DIR) + "/docs/architecture.md";

// Edges the table forbids that are still in the tree, each with why it is
// there and where it goes. An exception that no longer occurs fails the
// test, so the list only shrinks.
struct KnownException {
  const char* file;     // relative to src/
  const char* include;  // as written
  const char* why;
};
// None today.
const std::vector<KnownException> kKnownExceptions;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> SplitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep)) out.push_back(Trim(item));
  return out;
}

// The cells of each row of the first table under the heading `section` of
// a document (its header and rule rows included).
std::vector<std::vector<std::string>> TableRows(const std::string& docPath, const std::string& section) {
  std::ifstream in(docPath);
  EXPECT_TRUE(in) << docPath;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inSection = false;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = Trim(line) == section;
      continue;
    }
    if (!inSection) continue;
    const std::string row = Trim(line);
    if (row.empty() || row[0] != '|') {
      if (inTable) break;
      continue;
    }
    inTable = true;
    rows.push_back(SplitOn(row.substr(1, row.size() - 2), '|'));
  }
  return rows;
}

// The rows of the table under "## Layer table": directory -> what it may
// include (directories, or single headers "dir/name.h").
std::map<std::string, std::set<std::string>> ReadLayerTable(const std::string& docPath) {
  std::map<std::string, std::set<std::string>> table;
  for (const std::vector<std::string>& cells : TableRows(docPath, "## Layer table")) {
    if (cells.size() != 2 || cells[0] == "Directory" || cells[0].find("---") != std::string::npos) continue;
    std::set<std::string>& allowed = table[cells[0]];
    if (cells[1] == "none") continue;
    for (const std::string& item : SplitOn(cells[1], ',')) allowed.insert(item);
  }
  return table;
}

struct IncludeEdge {
  std::string file;     // relative to src/
  int line;
  std::string include;  // as written
};

// The quoted name of an #include line, or empty.
std::string QuotedInclude(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return std::string();
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return std::string();
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return std::string();
  const size_t end = line.find('"', i + 1);
  return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

std::vector<IncludeEdge> ReadIncludes() {
  std::vector<IncludeEdge> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kSourceRoot)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".inc") continue;
    std::ifstream in(e.path());
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
      ++n;
      const std::string include = QuotedInclude(text);
      if (!include.empty()) out.push_back({fs::relative(e.path(), kSourceRoot).generic_string(), n, include});
    }
  }
  return out;
}

std::string TopDirectory(const std::string& path) {
  size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::set<std::string> SourceDirectories() {
  std::set<std::string> dirs;
  for (const fs::directory_entry& e : fs::directory_iterator(kSourceRoot))
    if (e.is_directory()) dirs.insert(e.path().filename().string());
  return dirs;
}

TEST(IncludeLayers, TableNamesEverySourceDirectoryAndOnlyThose) {
  const auto table = ReadLayerTable(kArchitectureDoc);
  ASSERT_FALSE(table.empty()) << "no layer table in " << kArchitectureDoc;
  const std::set<std::string> dirs = SourceDirectories();
  for (const std::string& d : dirs) EXPECT_TRUE(table.count(d)) << "src/" << d << " is not in the layer table";
  for (const auto& [dir, allowed] : table) {
    EXPECT_TRUE(dirs.count(dir)) << dir << " in the layer table is no directory of src/";
    for (const std::string& item : allowed) {
      const std::string target = item.find('/') == std::string::npos ? item : TopDirectory(item);
      EXPECT_TRUE(dirs.count(target)) << dir << " may include " << item << ", which is not in src/";
      if (item.find('/') != std::string::npos) {
        EXPECT_TRUE(fs::is_regular_file(kSourceRoot + "/" + item)) << item << " does not exist";
      }
    }
  }
}

TEST(IncludeLayers, TableHasNoCycle) {
  const auto table = ReadLayerTable(kArchitectureDoc);
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& dir) {
    state[dir] = 1;
    path.push_back(dir);
    auto it = table.find(dir);
    if (it != table.end()) {
      for (const std::string& item : it->second) {
        const std::string next = item.find('/') == std::string::npos ? item : TopDirectory(item);
        if (state[next] == 1) {
          std::string cycle;
          for (const std::string& p : path) cycle += p + " -> ";
          ADD_FAILURE() << "layers in a cycle: " << cycle << next;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[dir] = 2;
  };
  for (const auto& [dir, allowed] : table)
    if (state[dir] == 0) visit(dir);
}

TEST(IncludeLayers, EveryIncludeIsAllowedByTheTable) {
  const auto table = ReadLayerTable(kArchitectureDoc);
  ASSERT_FALSE(table.empty());
  const std::vector<IncludeEdge> edges = ReadIncludes();
  ASSERT_GT(edges.size(), 100u) << "too few includes found under " << kSourceRoot;
  std::set<std::pair<std::string, std::string>> exceptionsSeen;
  for (const IncludeEdge& e : edges) {
    const std::string from = TopDirectory(e.file);
    const std::string to = TopDirectory(e.include);
    // Includes are written from src/: "platform/env.h", never relative.
    if (to.empty() || e.include.find("..") != std::string::npos) {
      ADD_FAILURE() << "src/" << e.file << ":" << e.line << ": \"" << e.include << "\" is not written from src/";
      continue;
    }
    if (to == from) continue;
    auto row = table.find(from);
    if (row != table.end() && (row->second.count(to) || row->second.count(e.include))) continue;
    bool known = false;
    for (const KnownException& x : kKnownExceptions) {
      if (e.file == x.file && e.include == x.include) {
        exceptionsSeen.insert({x.file, x.include});
        known = true;
      }
    }
    if (known) continue;
    ADD_FAILURE() << "src/" << e.file << ":" << e.line << ": " << from << " may not include \"" << e.include
                  << "\" (docs/architecture.md, Layer table)";
  }
  for (const KnownException& x : kKnownExceptions)
    EXPECT_TRUE(exceptionsSeen.count({x.file, x.include}))
        << "known exception " << x.file << " -> " << x.include << " (" << x.why << ") is gone: remove it from the list";
}

// ---- the layers inside src/engine ("## Engine layer table")

struct EngineLayer {
  std::string name;
  std::vector<std::string> files;  // base names; "cdx_*" a prefix; "*" the rest
  std::set<std::string> allowed;   // other layers
};

std::vector<EngineLayer> ReadEngineLayerTable(const std::string& docPath) {
  std::vector<EngineLayer> layers;
  for (const std::vector<std::string>& cells : TableRows(docPath, "## Engine layer table")) {
    if (cells.size() != 3 || cells[0] == "Layer" || cells[0].find("---") != std::string::npos) continue;
    EngineLayer layer;
    layer.name = cells[0];
    layer.files = SplitOn(cells[1], ',');
    if (cells[2] != "none")
      for (const std::string& item : SplitOn(cells[2], ',')) layer.allowed.insert(item);
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::string BaseName(const std::string& path) {
  std::string name = fs::path(path).stem().string();
  return name;
}

bool Matches(const std::string& pattern, const std::string& base) {
  if (!pattern.empty() && pattern.back() == '*' && pattern != "*")
    return base.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == base;
}

// The layer of an engine file by its base name; "" when no row names it
// and none takes the rest.
std::string LayerOf(const std::vector<EngineLayer>& layers, const std::string& base) {
  std::string rest;
  for (const EngineLayer& l : layers)
    for (const std::string& f : l.files) {
      if (f == "*") {
        rest = l.name;
      } else if (Matches(f, base)) {
        return l.name;
      }
    }
  return rest;
}

TEST(EngineLayers, TheTableNamesFilesThatExistEachOnceAndHasNoCycle) {
  const std::vector<EngineLayer> layers = ReadEngineLayerTable(kArchitectureDoc);
  ASSERT_FALSE(layers.empty()) << "no engine layer table in " << kArchitectureDoc;
  std::set<std::string> bases;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kSourceRoot + "/engine"))
    if (e.is_regular_file()) bases.insert(BaseName(e.path().string()));
  std::map<std::string, std::set<std::string>> graph;
  for (const EngineLayer& l : layers) {
    for (const std::string& a : l.allowed) {
      bool known = false;
      for (const EngineLayer& other : layers) known = known || other.name == a;
      EXPECT_TRUE(known) << l.name << " may include " << a << ", which is no layer";
    }
    graph[l.name] = l.allowed;
    for (const std::string& f : l.files) {
      if (f == "*") continue;
      int matched = 0;
      for (const std::string& b : bases) matched += Matches(f, b);
      EXPECT_GT(matched, 0) << "the engine layer table names " << f << ", which is no file of src/engine";
      for (const EngineLayer& other : layers) {
        if (&other == &l) continue;
        for (const std::string& g : other.files) {
          if (g == "*") continue;
          for (const std::string& b : bases) {
            EXPECT_FALSE(Matches(f, b) && Matches(g, b)) << b << " is in layers " << l.name << " and " << other.name;
          }
        }
      }
    }
  }
  std::map<std::string, int> state;
  std::function<void(const std::string&)> visit = [&](const std::string& n) {
    state[n] = 1;
    for (const std::string& next : graph[n]) {
      if (state[next] == 1) ADD_FAILURE() << "engine layers in a cycle through " << n << " and " << next;
      else if (state[next] == 0) visit(next);
    }
    state[n] = 2;
  };
  for (const auto& [n, allowed] : graph)
    if (state[n] == 0) visit(n);
}

TEST(EngineLayers, EveryEngineIncludeIsAllowedByTheTable) {
  const std::vector<EngineLayer> layers = ReadEngineLayerTable(kArchitectureDoc);
  ASSERT_FALSE(layers.empty());
  std::map<std::string, std::set<std::string>> allowed;
  for (const EngineLayer& l : layers) allowed[l.name] = l.allowed;
  size_t checked = 0;
  for (const IncludeEdge& e : ReadIncludes()) {
    if (TopDirectory(e.file) != "engine" || TopDirectory(e.include) != "engine") continue;
    const std::string from = LayerOf(layers, BaseName(e.file));
    const std::string to = LayerOf(layers, BaseName(e.include));
    ASSERT_FALSE(from.empty() || to.empty()) << "src/" << e.file << " or " << e.include << " is in no engine layer";
    ++checked;
    if (from == to || allowed[from].count(to)) continue;
    ADD_FAILURE() << "src/" << e.file << ":" << e.line << ": the " << from << " layer may not include \""
                  << e.include << "\" (" << to << "; docs/architecture.md, Engine layer table)";
  }
  EXPECT_GT(checked, 50u) << "too few engine includes found";
}

}  // namespace
