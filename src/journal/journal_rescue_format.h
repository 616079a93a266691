// The bytes of a journal's rescue copy ("<journal>.rescue") and what a load
// of the journal does with one. Pure: no file is touched here, so the host
// program's journal dump can say what will happen to a copy it finds.
//
// Copy layout: magic "CVJNRSC" (7), state (1), payload length (u64 LE),
// payload checksum (u64 LE, FNV-1a), payload. The state byte alone changes
// in place (one byte, never torn); everything else is written once.
//
// A planned copy's flag byte before its final counter: 0 no final counter,
// 1 a final counter, 2 a final counter that the truncation wrote as well.
// Earlier versions write 1 and read any value but 0 as "a final counter", so
// a copy of either kind restores under either version.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace journal {

struct RescueCopy {
  enum State : char {
    // A rewrite's copy. Payload: the journal's bytes before the rewrite, the
    // length the truncation leaves, the bytes the write-back appends at that
    // length, and the counter it then writes at offset 0.
    kPlanned = 'P',  // the write-back has not started writing
    kWriting = 'W',  // the write-back holds the journal at its truncated
                     // length and writes the rewrite
    // A restore's merge, saved before the journal is overwritten, with the
    // length and checksum (counter aside) of the journal it was made from.
    kMergedWithBase = 'B',
    // Copies of earlier versions: the journal before its rewrite ('S'), a
    // merge alone ('M').
    kSaved = 'S',
    kMerged = 'M',
  };
  State state = kPlanned;
  std::string original;  // P, W, S: the journal before the rewrite; B, M: the merge
  uint64_t truncatedLength = 0;  // P, W
  std::string rewrite;           // P, W
  bool hasFinalCounter = false;  // P, W: false when the rewrite leaves an empty file
  uint32_t finalCounter = 0;
  // P, W: the counter the truncation wrote, where the copy records it (a
  // compaction's, which is the final counter too). A journal found with it
  // gets the original's counter back; one whose counter an append raised
  // since keeps the higher. Unrecorded (copies of earlier versions, a
  // repair's, which writes the journal's own counter) the higher is kept.
  bool hasTruncatedCounter = false;
  uint32_t truncatedCounter = 0;
  uint64_t baseLength = 0, baseChecksum = 0;  // B
};

inline constexpr size_t kRescueHeaderSize = 24;
inline constexpr size_t kRescueStateOffset = 7;

uint64_t RescueChecksum(std::string_view bytes);
// Continues a checksum over more bytes (start with kRescueChecksumSeed).
inline constexpr uint64_t kRescueChecksumSeed = 14695981039346656037ull;
uint64_t RescueChecksum(uint64_t running, std::string_view bytes);

// The header for a payload of that length and checksum.
std::string RescueHeader(RescueCopy::State state, uint64_t payloadLength, uint64_t payloadChecksum);
// A copy's whole bytes (header and payload).
std::string EncodeRescueCopy(const RescueCopy& copy);
// The payload of a kPlanned copy, in pieces: what precedes the original's
// bytes, and what follows them (the rewrite included), so that a large
// journal can be streamed into the copy.
std::string PlannedPayloadHead(uint64_t originalLength);
// The truncation's counter is recorded when it is the final counter.
std::string PlannedPayloadTail(uint64_t truncatedLength, const std::string& rewrite, bool hasFinalCounter,
                               uint32_t finalCounter, bool truncationWroteFinal);
// False when bytes are not a whole, undamaged copy of a known state.
bool ParseRescueCopy(std::string_view bytes, RescueCopy* copy);

// What a load does with a copy, given the journal's current bytes.
struct RestorePlan {
  enum Action {
    kKeep,     // the journal is right as it is; the copy goes
    kRewrite,  // the journal becomes `content`; then the copy goes
  };
  Action action = kKeep;
  std::string content;
  bool setCounter = false;  // kKeep: write `counter` at offset 0 first
  uint32_t counter = 0;
  // kRewrite: save content in the copy (state B, with the journal's length
  // and checksum) before the journal is overwritten, so that a crash while
  // writing redoes the same restore.
  bool saveMerge = false;
  uint64_t appendedBytes = 0;  // bytes others appended that the plan keeps
  const char* why = "";
};
RestorePlan PlanRestore(const RescueCopy& copy, std::string_view journal);

}  // namespace journal
