/*
 * Opens, reads and changes a table file: fixed-length records behind a header of 32-byte field
 * descriptors. The header is parsed and checked here, while records_ does the reading, writing,
 * appending and syncing of the file. Open ends in Load, which validates the header and hands the
 * record layout to records_, so the other calls rely on it. Go fills recno_ and current_, the
 * current record that Delete, Replace and FieldText work on. Appends change header_ in memory, and
 * headerDirty_ carries that to the next Flush or Close. The last functions build headers for new
 * tables.
 */
#include "engine/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/crypto.h"
#include "engine/errors.h"
#include "engine/index_name.h"
#include "engine/leftovers.h"
#include "platform/os/path.h"

namespace engine {
namespace {


// Header numbers are little-endian: the bytes F4 01 give 500. Built byte by byte, the result
// depends on neither the host's byte order nor alignment.
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsVisualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

// strchr also finds the string's terminating zero, so a zero type byte needs its own test.
bool KnownType(char t) { return std::strchr("CNFDLMGPIBYTVQW0", t) != nullptr && t != 0; }

// Binary types have a fixed width; anything else would read past the field.
int FixedWidth(char t) {
  switch (t) {
    case 'I': return 4;
    case 'B': case 'Y': case 'T': return 8;
    // 0 means no fixed width: the length in the descriptor counts.
    default: return 0;
  }
}

// Fields stored as binary: the fixed-width types, Visual FoxPro's 4-byte
// memo pointers and its null flags.
bool BinaryField(uint8_t version, const Field& f) {
  if (FixedWidth(f.type) || f.type == '0') return true;
  // A memo field of another length, or in another version, is treated as text and padded with
  // blanks instead of zeros.
  return IsVisualFoxPro(version) && f.length == 4 && std::strchr("MGP", f.type) != nullptr;
}

}  // namespace

// ValidateHeader and BuildTableHeader both ask this, so a version added here becomes readable and
// creatable at once.
bool KnownTableVersion(uint8_t v) {
  switch (v) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x30: case 0x31: case 0x32:
    case 0x43: case 0x63: case 0x83: case 0x8B: case 0x8E: case 0xCB: case 0xF5: case 0xFB:
      return true;
    default:
      return false;
  }
}

// Parses into locals and fills *h and *fields after the last check, so a refused header leaves the
// caller's values alone.
Status Table::ValidateHeader(const uint8_t* b, size_t n, uint64_t fileSize, TableHeader* h, std::vector<Field>* fields) {
  if (n < 32 || fileSize < 32) return Status(kErrHeader);
  TableHeader hd;
  hd.version = b[0];
  hd.year = b[1];
  hd.month = b[2];
  hd.day = b[3];
  hd.recordCount = GetU32(b + 4);
  hd.headerLength = GetU16(b + 8);
  hd.recordLength = GetU16(b + 10);
  hd.encryptedFlag = b[15];
  hd.tableFlags = b[28];
  hd.codePage = b[29];
  if (!KnownTableVersion(hd.version)) return Status(kErrHeader);
  // 33 is the 32 fixed bytes plus the byte that ends the descriptors.
  if (hd.headerLength < 33 || hd.headerLength > fileSize) return Status(kErrHeader);
  if (hd.recordLength == 0) return Status(kErrRecordLength);
  // Computed in 64 bits: 70,000,000 records of 100 bytes are 7,000,000,000 bytes, which would wrap
  // in 32. A file longer than its records need passes.
  if (uint64_t(hd.headerLength) + uint64_t(hd.recordCount) * hd.recordLength > fileSize) return Status(kErrHeader);
  // The loop below reads b up to headerLength, so the whole header must be in the buffer.
  if (n < hd.headerLength) return Status(kErrHeader);

  std::vector<Field> fs;
  size_t pos = 32;
  // Byte 0 of a record is its deletion flag, so fields start at 1. Lengths 10 and 8 give offsets 1
  // and 11 and need a recordLength of at least 19.
  uint32_t offset = 1;
  bool vfp = IsVisualFoxPro(hd.version);
  while (pos < hd.headerLength && b[pos] != 0x0D) {
    if (pos + 32 > hd.headerLength) return Status(kErrFieldDesc);
    const uint8_t* d = b + pos;
    Field f;
    size_t len = 0;
    while (len < 11 && d[len] != 0) ++len;
    // Stored in upper case because FieldIndex compares with an upper-cased name.
    f.name = platform::ToUpperAscii(std::string(reinterpret_cast<const char*>(d), len));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.type = char(d[11]);
    if (f.type >= 'a' && f.type <= 'z') f.type = char(f.type - 32);
    f.length = d[16];
    f.decimals = d[17];
    f.flags = vfp ? d[18] : 0;
    if (f.name.empty() || !KnownType(f.type) || f.length == 0) return Status(kErrFieldDesc);
    if (FixedWidth(f.type) && f.length != FixedWidth(f.type)) return Status(kErrFieldDesc);
    // Length 5 with 4 decimals passes, with 5 it is refused; a field of length 1 is exempt.
    if ((f.type == 'N' || f.type == 'F') && f.decimals >= f.length && f.length > 1) return Status(kErrFieldDesc);
    f.offset = offset;
    offset += f.length;
    // Checked after each field, so FieldText and PutField stay inside the record. Spare bytes
    // after the last field are allowed.
    if (offset > hd.recordLength) return Status(kErrFieldDesc);
    fs.push_back(std::move(f));
    pos += 32;
  }
  if (fs.empty()) return Status(kErrFieldDesc);
  // The descriptors end with 0x0D; without it the field count is a guess.
  if (pos >= hd.headerLength) return Status(kErrFieldDesc);
  // pos is at the 0x0D here; the crypto block must fit between it and the header's end.
  if (hd.encryptedFlag && size_t(hd.headerLength) < pos + 1 + kCryptoBlockSize) return Status(kErrHeader);
  *h = hd;
  *fields = std::move(fs);
  return Status::Ok();
}

// The Status of Close is lost here; a caller that must know whether pending changes reached the
// file calls Close first.
Table::~Table() { Close(); }

Status Table::Open(const std::string& path, const Options& options, std::unique_ptr<Table>* out) {
  std::string resolved = platform::DefaultEnv()->ResolvePath(path);
  std::unique_ptr<Table> t(new Table());
  t->path_ = resolved;
  t->options_ = options;
  Status rc = RecordFile::Open(resolved, options, &t->records_);
  if (!rc.ok()) return rc;
  // After the open, so an exclusive open holds the table first: the files of
  // another run's pack are never taken for leftovers. The recovery never
  // replaces the table itself, only its index.
  if (!options.readOnly) rc = RecoverInterruptedPack(resolved, options);
  if (!rc.ok()) return rc;
  rc = t->Load();
  if (!rc.ok()) return rc;
  *out = std::move(t);
  return Status::Ok();
}

// Also run by ReplaceAfterPack on the new file. It leaves no record current: with recno_ at 0,
// Delete and Replace refuse until a Go or an append.
Status Table::Load() {
  Status rc = records_->Load();
  if (!rc.ok()) return rc;
  const std::vector<uint8_t>& raw = records_->header();
  rc = ValidateHeader(raw.data(), raw.size(), records_->sizeAtOpen(), &header_, &fields_);
  // ValidateHeader does not know the file, so the path is added to its code here.
  if (!rc.ok()) return Status(rc.code(), path_);
  rc = records_->Attach({header_.headerLength, header_.recordLength, header_.recordCount, header_.encryptedFlag != 0});
  if (!rc.ok()) return rc;
  recno_ = 0;
  current_.assign(header_.recordLength, ' ');
  return Status::Ok();
}


// Any letter case matches; of fields with the same name the first wins, and -1 means none.
int Table::FieldIndex(const std::string& name) const {
  std::string up = platform::ToUpperAscii(name);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].name == up) return int(i);
  return -1;
}

std::string Table::ProductionIndexPath() const { return ProductionIndexPathOf(path_); }

Status Table::StoredRecordCount(uint32_t* out) const {
  if (!open()) return Status(kErrStruct);
  return records_->StoredRecordCount(out);
}

Status Table::ReadStoredRecords(uint32_t recno, uint32_t count, std::string* out) {
  uint32_t stored = 0;
  Status rc = StoredRecordCount(&stored);
  if (!rc.ok()) return rc;
  // The last record's number is computed in 64 bits: record 4294967295 with count 2 would wrap to
  // 0 in 32 and pass.
  if (recno < 1 || count == 0 || uint64_t(recno) + count - 1 > stored) return Status(kErrRecNo);
  return records_->Read(recno, count, out);
}

// Leaves the current record alone. When a record is damaged, *out already holds the whole batch
// and damagedRecord_ the number of the first bad one.
Status Table::ReadRecords(uint32_t recno, uint32_t count, std::string* out) {
  if (!open()) return Status(kErrStruct);
  if (recno < 1 || count == 0 || uint64_t(recno) + count - 1 > header_.recordCount) return Status(kErrRecNo);
  Status rc = records_->Read(recno, count, out);
  if (!rc.ok()) return rc;
  // A damaged record read as live would be indexed, packed and kept for
  // good; a byte per record, while the batch is still in the cache.
  const char* p = out->data();
  for (uint32_t i = 0; i < count; ++i, p += header_.recordLength)
    if (!ValidDeletionFlag(*p)) return Damaged(recno + i);
  return Status::Ok();
}

Status Table::Damaged(uint32_t recno) {
  damagedRecord_ = recno;
  return Status(kErrRecordDamaged, path_ + ": record " + std::to_string(recno) + " damaged");
}


Status Table::Go(uint32_t recno) {
  if (!open()) return Status(kErrStruct);
  if (recno < 1 || recno > header_.recordCount) return Status(kErrRecNo);
  // Only the record made current is judged: a damaged one read ahead does
  // not stop a walk before it reaches it.
  const char* bytes = nullptr;
  Status rc = records_->Fetch(recno, recno_, &bytes);
  if (!rc.ok()) return rc;
  current_.assign(bytes, header_.recordLength);
  // Moved before the flag is judged, so a damaged record does become current and its bytes can be
  // looked at, though Delete refuses it. A failed Fetch leaves the previous record current.
  recno_ = recno;
  if (!ValidDeletionFlag(current_[0])) return Damaged(recno);
  return Status::Ok();
}

std::string Table::FieldText(int field) const {
  // The -1 of FieldIndex ends here too and gives an empty string. Otherwise the text is the
  // field's raw bytes, padding included.
  if (field < 0 || size_t(field) >= fields_.size()) return std::string();
  const Field& f = fields_[field];
  return current_.substr(f.offset, f.length);
}



// The record keeps its number and its field bytes. header_ does not change, so it is the unsynced
// mark, not headerDirty_, that makes Close flush.
Status Table::Delete() {
  if (!open() || recno_ == 0) return Status(kErrStruct);
  // Marked, a damaged record would go with the next pack.
  if (!ValidDeletionFlag(current_[0])) return Damaged(recno_);
  current_[0] = '*';
  Status rc = records_->Write(recno_, current_.data());
  if (!rc.ok()) return rc;
  // Synced by the next flush or close: losing the mark loses no record.
  records_->MarkUnsynced();
  return Status::Ok();
}

Status Table::Replace(const std::string& record) {
  if (!open() || recno_ == 0) return Status(kErrStruct);
  if (record.size() != header_.recordLength) return Status(kErrParam);
  Status rc = records_->Write(recno_, record.data());
  if (!rc.ok()) return rc;
  // Set after the write, so a failed one leaves the old record current.
  current_ = record;
  return records_->SyncIfDurable();
}

// After records went onto the file's end: the last one is current, and a
// durable table has its header and records on disk before the call returns.
Status Table::AppendDone(const std::string& last) {
  current_ = last;
  // The callers must have updated header_.recordCount before this.
  recno_ = header_.recordCount;
  headerDirty_ = true;
  if (!options_.durable) return Status::Ok();
  Status rc = WriteHeader();
  if (!rc.ok()) return rc;
  return records_->SyncIfDurable();
}

Status Table::Append(const std::string& record) {
  if (!open()) return Status(kErrStruct);
  if (record.size() != header_.recordLength) return Status(kErrParam);
  if (header_.recordCount == UINT32_MAX) return Status(kErrRecNo);
  Status rc = records_->AppendOne(record.data());
  // Taken over before rc is looked at, so header_ agrees with records_ after a failed append as
  // well.
  header_.recordCount = records_->recordCount();
  if (!rc.ok()) return rc;
  return AppendDone(record);
}

Status Table::AppendRecords(const std::string& records) {
  if (!open()) return Status(kErrStruct);
  const size_t len = header_.recordLength;
  // The zero test comes first because % by zero is undefined. With records of 100 bytes, 350 bytes
  // are refused.
  if (len == 0 || records.size() % len != 0) return Status(kErrParam);
  const uint64_t n = records.size() / len;
  // Nothing to add: the current record stays, and the substr below can count on one whole record.
  if (n == 0) return Status::Ok();
  if (uint64_t(header_.recordCount) + n > UINT32_MAX) return Status(kErrRecNo);
  Status rc = records_->Append(records);
  if (!rc.ok()) return rc;
  header_.recordCount = records_->recordCount();
  return AppendDone(records.substr(records.size() - len));
}

std::string Table::BlankRecord() const {
  std::string r(header_.recordLength, ' ');
  // Binary fields read blanks as numbers (0x20202020); empty is all zero.
  for (const Field& f : fields_)
    if (BinaryField(header_.version, f)) std::memset(r.data() + f.offset, 0, f.length);
  return r;
}

// Changes the caller's buffer, not the file; Append or Replace writes it. A bad field index or a
// record of the wrong size is passed over silently.
void Table::PutField(std::string* record, int field, const std::string& value) const {
  if (field < 0 || size_t(field) >= fields_.size() || record->size() != header_.recordLength) return;
  const Field& f = fields_[field];
  // Cut to the field's width, which keeps the copies below inside the field: "12345" in a width of
  // 3 becomes "123".
  std::string v = value.substr(0, f.length);
  char* p = record->data() + f.offset;
  if (BinaryField(header_.version, f)) {
    std::memset(p, 0, f.length);
    std::memcpy(p, v.data(), v.size());
  } else if (f.type == 'N' || f.type == 'F') {
    std::memset(p, ' ', f.length);
    // Numbers sit at the right: "42" in a width of 5 is three blanks, then 42.
    std::memcpy(p + (f.length - v.size()), v.data(), v.size());
  } else {
    std::memset(p, ' ', f.length);
    std::memcpy(p, v.data(), v.size());
  }
}

Status Table::WriteHeader() {
  uint8_t date[3];
  Status rc = records_->WriteHeader(header_.tableFlags, date);
  if (!rc.ok()) return rc;
  // The date comes back from records_, so header_ matches what was written. headerDirty_ is
  // cleared after success alone, so a failed write is tried again by the next Flush.
  header_.year = date[0];
  header_.month = date[1];
  header_.day = date[2];
  headerDirty_ = false;
  return Status::Ok();
}

Status Table::SetProductionFlag(bool on) {
  if (!open()) return Status(kErrStruct);
  uint8_t flags = on ? (header_.tableFlags | kFlagProductionIndex) : (header_.tableFlags & ~kFlagProductionIndex);
  // An unchanged flag costs no write.
  if (flags == header_.tableFlags) return Status::Ok();
  header_.tableFlags = flags;
  Status rc = WriteHeader();
  if (!rc.ok()) return rc;
  return records_->SyncIfDurable();
}

Status Table::Flush() {
  if (!open()) return Status(kErrStruct);
  // The header goes first, so that the sync below covers it.
  if (headerDirty_) {
    Status rc = WriteHeader();
    if (!rc.ok()) return rc;
  }
  return records_->SyncIfDurable();
}

Status Table::Close() {
  if (!open()) return Status::Ok();
  Status rc;
  if ((headerDirty_ || records_->unsyncedMarks()) && !options_.readOnly) rc = Flush();
  Status closed = records_->Close();
  // The file is closed even when the flush failed, and the first failure is the one reported.
  if (!closed.ok() && rc.ok()) rc = closed;
  return rc;
}

Status Table::ReplaceAfterPack() {
  Status rc = records_->Reopen();
  if (!rc.ok()) return rc;
  // A pending header change belonged to the replaced file; Load takes everything from the new one.
  headerDirty_ = false;
  return Load();
}

Status BuildTableHeader(uint8_t version, const std::vector<FieldSpec>& fields, const uint8_t* cryptoBlock,
                     std::vector<uint8_t>* out) {
  if (!KnownTableVersion(version) || fields.empty() || fields.size() > 2000) return Status(kErrParam);
  bool vfp = IsVisualFoxPro(version);
  // Three fields take 32 + 96 + 1 = 129 bytes, or 392 with the 263 extra ones of Visual FoxPro,
  // which stay zero. The crypto block comes last.
  size_t len = 32 + 32 * fields.size() + 1 + (vfp ? 263 : 0) + (cryptoBlock ? kCryptoBlockSize : 0);
  // The header stores its own length in 16 bits.
  if (len > 65535) return Status(kErrParam);
  std::vector<uint8_t> h(len, 0);
  h[0] = version;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // tm_year counts from 1900, so 2024 is stored as 124; tm_mon counts from 0, hence the 1 added
  // below.
  h[1] = uint8_t(tm.tm_year % 256);
  h[2] = uint8_t(tm.tm_mon + 1);
  h[3] = uint8_t(tm.tm_mday);
  // Starts at 1 for the deletion flag and serves as the running offset of the next field.
  uint32_t recordLength = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldSpec& f = fields[i];
    // Ten bytes at most, so a zero still ends the name in its 11-byte place.
    if (f.name.empty() || f.name.size() > 10 || !KnownType(f.type) || f.length == 0) return Status(kErrParam);
    if (FixedWidth(f.type) && f.length != FixedWidth(f.type)) return Status(kErrParam);
    uint8_t* d = h.data() + 32 + 32 * i;
    std::string name = platform::ToUpperAscii(f.name);
    std::memcpy(d, name.data(), name.size());
    d[11] = uint8_t(f.type);
    // Written before this field's length is added, so it is the field's own offset, the same one
    // ValidateHeader works out.
    if (vfp) PutU32(d + 12, recordLength);
    d[16] = f.length;
    d[17] = f.decimals;
    recordLength += f.length;
  }
  if (recordLength > kMaxRecordLength) return Status(kErrParam);
  h[32 + 32 * fields.size()] = 0x0D;
  PutU16(h.data() + 8, uint16_t(len));
  PutU16(h.data() + 10, uint16_t(recordLength));
  if (cryptoBlock) {
    h[15] = 1;
    std::memcpy(h.data() + len - kCryptoBlockSize, cryptoBlock, kCryptoBlockSize);
  }
  *out = std::move(h);
  return Status::Ok();
}

namespace {

// A new table's header, and the cipher of its records when it is encrypted.
Status NewTableHeader(uint8_t version, const std::vector<FieldSpec>& fields, const Options& options,
                      std::vector<uint8_t>* header, std::unique_ptr<FileCipher>* cipher) {
  // Filled and used with encryption alone; otherwise *cipher stays null and the header has no
  // block.
  uint8_t block[kCryptoBlockSize];
  if (options.encrypt) {
    int code = FileCipher::Create(options.key, block, cipher);
    if (code != kOk) return Status(code);
  }
  return BuildTableHeader(version, fields, options.encrypt ? block : nullptr, header);
}

}  // namespace

Status Table::WriteNew(platform::File* file, uint8_t version, const std::vector<FieldSpec>& fields,
                       const Options& options, const std::string& records) {
  std::unique_ptr<FileCipher> cipher;
  std::vector<uint8_t> header;
  Status rc = NewTableHeader(version, fields, options, &header, &cipher);
  if (!rc.ok()) return rc;
  // The record length is read back from the header just built, so records is cut by the length the
  // file will state.
  const size_t len = size_t(header[10]) | size_t(header[11]) << 8;
  if (records.size() % len != 0 || records.size() / len > UINT32_MAX) return Status(kErrParam);
  const uint32_t count = uint32_t(records.size() / len);
  // BuildTableHeader leaves the count at zero; it must be set before the header is written.
  PutU32(header.data() + 4, count);
  return WriteNewRecordFile(file, header, cipher.get(), records, len);
}

Status Table::Create(const std::string& path, uint8_t version, const std::vector<FieldSpec>& fields,
                  const Options& options, std::unique_ptr<Table>* out) {
  std::unique_ptr<FileCipher> cipher;
  std::vector<uint8_t> header;
  Status rc = NewTableHeader(version, fields, options, &header, &cipher);
  if (!rc.ok()) return rc;
  rc = RecordFile::Create(path, header, options);
  if (!rc.ok()) return rc;
  // The new file goes through the same checks as an existing one; the cipher made above is
  // dropped.
  return Open(path, options, out);
}

}  // namespace engine
