// Helpers shared by the compound-index tests: opening files through the
// Env, walking a tag into a list, writing a list of keys as an index.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cdx_reader.h"
#include "engine/cdx_writer.h"
#include "platform/os/env.h"

namespace cdxtest {

// A file in memory that records every write and can fail on request.
class MemFile : public platform::File {
 public:
  std::string data;
  std::vector<std::pair<uint64_t, size_t>> writes;
  int failWritesAfter = -1;  // writes that succeed before every later one fails

  platform::Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < data.size()) {
      *got = std::min<uint64_t>(n, data.size() - offset);
      std::memcpy(buf, data.data() + offset, *got);
    }
    return platform::Status::Ok();
  }
  platform::Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    if (failWritesAfter >= 0 && static_cast<int>(writes.size()) >= failWritesAfter)
      return platform::Status::Error(platform::Status::kNoSpace, 28, "disk full");
    writes.emplace_back(offset, n);
    if (data.size() < offset + n) data.resize(offset + n, '\0');
    std::memcpy(data.data() + offset, buf, n);
    return platform::Status::Ok();
  }
  platform::Status Size(uint64_t* size) override {
    *size = data.size();
    return platform::Status::Ok();
  }
  platform::Status Truncate(uint64_t size) override {
    data.resize(size);
    return platform::Status::Ok();
  }
  platform::Status Sync() override { return platform::Status::Ok(); }
  platform::Status Close() override { return platform::Status::Ok(); }
  const std::string& path() const override { return path_; }

 private:
  std::string path_ = "mem.cdx";
};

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
  engine::cdx::TagSpec tagSpec;
  std::vector<KeyEntry> keys;
};

// Writes tags (in the order given) into a new file at path.
inline engine::cdx::Status WriteIndex(const std::string& path, const std::vector<TagKeys>& tags,
                                      engine::cdx::WriterOptions options = {}) {
  auto f = OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate);
  if (!f) return engine::cdx::Status(engine::kErrCreate, "cannot create " + path);
  engine::cdx::Writer w(f.get(), options);
  for (const TagKeys& t : tags) {
    engine::cdx::Status s = w.BeginTag(t.tagSpec);
    for (size_t i = 0; s.ok() && i < t.keys.size(); ++i) s = w.Add(t.keys[i].key, t.keys[i].rec);
    if (s.ok()) s = w.EndTag();
    if (!s.ok()) return s;
  }
  engine::cdx::Status s = w.Finish();
  f->Close();
  return s;
}

// Writes tags into a file in memory.
inline engine::cdx::Status WriteIndex(MemFile* f, const std::vector<TagKeys>& tags,
                                      engine::cdx::WriterOptions options = {}) {
  engine::cdx::Writer w(f, options);
  for (const TagKeys& t : tags) {
    engine::cdx::Status s = w.BeginTag(t.tagSpec);
    for (size_t i = 0; s.ok() && i < t.keys.size(); ++i) s = w.Add(t.keys[i].key, t.keys[i].rec);
    if (s.ok()) s = w.EndTag();
    if (!s.ok()) return s;
  }
  return w.Finish();
}

inline engine::cdx::TagSpec TagSpecOf(std::string name, uint16_t keyLength,
                                 engine::cdx::KeyType type = engine::cdx::KeyType::kCharacter) {
  engine::cdx::TagSpec s;
  s.name = std::move(name);
  s.keyExpression = "KEYFIELD";
  s.keyLength = keyLength;
  s.keyType = type;
  return s;
}

}  // namespace cdxtest
