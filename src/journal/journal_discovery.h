// Discovery: every journal (*.jn1) at any depth under a directory, with its
// update counter; journals without a counter are compacted on the way. Only
// regular files are journals, and only real directories are descended: a
// link is never followed, so nothing outside the tree is touched and no
// loop of links can make the walk explode.
//
// Thread safety: a JournalFileList is used by one thread at a time; the
// walk compacts journals through JournalFile, which holds each exclusively.
// Ownership: the list owns its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// One journal found. The path field holds any length, so no journal of an
// installation is skipped for the length of its path.
struct NETDATAFILE {
  std::string szPath;  // empty: the end of the list
  uint32_t dwUpdateCount = 0;
};

class JournalFileList {
 public:
  static constexpr size_t kCapacity = 20000;
  // Journals past the capacity named in the notices; the rest are counted.
  static constexpr size_t kUnlistedNamed = 100;

  // A capacity other than kCapacity lets a test reach it with a few files.
  explicit JournalFileList(size_t capacity = kCapacity) : capacity_(capacity) {}
  // Walks root at once.
  explicit JournalFileList(const std::string& root, size_t capacity = kCapacity) : capacity_(capacity) {
    CollectJournals(root);
  }

  void CollectJournals(const std::string& root);

  std::vector<NETDATAFILE> records;  // capacity records once a walk starts
  size_t found = 0;
  // What the walk could not do, one line each: journals past the capacity,
  // names that end in .jn1 but are links or special files, and what the
  // journals it loaded had to say.
  std::vector<std::string> notices;

 private:
  void ScanDirectory(const std::string& dir);
  void NoteUnlisted(const std::string& path);

  size_t capacity_;
  std::unordered_set<std::string> visited_;
  size_t unlisted_ = 0;
};

// The journal's counter, or 0xFFFFFFFF when it cannot be read.
uint32_t ProbeUpdateCount(const std::string& path);

namespace journal {

inline constexpr uint32_t kUnreadableCount = 0xFFFFFFFFu;

// Whether a directory entry's name is a journal's: ends in ".jn1", any case.
bool IsJournalName(const std::string& name);

}  // namespace journal
