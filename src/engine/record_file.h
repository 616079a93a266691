// A table's file as numbered records: the only code of the engine that
// reads and writes a table's bytes (the C interface's raw-file calls,
// file4*, give callers a file's bytes as they are). It holds the open file, the header block as stored, the
// cipher of an encrypted table (each record one unit, numbered from 1), the
// read-ahead of whole records and the sync policy of the open's options,
// and the fingerprint of the whole file a pack commits over.
// What the bytes mean (fields, flags, versions) is Table's (table.h, where
// the layout is written down); a pack's new file is written through a
// RecordCopy, a new table's through WriteNewRecordFile.
//
// A RecordFile belongs to one Table and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto.h"
#include "engine/options.h"
#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

// Where a table's header puts its records, as the checked header says.
struct RecordGeometry {
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint32_t recordCount = 0;
  bool encrypted = false;  // the header's last kCryptoBlockSize bytes hold the crypto block
};

// What a table file holds: its length and a hash of every byte. A pack
// commits only over the bytes it read.
struct Fingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const Fingerprint&) const = default;
};

class RecordFile {
 public:
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the table at `path` (resolved) as the options say (read-only,
  // exclusive); Load reads its header.
  static Status Open(const std::string& path, const Options& options, std::unique_ptr<RecordFile>* out);
  // Writes a new empty table (header, end marker) at `path`, created or
  // emptied; durable when the options say so.
  static Status Create(const std::string& path, const std::vector<uint8_t>& header, const Options& options);

  // The header block as stored (or counted from the length), and the file's
  // length when it was read.
  const std::vector<uint8_t>& header() const { return header_; }
  uint64_t sizeAtOpen() const { return sizeAtOpen_; }
  // Takes the geometry of the checked header; opens the cipher from the
  // crypto block of an encrypted one (codes as FileCipher::Open).
  Status Attach(const RecordGeometry& geometry);
  // Reads the header block: the length bytes 8-9 give, bounded by the file.
  // A read-only open with countFromLength takes the count from the file's
  // length. The header is not judged here: the table checks it, then calls
  // Attach. Until then no record is read.
  Status Load();
  // Opens the file at the path anew after a pack renamed a new one over it
  // (the old one let go first, for its lock); Load follows.
  Status Reopen();

  const std::string& path() const { return path_; }
  bool encrypted() const { return cipher_ != nullptr; }
  uint32_t recordCount() const { return geometry_.recordCount; }
  // The open file, for what looks at the file as a whole (a pack's
  // fingerprint, its check that no other program holds it).
  platform::File* file() const { return file_.get(); }

  // `count` whole records from recno on, decrypted; the caller checked the
  // bounds. A file that ends inside them gives kErrRead.
  Status Read(uint32_t recno, uint32_t count, std::string* out);
  // Record recno (1..count) through the read-ahead: *out points at its
  // bytes until the next call. `previous` is the record made current before
  // (0 for none): a walk in record order reads ahead a block, a walk out of
  // order over a small table reads the whole table once, any other walk one
  // record a call.
  Status Fetch(uint32_t recno, uint32_t previous, const char** out);
  // Writes one record over record recno (1..count+1); the read-ahead sees it.
  Status Write(uint32_t recno, const char* data);
  // Appends whole records (a multiple of the record length) after the last
  // and the end marker after them, in one write; the count grows by them.
  Status Append(const std::string& records);
  // Appends one record as the next one, then the end marker after it, in
  // two writes. The count grows once the record is written, also when the
  // end marker then fails.
  Status AppendOne(const char* data);
  // Whole records the file holds after its header, whatever the header counts.
  Status StoredRecordCount(uint32_t* out) const;
  // What the file holds now, through this open (an exclusive one shares the
  // file with no other open on some systems).
  Status TakeFingerprint(Fingerprint* out) const;

  // Writes the header's first 32 bytes: today's date, the count, `tableFlags`
  // at byte 28. The date written is returned in *date (year - 1900, month,
  // day), as the table's header shows it.
  Status WriteHeader(uint8_t tableFlags, uint8_t date[3]);
  // The sync policy: durable opens sync after every change that must last;
  // a deletion mark waits for the next flush or close (losing it loses no
  // record).
  Status SyncIfDurable();
  void MarkUnsynced() { marksUnsynced_ = true; }
  bool unsyncedMarks() const { return marksUnsynced_ && options_.durable; }
  bool open() const { return file_ != nullptr; }
  Status Close();

 private:
  friend class RecordCopy;
  RecordFile() = default;
  Status OpenFile();
  uint64_t OffsetOf(uint32_t recno) const {
    return geometry_.headerLength + uint64_t(recno - 1) * geometry_.recordLength;
  }

  std::string path_;
  Options options_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<FileCipher> cipher_;
  std::vector<uint8_t> header_;
  uint64_t sizeAtOpen_ = 0;
  RecordGeometry geometry_;
  bool marksUnsynced_ = false;
  std::string cache_;
  uint32_t cacheFirst_ = 0, cacheCount_ = 0;
};

// What the table file at `path` holds now, through an open of its own
// (`exclusive`: one that keeps out every writer that locks).
Status TakeFingerprint(const std::string& path, bool exclusive, Fingerprint* out);

// A pack's new table: the header and cipher of `source` (same fields, same
// crypto block and keys), records appended in order and numbered from 1,
// written in large batches with the disk started on them as they grow.
class RecordCopy {
 public:
  // `out` is a new, empty file; it stays the caller's.
  RecordCopy(const RecordFile& source, platform::File* out);
  // Appends `count` whole records of `bytes` (decrypted) as the next ones,
  // held until WriteBatch writes them in one write.
  Status Append(const char* bytes, uint32_t count);
  Status WriteBatch();
  // The end marker, then the header with today's date and the count, and a
  // sync; *kept is the count.
  Status Finish(uint32_t* kept);

 private:
  platform::File* out_;
  const FileCipher* cipher_;
  std::vector<uint8_t> header_;
  uint16_t recordLength_;
  uint64_t at_;
  uint32_t next_ = 1;
  std::string buf_;
};

// Writes a whole new table into `file`, empty: `header` (its count already
// set), `records` (whole records, decrypted, numbered from 1) encrypted with
// `cipher` when given, and the end marker, in one write, then a sync.
Status WriteNewRecordFile(platform::File* file, const std::vector<uint8_t>& header, const FileCipher* cipher,
                          const std::string& records, size_t recordLength);

}  // namespace engine
