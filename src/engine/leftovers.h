// The files a pack or an index build writes beside a table and its index,
// and what becomes of them when a run stopped between its steps: finished
// (a committed pack's new index put in place), undone (an uncommitted
// pack's files removed), or reported (a read-only open's pending index).
// Table::Open calls the recovery before it reads the table; the pack and
// the index build name their temporaries by these suffixes. Free functions
// over paths; two opens of the same table must not run them at once (the
// exclusive open that calls them keeps others out).
#pragma once

#include <cstdint>
#include <string>

#include "engine/options.h"
#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

// A pack writes "<name>.pack<random>.tmp" beside the table and its index.
inline constexpr const char* kPackSuffix = ".pack";
// Index builds write "<index name>.tmp<random>.tmp" beside the index.
inline constexpr const char* kBuildSuffix = ".tmp";

// A rename of the new index that fails is tried again as the tune-up tries
// a removal, and so is clearing an old index away: six attempts, ten
// seconds apart, through the platform's clock.
inline constexpr int kIndexAttempts = 6;
inline constexpr uint32_t kIndexWaitMs = 10000;

// Removes a temporary the engine wrote, also when it took the access of a
// read-only original (the attribute is cleared first, as removal requires).
platform::Status RemoveTemporary(const std::string& path);

// Makes sure no open uses an old index that describes the table before its
// pack: removed, or emptied where it cannot go or where its name must stay.
// False when it is still there whole after every attempt.
bool ClearStaleIndex(const std::string& path);

// Finishes or undoes a pack that stopped between its steps; called by
// Table::Open before the table is read.
Status RecoverInterruptedPack(const std::string& tablePath, const Options& options);

// The new index of a committed pack that is not in place yet (the table's
// own leftover gone, its index's there), or "". While there is one, what
// the index's name holds, if anything, describes the table before its pack:
// a read-only open, which finishes no pack, must not use it.
std::string PendingPackIndex(const std::string& tablePath);

}  // namespace engine
