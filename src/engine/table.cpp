#include "engine/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/errors.h"
#include "engine/index_name.h"
#include "engine/pack.h"
#include "platform/os/path.h"

namespace engine {
namespace {


uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsVisualFoxPro(uint8_t v) { return v == 0x30 || v == 0x31 || v == 0x32; }

bool KnownType(char t) { return std::strchr("CNFDLMGPIBYTVQW0", t) != nullptr && t != 0; }

// Binary types have a fixed width; anything else would read past the field.
int FixedWidth(char t) {
  switch (t) {
    case 'I': return 4;
    case 'B': case 'Y': case 'T': return 8;
    default: return 0;
  }
}

// Fields stored as binary: the fixed-width types, Visual FoxPro's 4-byte
// memo pointers and its null flags.
bool BinaryField(uint8_t version, const Field& f) {
  if (FixedWidth(f.type) || f.type == '0') return true;
  return IsVisualFoxPro(version) && f.length == 4 && std::strchr("MGP", f.type) != nullptr;
}

// An open that failed: held by another open, or `fallback`, with the Env's reason.
Status OpenFailure(const platform::Status& s, int fallback) {
  if (s.kind() == platform::Status::kSharingViolation) return Status::FromEnv(kErrLocked, s);
  if (s.kind() == platform::Status::kNotFound) return Status::FromEnv(kErrOpen, s);
  return Status::FromEnv(fallback, s);
}

constexpr size_t kReadAheadBytes = 64 * 1024;

}  // namespace

bool KnownTableVersion(uint8_t v) {
  switch (v) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x30: case 0x31: case 0x32:
    case 0x43: case 0x63: case 0x83: case 0x8B: case 0x8E: case 0xCB: case 0xF5: case 0xFB:
      return true;
    default:
      return false;
  }
}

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
  if (hd.headerLength < 33 || hd.headerLength > fileSize) return Status(kErrHeader);
  if (hd.recordLength == 0) return Status(kErrRecordLength);
  if (uint64_t(hd.headerLength) + uint64_t(hd.recordCount) * hd.recordLength > fileSize) return Status(kErrHeader);
  if (n < hd.headerLength) return Status(kErrHeader);

  std::vector<Field> fs;
  size_t pos = 32;
  uint32_t offset = 1;
  bool vfp = IsVisualFoxPro(hd.version);
  while (pos < hd.headerLength && b[pos] != 0x0D) {
    if (pos + 32 > hd.headerLength) return Status(kErrFieldDesc);
    const uint8_t* d = b + pos;
    Field f;
    size_t len = 0;
    while (len < 11 && d[len] != 0) ++len;
    f.name = platform::ToUpperAscii(std::string(reinterpret_cast<const char*>(d), len));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.type = char(d[11]);
    if (f.type >= 'a' && f.type <= 'z') f.type = char(f.type - 32);
    f.length = d[16];
    f.decimals = d[17];
    f.flags = vfp ? d[18] : 0;
    if (f.name.empty() || !KnownType(f.type) || f.length == 0) return Status(kErrFieldDesc);
    if (FixedWidth(f.type) && f.length != FixedWidth(f.type)) return Status(kErrFieldDesc);
    if ((f.type == 'N' || f.type == 'F') && f.decimals >= f.length && f.length > 1) return Status(kErrFieldDesc);
    f.offset = offset;
    offset += f.length;
    if (offset > hd.recordLength) return Status(kErrFieldDesc);
    fs.push_back(std::move(f));
    pos += 32;
  }
  if (fs.empty()) return Status(kErrFieldDesc);
  // The descriptors end with 0x0D; without it the field count is a guess.
  if (pos >= hd.headerLength) return Status(kErrFieldDesc);
  if (hd.encryptedFlag && size_t(hd.headerLength) < pos + 1 + kCryptoBlockSize) return Status(kErrHeader);
  *h = hd;
  *fields = std::move(fs);
  return Status::Ok();
}

Table::~Table() { Close(); }

Status Table::Open(const std::string& path, const Options& options, std::unique_ptr<Table>* out) {
  platform::Env* env = platform::DefaultEnv();
  std::string resolved = env->ResolvePath(path);
  std::unique_ptr<Table> t(new Table());
  t->path_ = resolved;
  t->options_ = options;
  unsigned flags = options.readOnly ? platform::kOpenRead : platform::kOpenReadWrite;
  if (options.exclusive) flags |= platform::kOpenExclusive;
  platform::Status s = env->OpenFile(resolved, flags, &t->file_);
  if (!s.ok()) return OpenFailure(s, kErrOpen);
  // After the open, so an exclusive open holds the table first: the files of
  // another run's pack are never taken for leftovers. The recovery never
  // replaces the table itself, only its index.
  Status rc;
  if (!options.readOnly) rc = RecoverInterruptedPack(resolved, options);
  if (!rc.ok()) return rc;
  rc = t->Load();
  if (!rc.ok()) return rc;
  *out = std::move(t);
  return Status::Ok();
}

Status Table::Load() {
  uint64_t size = 0;
  platform::Status s = file_->Size(&size);
  if (!s.ok()) return Status::FromEnv(kErrLength, s);
  uint8_t first[32];
  size_t got = 0;
  s = file_->ReadAt(0, first, sizeof first, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  if (got < 32) return Status(kErrHeader, path_ + ": shorter than a table header");
  uint16_t headerLength = GetU16(first + 8);
  if (headerLength < 33 || headerLength > size) return Status(kErrHeader, path_);
  rawHeader_.assign(headerLength, 0);
  s = file_->ReadAt(0, rawHeader_.data(), headerLength, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  if (got < headerLength) return Status(kErrHeader, path_);
  if (options_.readOnly && options_.countFromLength) CountFromLength(size);
  Status rc = ValidateHeader(rawHeader_.data(), rawHeader_.size(), size, &header_, &fields_);
  if (!rc.ok()) return Status(rc.code(), path_);
  cipher_.reset();
  if (header_.encryptedFlag) {
    const uint8_t* block = rawHeader_.data() + header_.headerLength - kCryptoBlockSize;
    int code = FileCipher::Open(options_.key, block, &cipher_);
    if (code != kOk) return Status(code, path_);
  }
  recno_ = 0;
  current_.assign(header_.recordLength, ' ');
  cacheCount_ = 0;
  return Status::Ok();
}

void Table::CountFromLength(uint64_t fileSize) {
  const uint16_t headerLength = GetU16(rawHeader_.data() + 8);
  const uint16_t recordLength = GetU16(rawHeader_.data() + 10);
  if (recordLength == 0 || fileSize < headerLength) return;
  const uint64_t n = (fileSize - headerLength) / recordLength;
  if (n <= UINT32_MAX) PutU32(rawHeader_.data() + 4, uint32_t(n));
}

int Table::FieldIndex(const std::string& name) const {
  std::string up = platform::ToUpperAscii(name);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].name == up) return int(i);
  return -1;
}

std::string Table::ProductionIndexPath() const { return ProductionIndexPathOf(path_); }

Status Table::StoredRecordCount(uint32_t* out) const {
  if (!file_) return Status(kErrStruct);
  uint64_t size = 0;
  platform::Status s = file_->Size(&size);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  const uint64_t n = size < header_.headerLength ? 0 : (size - header_.headerLength) / header_.recordLength;
  *out = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
  return Status::Ok();
}

Status Table::ReadStoredRecords(uint32_t recno, uint32_t count, std::string* out) {
  uint32_t stored = 0;
  Status rc = StoredRecordCount(&stored);
  if (!rc.ok()) return rc;
  if (recno < 1 || count == 0 || uint64_t(recno) + count - 1 > stored) return Status(kErrRecNo);
  return ReadRecordsAt(recno, count, out);
}

Status Table::ReadRecords(uint32_t recno, uint32_t count, std::string* out) {
  if (!file_) return Status(kErrStruct);
  if (recno < 1 || count == 0 || uint64_t(recno) + count - 1 > header_.recordCount) return Status(kErrRecNo);
  Status rc = ReadRecordsAt(recno, count, out);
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

Status Table::ReadRecordsAt(uint32_t recno, uint32_t count, std::string* out) {
  size_t len = size_t(count) * header_.recordLength;
  out->resize(len);
  size_t got = 0;
  uint64_t at = header_.headerLength + uint64_t(recno - 1) * header_.recordLength;
  platform::Status s = file_->ReadAt(at, out->data(), len, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  if (got < len) return Status(kErrRead, path_ + ": the file ends inside record " + std::to_string(recno + got / header_.recordLength));
  if (cipher_) {
    uint8_t* p = reinterpret_cast<uint8_t*>(out->data());
    for (uint32_t i = 0; i < count; ++i)
      if (cipher_->Decrypt(CipherDomain::kRecord, recno + i, p + size_t(i) * header_.recordLength,
                           header_.recordLength) != kOk)
        return Status(kErrCrypto, path_);
  }
  return Status::Ok();
}

Status Table::Go(uint32_t recno) {
  if (!file_) return Status(kErrStruct);
  if (recno < 1 || recno > header_.recordCount) return Status(kErrRecNo);
  if (!(cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)) {
    // Read ahead only on a walk in record order: a walk in key order would
    // otherwise read a whole block for every record it visits. A walk out of
    // order over a small table reads the table once instead of a record a call.
    bool sequential = recno_ == 0 || recno == recno_ + 1 || (cacheCount_ && recno == cacheFirst_ + cacheCount_);
    uint64_t tableBytes = uint64_t(header_.recordCount) * header_.recordLength;
    uint32_t first = recno;
    uint32_t n = 1;
    if (sequential) {
      n = uint32_t(std::max<size_t>(1, kReadAheadBytes / header_.recordLength));
    } else if (tableBytes <= options_.wholeTableReadLimit) {
      first = 1;
      n = header_.recordCount;
    }
    n = std::min<uint32_t>(n, header_.recordCount - first + 1);
    cacheCount_ = 0;
    // Only the record made current is judged: a damaged one read ahead
    // does not stop a walk before it reaches it.
    Status rc = ReadRecordsAt(first, n, &cache_);
    if (!rc.ok()) return rc;
    cacheFirst_ = first;
    cacheCount_ = n;
  }
  current_.assign(cache_.data() + size_t(recno - cacheFirst_) * header_.recordLength, header_.recordLength);
  recno_ = recno;
  if (!ValidDeletionFlag(current_[0])) return Damaged(recno);
  return Status::Ok();
}

std::string Table::FieldText(int field) const {
  if (field < 0 || size_t(field) >= fields_.size()) return std::string();
  const Field& f = fields_[field];
  return current_.substr(f.offset, f.length);
}

Status Table::WriteRecord(uint32_t recno, const char* data) {
  if (options_.readOnly) return Status(kErrReadOnly);
  std::string buf(data, header_.recordLength);
  if (cipher_ && cipher_->Encrypt(CipherDomain::kRecord, recno, reinterpret_cast<uint8_t*>(buf.data()),
                                  buf.size()) != kOk)
    return Status(kErrCrypto, path_);
  uint64_t at = header_.headerLength + uint64_t(recno - 1) * header_.recordLength;
  platform::Status s = file_->WriteAt(at, buf.data(), buf.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  if (cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)
    std::memcpy(cache_.data() + size_t(recno - cacheFirst_) * header_.recordLength, data, header_.recordLength);
  return Status::Ok();
}

Status Table::SyncIfDurable() {
  if (!options_.durable) return Status::Ok();
  platform::Status s = file_->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  marksUnsynced_ = false;
  return Status::Ok();
}

Status Table::Delete() {
  if (!file_ || recno_ == 0) return Status(kErrStruct);
  // Marked, a damaged record would go with the next pack.
  if (!ValidDeletionFlag(current_[0])) return Damaged(recno_);
  current_[0] = '*';
  Status rc = WriteRecord(recno_, current_.data());
  if (!rc.ok()) return rc;
  // Synced by the next flush or close: losing the mark loses no record.
  marksUnsynced_ = true;
  return Status::Ok();
}

Status Table::Replace(const std::string& record) {
  if (!file_ || recno_ == 0) return Status(kErrStruct);
  if (record.size() != header_.recordLength) return Status(kErrParam);
  Status rc = WriteRecord(recno_, record.data());
  if (!rc.ok()) return rc;
  current_ = record;
  return SyncIfDurable();
}

Status Table::Append(const std::string& record) {
  if (!file_) return Status(kErrStruct);
  if (record.size() != header_.recordLength) return Status(kErrParam);
  if (header_.recordCount == UINT32_MAX) return Status(kErrRecNo);
  uint32_t recno = header_.recordCount + 1;
  header_.recordCount = recno;
  Status rc = WriteRecord(recno, record.data());
  if (!rc.ok()) {
    header_.recordCount = recno - 1;
    return rc;
  }
  const char eof = 0x1A;
  uint64_t end = header_.headerLength + uint64_t(recno) * header_.recordLength;
  platform::Status s = file_->WriteAt(end, &eof, 1);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  current_ = record;
  recno_ = recno;
  headerDirty_ = true;
  if (options_.durable) {
    rc = WriteHeader();
    if (!rc.ok()) return rc;
    return SyncIfDurable();
  }
  return Status::Ok();
}

Status Table::AppendRecords(const std::string& records) {
  if (!file_) return Status(kErrStruct);
  const size_t len = header_.recordLength;
  if (len == 0 || records.size() % len != 0) return Status(kErrParam);
  const uint64_t n = records.size() / len;
  if (n == 0) return Status::Ok();
  if (uint64_t(header_.recordCount) + n > UINT32_MAX) return Status(kErrRecNo);
  if (options_.readOnly) return Status(kErrReadOnly);
  const uint32_t first = header_.recordCount + 1;
  std::string buf = records;
  buf.push_back(0x1A);
  for (uint64_t i = 0; cipher_ && i < n; ++i)
    if (cipher_->Encrypt(CipherDomain::kRecord, first + uint32_t(i), reinterpret_cast<uint8_t*>(buf.data() + i * len),
                         len) != kOk)
      return Status(kErrCrypto, path_);
  platform::Status s = file_->WriteAt(header_.headerLength + uint64_t(first - 1) * len, buf.data(), buf.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  header_.recordCount = first + uint32_t(n) - 1;
  current_ = records.substr(records.size() - len);
  recno_ = header_.recordCount;
  headerDirty_ = true;
  if (options_.durable) {
    Status rc = WriteHeader();
    if (!rc.ok()) return rc;
    return SyncIfDurable();
  }
  return Status::Ok();
}

std::string Table::BlankRecord() const {
  std::string r(header_.recordLength, ' ');
  // Binary fields read blanks as numbers (0x20202020); empty is all zero.
  for (const Field& f : fields_)
    if (BinaryField(header_.version, f)) std::memset(r.data() + f.offset, 0, f.length);
  return r;
}

void Table::PutField(std::string* record, int field, const std::string& value) const {
  if (field < 0 || size_t(field) >= fields_.size() || record->size() != header_.recordLength) return;
  const Field& f = fields_[field];
  std::string v = value.substr(0, f.length);
  char* p = record->data() + f.offset;
  if (BinaryField(header_.version, f)) {
    std::memset(p, 0, f.length);
    std::memcpy(p, v.data(), v.size());
  } else if (f.type == 'N' || f.type == 'F') {
    std::memset(p, ' ', f.length);
    std::memcpy(p + (f.length - v.size()), v.data(), v.size());
  } else {
    std::memset(p, ' ', f.length);
    std::memcpy(p, v.data(), v.size());
  }
}

Status Table::WriteHeader() {
  if (options_.readOnly) return Status(kErrReadOnly);
  uint8_t h[32];
  std::memcpy(h, rawHeader_.data(), 32);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  h[1] = uint8_t(tm.tm_year % 256);
  h[2] = uint8_t(tm.tm_mon + 1);
  h[3] = uint8_t(tm.tm_mday);
  PutU32(h + 4, header_.recordCount);
  h[28] = header_.tableFlags;
  platform::Status s = file_->WriteAt(0, h, 32);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  std::memcpy(rawHeader_.data(), h, 32);
  header_.year = h[1];
  header_.month = h[2];
  header_.day = h[3];
  headerDirty_ = false;
  return Status::Ok();
}

Status Table::SetProductionFlag(bool on) {
  if (!file_) return Status(kErrStruct);
  uint8_t flags = on ? (header_.tableFlags | kFlagProductionIndex) : (header_.tableFlags & ~kFlagProductionIndex);
  if (flags == header_.tableFlags) return Status::Ok();
  header_.tableFlags = flags;
  Status rc = WriteHeader();
  if (!rc.ok()) return rc;
  return SyncIfDurable();
}

Status Table::Flush() {
  if (!file_) return Status(kErrStruct);
  if (headerDirty_) {
    Status rc = WriteHeader();
    if (!rc.ok()) return rc;
  }
  return SyncIfDurable();
}

Status Table::Close() {
  if (!file_) return Status::Ok();
  Status rc;
  if ((headerDirty_ || (marksUnsynced_ && options_.durable)) && !options_.readOnly) rc = Flush();
  platform::Status s = file_->Close();
  if (!s.ok() && rc.ok()) rc = Status::FromEnv(kErrClose, s);
  file_.reset();
  return rc;
}

Status Table::ReplaceAfterPack() {
  std::unique_ptr<platform::File> f;
  unsigned flags = options_.readOnly ? platform::kOpenRead : platform::kOpenReadWrite;
  if (options_.exclusive) flags |= platform::kOpenExclusive;
  if (file_) file_->Close();  // the old file is gone from the directory; give up its lock first
  file_.reset();
  platform::Status s = platform::DefaultEnv()->OpenFile(path_, flags, &f);
  if (!s.ok()) return OpenFailure(s, kErrOpen);
  file_ = std::move(f);
  headerDirty_ = false;
  return Load();
}

Status BuildTableHeader(uint8_t version, const std::vector<FieldSpec>& fields, const uint8_t* cryptoBlock,
                     std::vector<uint8_t>* out) {
  if (!KnownTableVersion(version) || fields.empty() || fields.size() > 2000) return Status(kErrParam);
  bool vfp = IsVisualFoxPro(version);
  size_t len = 32 + 32 * fields.size() + 1 + (vfp ? 263 : 0) + (cryptoBlock ? kCryptoBlockSize : 0);
  if (len > 65535) return Status(kErrParam);
  std::vector<uint8_t> h(len, 0);
  h[0] = version;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  h[1] = uint8_t(tm.tm_year % 256);
  h[2] = uint8_t(tm.tm_mon + 1);
  h[3] = uint8_t(tm.tm_mday);
  uint32_t recordLength = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldSpec& f = fields[i];
    if (f.name.empty() || f.name.size() > 10 || !KnownType(f.type) || f.length == 0) return Status(kErrParam);
    if (FixedWidth(f.type) && f.length != FixedWidth(f.type)) return Status(kErrParam);
    uint8_t* d = h.data() + 32 + 32 * i;
    std::string name = platform::ToUpperAscii(f.name);
    std::memcpy(d, name.data(), name.size());
    d[11] = uint8_t(f.type);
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
  const size_t len = size_t(header[10]) | size_t(header[11]) << 8;
  if (records.size() % len != 0 || records.size() / len > UINT32_MAX) return Status(kErrParam);
  const uint32_t count = uint32_t(records.size() / len);
  PutU32(header.data() + 4, count);
  std::string bytes(header.begin(), header.end());
  const size_t first = bytes.size();
  bytes += records;
  bytes.push_back(0x1A);
  for (uint32_t i = 0; cipher && i < count; ++i)
    if (cipher->Encrypt(CipherDomain::kRecord, i + 1, reinterpret_cast<uint8_t*>(bytes.data() + first + size_t(i) * len),
                        len) != kOk)
      return Status(kErrCrypto, file->path());
  platform::Status s = file->WriteAt(0, bytes.data(), bytes.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  s = file->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  return Status::Ok();
}

Status Table::Create(const std::string& path, uint8_t version, const std::vector<FieldSpec>& fields,
                  const Options& options, std::unique_ptr<Table>* out) {
  std::unique_ptr<FileCipher> cipher;
  std::vector<uint8_t> header;
  Status rc = NewTableHeader(version, fields, options, &header, &cipher);
  if (!rc.ok()) return rc;
  header.push_back(0x1A);
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(
      path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &f);
  if (!s.ok()) return OpenFailure(s, kErrCreate);
  s = f->WriteAt(0, header.data(), header.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  if (options.durable) {
    s = f->Sync();
    if (!s.ok()) return Status::FromEnv(kErrSync, s);
  }
  f->Close();
  return Open(path, options, out);
}

}  // namespace engine
