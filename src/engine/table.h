// An xBase table (.dbf): header and field descriptors, record access,
// deletion marks, appends, and the production-index flag. Every version of
// dBASE III, FoxPro 2.x and Visual FoxPro is read; a header that contradicts
// the file is refused with a negative code before any record is read.
//
// The byte layout of a table file, little-endian throughout:
//
//   header, 32 bytes (ValidateHeader parses it, BuildTableHeader makes it):
//     0   1  version (KnownTableVersion): 0x03 dBASE III, 0x83 with memo,
//            0xF5 FoxPro 2.x with memo, 0x30 0x31 0x32 Visual FoxPro, ...
//     1   3  date of the last update: year - 1900 (mod 256), month, day
//     4   4  record count
//     8   2  header length: where record 1 starts
//     10  2  record length, the deletion flag included
//     12  2  reserved
//     14  1  incomplete-transaction flag (dBASE IV), kept as it is
//     15  1  encryption flag: 0 plain, else the crypto block below
//     16  12 reserved for multi-user use, kept as it is
//     28  1  table flags: 0x01 production index, 0x02 memo, 0x04 database
//     29  1  code page mark
//     30  2  reserved
//   field descriptors from offset 32, 32 bytes each, up to the byte 0x0D:
//     0   11 name, NUL-padded, upper case
//     11  1  type (C N F D L M G P I B Y T and the other Visual FoxPro types)
//     12  4  offset of the field in the record (Visual FoxPro), else 0;
//            the engine counts offsets itself, from 1
//     16  1  length
//     17  1  decimal count
//     18  1  field flags (Visual FoxPro)
//     19  13 reserved
//   0x0D, then in Visual FoxPro tables a 263-byte database backlink
//   encrypted tables: the last kCryptoBlockSize (64) bytes of the header are
//     the crypto block (salt, rounds, key check: crypto.h)
//   records from the header length on: record n (from 1) at
//     headerLength + (n - 1) * recordLength, its first byte ' ' live or '*'
//     deleted; in an encrypted table each record is one cipher unit numbered
//     n (CipherDomain::kRecord)
//   one 0x1A after the last record, which readers do not rely on
//
// The bytes go through the table's RecordFile (record_file.h); Table is
// their view by field and record, and owns the RecordFile. A Table is used
// by one thread at a time: its current record and read-ahead are state of
// the open, not of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/record_file.h"
#include "engine/status.h"
#include "platform/os/env.h"

namespace engine {

struct Field {
  std::string name;   // upper case
  char type = 'C';    // C N F D L M G P I B Y T and the other Visual FoxPro types
  uint32_t offset = 0;  // in the record, the deletion flag at 0
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint8_t flags = 0;
};

// A field of a table being created.
struct FieldSpec {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
};

struct TableHeader {
  uint8_t version = 0;
  uint8_t year = 0, month = 0, day = 0;
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t encryptedFlag = 0;  // byte 15
  uint8_t tableFlags = 0;     // byte 28: 0x01 production index, 0x02 memo, 0x04 database
  uint8_t codePage = 0;
};

inline constexpr uint8_t kFlagProductionIndex = 0x01;
inline constexpr uint16_t kMaxRecordLength = 65500;

// The version bytes (byte 0 of a header) of the tables the engine opens.
bool KnownTableVersion(uint8_t version);

// A record's first byte: ' ' live, '*' deleted. Any other byte means the
// record is damaged (a flipped bit; in an encrypted table a changed byte
// anywhere in the first 16, which XTS turns into 16 garbled ones), and it is
// neither live nor deleted.
inline bool ValidDeletionFlag(char flag) { return flag == ' ' || flag == '*'; }

class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens a table; finishes or undoes a pack a crash interrupted first.
  static Status Open(const std::string& path, const Options& options, std::unique_ptr<Table>* out);
  // Creates an empty table (0x03 plain, 0x30 Visual FoxPro and so on);
  // encrypted when options.encrypt.
  static Status Create(const std::string& path, uint8_t version, const std::vector<FieldSpec>& fields,
                    const Options& options, std::unique_ptr<Table>* out);
  // Writes a whole new table into `file`, an empty file the caller created
  // and gave its access: the header, `records` (whole records of the layout
  // `fields` makes, in order from offset 1, deletion flag first; encrypted
  // when options.encrypt) and the end marker, in one write, made durable.
  static Status WriteNew(platform::File* file, uint8_t version, const std::vector<FieldSpec>& fields,
                         const Options& options, const std::string& records);
  // Checks a raw header against the file's size; the code Open would give.
  static Status ValidateHeader(const uint8_t* bytes, size_t n, uint64_t fileSize, TableHeader* header,
                            std::vector<Field>* fields);

  const std::string& path() const { return path_; }
  const TableHeader& header() const { return header_; }
  const std::vector<Field>& fields() const { return fields_; }
  int FieldIndex(const std::string& name) const;  // -1 when absent; case ignored
  uint32_t recordCount() const { return header_.recordCount; }
  uint16_t recordLength() const { return header_.recordLength; }
  bool encrypted() const { return records_ && records_->encrypted(); }
  bool hasProductionIndex() const { return header_.tableFlags & kFlagProductionIndex; }
  const Options& options() const { return options_; }
  // The production index beside the table (ProductionIndexPathOf).
  std::string ProductionIndexPath() const;

  // Makes record n (1..count) current. A damaged record is made current
  // too, so that it can be shown, and gives kErrRecordDamaged.
  Status Go(uint32_t recno);
  uint32_t recNo() const { return recno_; }  // 0 before the first Go
  const char* record() const { return current_.data(); }
  bool deleted() const { return recno_ && current_[0] == '*'; }
  // The damaged record a read last stopped at (0: none met since the open).
  uint32_t damagedRecord() const { return damagedRecord_; }
  // Field text of the current record, as stored.
  std::string FieldText(int field) const;

  Status Delete();  // marks the current record deleted; a damaged one is refused
  // Appends a record (recordLength bytes, deletion flag first) and makes it current.
  Status Append(const std::string& record);
  // Appends whole records (a multiple of recordLength bytes) in one write;
  // the last becomes current.
  Status AppendRecords(const std::string& records);
  // Writes `record` (recordLength bytes, deletion flag first) over the
  // current record; durable when the options say so.
  Status Replace(const std::string& record);
  // A record of blanks (binary fields zero), and a field put into it
  // (right-aligned for N, F).
  std::string BlankRecord() const;
  void PutField(std::string* record, int field, const std::string& value) const;

  Status SetProductionFlag(bool on);
  Status Flush();  // header written; durable when the options say so
  Status Close();

  // The table's bytes, for a pack's copy of them; and its open file, for
  // what looks at the file as a whole.
  const RecordFile& records() const { return *records_; }
  platform::File* file() const { return records_ ? records_->file() : nullptr; }
  // Reads `count` whole records from n on, decrypted, into out; with
  // kErrRecordDamaged (naming the first) when any of them is damaged, since
  // every caller takes the whole batch for records.
  Status ReadRecords(uint32_t recno, uint32_t count, std::string* out);
  // Records the file holds past the header's count (a header that
  // undercounts), bounded by the file's length instead. They are no records
  // of the table yet, so their first bytes are not judged.
  Status ReadStoredRecords(uint32_t recno, uint32_t count, std::string* out);
  // Whole records the file holds after its header, whatever the header counts.
  Status StoredRecordCount(uint32_t* out) const;
  // Swaps in the file a pack wrote (already renamed over this table's path).
  Status ReplaceAfterPack();

 private:
  Table() = default;
  Status Load();
  Status Damaged(uint32_t recno);
  bool open() const { return records_ && records_->open(); }
  Status WriteHeader();
  Status AppendDone(const std::string& last);

  std::string path_;
  Options options_;
  std::unique_ptr<RecordFile> records_;
  TableHeader header_;
  std::vector<Field> fields_;
  uint32_t recno_ = 0;
  uint32_t damagedRecord_ = 0;
  std::string current_;
  bool headerDirty_ = false;
};

// The header bytes a new table gets (fields, terminator, crypto block).
Status BuildTableHeader(uint8_t version, const std::vector<FieldSpec>& fields, const uint8_t* cryptoBlock,
                     std::vector<uint8_t>* header);

}  // namespace engine
