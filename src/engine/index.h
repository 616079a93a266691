// A compound index over a table: built in bulk (one pass evaluating every
// tag's keys, a sort per tag, the sorted keys handed to the page writer),
// opened for reading, walked tag by tag.
//
// Thread safety: an Index is used by the thread that uses its table, one at
// a time; a build may run parts of its work on the engine's pool
// (build_threads.h), which it joins before it returns. Ownership: Create and
// Open give the caller the Index, which owns its file; it points at the
// Table without owning it, and the table must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cdx_reader.h"
#include "engine/expr.h"
#include "engine/index_file.h"
#include "engine/leftovers.h"
#include "engine/status.h"
#include "engine/table.h"

namespace engine {

struct TagDef {
  std::string name;
  std::string keyExpression;
  std::string forExpression;  // "" for none
  bool unique = false;
  bool refuseRepeats = true;  // unique only: a repeat fails the build with 20 (else the first is kept)
  bool descending = false;
};

struct TagSummary {
  std::string name;
  std::string keyExpression;
  std::string forExpression;
  bool unique = false;
  bool descending = false;
  uint16_t keyLength = 0;
  char keyType = '?';  // from the key expression over the table; '?' when it does not parse
  uint64_t keyCount = 0;
};

class Index {
 public:
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Builds the index at `path` (empty: the table's production index, whose
  // flag is then set in the table header) and opens it. The file is written
  // beside the target and renamed over it, so a failed build leaves the old
  // file (if any) as it was. 20 when a unique tag refusing repeats meets one.
  static Status Create(Table* table, const std::string& path, const std::vector<TagDef>& tags,
                    std::unique_ptr<Index>* out);
  // Writes an index of `tags` over `table` into `path`, a file it creates
  // (never one that is there), made durable.
  static Status BuildFile(Table* table, const std::string& path, const std::vector<TagDef>& tags);
  // Writes an index of `tags` over `table` into a new temporary beside
  // `target` ("<target name><suffix><random>.tmp", created exclusively), made
  // durable, with the access of the first of `accessOf` that exists; *temp
  // names it. Nothing is left behind on failure.
  static Status BuildBeside(Table* table, const std::string& target, const std::string& suffix,
                            const std::vector<std::string>& accessOf, const std::vector<TagDef>& tags,
                            std::string* temp);
  // Opens an index (empty path: the production index); kErrNoIndex when absent.
  static Status Open(Table* table, const std::string& path, std::unique_ptr<Index>* out);

  const std::string& path() const { return path_; }
  bool encrypted() const { return encrypted_; }
  // Tag definitions as the file holds them, in the directory's order.
  std::vector<TagDef> Definitions() const;
  Status Summaries(std::vector<TagSummary>* out);
  // Calls fn(recno, key text) in index order; a descending tag walks backwards.
  Status Walk(const std::string& tag, const std::function<void(uint32_t, const std::string&)>& fn);
  Status CountKeys(const std::string& tag, uint64_t* count);
  // The whole tree of every tag checked page by page (cdx::CheckTree): a
  // leaf chain that loops or an interior entry that skips keys, which a
  // walk would not notice, gives kErrIndex naming the tag and the page.
  Status CheckTrees();

  // The table changed under the index: it is rebuilt when closed.
  void MarkStale() { stale_ = true; }
  bool stale() const { return stale_; }
  // Rebuilds a stale index in place (temporary file and rename).
  Status Refresh();
  // Lets go of the file, unrefreshed, so that a pack can rename a new one
  // over it (a file in use cannot be replaced everywhere); Reopen takes the
  // file at the path again.
  void Release();
  // Reopens the file after a pack renamed a new one over it.
  Status Reopen(Table* table);
  Status Close();

 private:
  Index() = default;
  using CreateFn = std::function<platform::Status(std::unique_ptr<platform::File>*)>;
  static Status Build(Table* table, const std::vector<TagDef>& tags, const CreateFn& create,
                      const std::vector<std::string>& accessOf, std::string* path);
  struct Tag {
    cdx::TagInfo info;
    char keyType = '?';
    uint8_t fill = ' ';
    int decimals = -1;  // numeric keys: the expression's decimals, for key texts
  };
  Status Load();

  Table* table_ = nullptr;
  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<cdx::Reader> reader_;
  std::vector<Tag> tags_;
  bool encrypted_ = false;
  bool stale_ = false;
};

}  // namespace engine
