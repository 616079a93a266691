// Discovery: every journal (*.jn1) at any depth under a directory, with its
// update counter; journals without a counter are compacted on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

  JournalFileList() = default;
  // Walks root at once.
  explicit JournalFileList(const std::string& root) { CollectJournals(root); }

  void CollectJournals(const std::string& root);

  std::vector<NETDATAFILE> records;  // kCapacity records once a walk starts
  size_t found = 0;

 private:
  void ScanDirectory(const std::string& dir);
};

// The journal's counter, or 0xFFFFFFFF when it cannot be read.
uint32_t ProbeUpdateCount(const std::string& path);

namespace journal {

inline constexpr uint32_t kUnreadableCount = 0xFFFFFFFFu;

// Whether a directory entry's name is a journal's: ends in ".jn1", any case.
bool IsJournalName(const std::string& name);

}  // namespace journal
