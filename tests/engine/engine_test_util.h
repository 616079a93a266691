// Helpers of the engine tests: fixture copies, the manifest, small tables.
#pragma once

#include <string>
#include <vector>

#include "cdx_test_json.h"
#include "engine/table.h"
#include "platform/os/env.h"
#include "test_support.h"

namespace enginetest {

inline const std::string kFixtures = std::string(CVDBRX_FIXTURES_DIR) + "/xbase/";

// Copies every fixture file into dir (the fixtures are never written).
inline void CopyFixtures(const cvtest::TempDir& dir) {
  std::vector<platform::DirEntry> entries;
  platform::SystemEnv()->ListDirectory(kFixtures, &entries);
  for (const auto& e : entries)
    if (!e.isDirectory) cvtest::WriteFile(dir / e.name, cvtest::ReadFile(kFixtures + e.name));
}

// Names in dir that are an engine temporary: a pack's, an index build's or a
// sort run's. Empty when a call left nothing behind.
inline std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  platform::SystemEnv()->ListDirectory(dir, &entries);
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.name.find(".pack") != std::string::npos || e.name.find(".tmp") != std::string::npos ||
        e.name.find("cvxsort") != std::string::npos)
      out.push_back(e.name);
  return out;
}

inline cdxtest::Json Manifest() {
  static const cdxtest::Json m = cdxtest::JsonParser(cvtest::ReadFile(kFixtures + "manifest.json")).Parse();
  return m;
}

// Order pairs of one manifest tag as (recno, key text).
inline std::vector<std::pair<uint32_t, std::string>> ManifestOrder(const cdxtest::Json& tag) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto& p : tag["order"].items) out.emplace_back(uint32_t(p[0].number), p[1].str);
  return out;
}

}  // namespace enginetest
