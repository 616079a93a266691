// Helpers shared by the compound-index tests: opening files through the
// Env, walking a tag into a list, writing a list of keys as an index.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx_reader.h"
#include "engine/cdx_writer.h"
#include "platform/env.h"

namespace cdxtest {

struct KeyEntry {
  std::string key;
  uint32_t rec;
  bool operator==(const KeyEntry&) const = default;
};

inline std::unique_ptr<platform::File> OpenFile(const std::string& path, unsigned flags) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, flags, &f);
  EXPECT_TRUE(s.ok()) << path << ": " << s.ToString();
  return f;
}

// Every entry of a tag in stored order; fails the test on a read error.
inline std::vector<KeyEntry> Walk(engine::cdx::Reader* r, const engine::cdx::TagInfo& tag, uint8_t fill) {
  std::vector<KeyEntry> out;
  engine::cdx::Cursor c(r, tag, fill);
  engine::cdx::Status s = c.First();
  for (; s.ok() && c.valid(); s = c.Next()) out.push_back(KeyEntry{std::string(c.key()), c.recNo()});
  EXPECT_TRUE(s.ok()) << tag.name << ": " << s.message();
  return out;
}

struct TagKeys {
  engine::cdx::TagSpec spec;
  std::vector<KeyEntry> keys;
};

// Writes tags (in the order given) into a new file at path.
inline engine::cdx::Status WriteIndex(const std::string& path, const std::vector<TagKeys>& tags,
                                      engine::cdx::WriterOptions options = {}) {
  auto f = OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate);
  if (!f) return engine::cdx::Status(engine::cdx::Code::kIoError, "cannot create " + path);
  engine::cdx::Writer w(f.get(), options);
  for (const TagKeys& t : tags) {
    engine::cdx::Status s = w.BeginTag(t.spec);
    for (size_t i = 0; s.ok() && i < t.keys.size(); ++i) s = w.Add(t.keys[i].key, t.keys[i].rec);
    if (s.ok()) s = w.EndTag();
    if (!s.ok()) return s;
  }
  engine::cdx::Status s = w.Finish();
  f->Close();
  return s;
}

}  // namespace cdxtest
