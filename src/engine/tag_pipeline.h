// The tags of an index build held in memory, each sorted, planned and laid
// out on the build's threads while the calling thread writes the pages of
// the tags before it: the file the tags written in turn make, byte for byte,
// written by the same calls in the same order whatever the threads.
//
// Thread safety: called by the build's thread, which alone writes the file;
// the pool's threads only sort and lay out pages into buffers of their own.
// Ownership: the tags, the writer, the file and the pool stay the caller's.
#pragma once

#include <vector>

#include "engine/build_threads.h"
#include "engine/cdx_writer.h"
#include "engine/status.h"
#include "engine/tag_writes.h"

namespace engine {

// Writes every tag through w (placing it) and file (its pages). The pool
// needs a thread besides the caller's; the sorters are let go of as their
// tags are written. Fails as writing the tags in turn fails first.
Status WritePlannedTags(BuildThreads* pool, cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags);

}  // namespace engine
