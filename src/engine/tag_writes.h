// The sorted tags of an index build reach the file: one after another on
// the calling thread, or laid out side by side on the build's threads while
// the calling thread writes their pages. Either way the file is the same,
// byte for byte.
//
// Thread safety: called by the build's thread, which alone touches the
// writer and the file; the pool's threads only sort and lay out. Ownership:
// the tags, their sorters, the writer, the file and the pool are the
// caller's.
#pragma once

#include <memory>
#include <vector>

#include "engine/cdx_writer.h"
#include "engine/sorter.h"
#include "engine/status.h"

namespace engine {

class BuildThreads;

struct SortedTag {
  cdx::TagSpec tagSpec;
  // Unique tags: a repeated key fails the build with kUnique; else the first
  // record of the key stays and the rest are left out.
  bool refuseRepeats = true;
  // The tag's keys; let go of once the tag is written.
  std::unique_ptr<KeySorter>* sorter = nullptr;
};

// Writes the tags in their order through w, each as soon as its sort is
// done; the sorts held in memory run on the pool's threads meanwhile
// (spilled ones merge on the calling thread).
Status WriteTagsInTurn(cdx::Writer* w, std::vector<SortedTag>* tags, BuildThreads* pool);

// The file WriteTagsInTurn writes, with every tag sorted, planned and laid
// out on the pool's threads and the caller's, which places the tags
// in w and writes their pages into `file` in file order (the threads touch
// no file), a tag's pages while later tags are still sorted. For sorts held
// in memory only. *done is false when the pool has no thread: then nothing
// was written, and the tags are to be written in turn.
Status WriteTagsSideBySide(cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags, BuildThreads* pool,
                           bool* done);

}  // namespace engine
