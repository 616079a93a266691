/*
 * Reads and writes a table's file: a header block, fixed-length records numbered from 1, and one
 * end-marker byte. Open gets the handle, Load reads the header, and once the caller has checked it
 * Attach sets the geometry and cipher that the record calls depend on. Single records are served
 * from a cache of decrypted bytes that Write keeps current. Appends raise the count in memory, and
 * the file's header learns it from WriteHeader. RecordCopy and WriteNewRecordFile fill new files
 * in the same layout and end with a sync.
 */
#include "engine/record_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/errors.h"

namespace engine {
namespace {

// Low byte first: the bytes 41 01 (hex) give 0x0141, which is 321.
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Today's date into header bytes 1-3, as the header stores it.
void StampToday(uint8_t* header) {
  // The date is taken in UTC, so near midnight it can differ from the local day.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // tm_year counts from 1900, so 2025 is stored as 125. One byte holds it, and the value wraps to
  // 0 in 2156.
  header[1] = uint8_t(tm.tm_year % 256);
  header[2] = uint8_t(tm.tm_mon + 1);
  header[3] = uint8_t(tm.tm_mday);
}

// An open that failed: held by another open, or `fallback`, with the Env's reason.
Status OpenFailure(const platform::Status& s, int fallback) {
  if (s.kind() == platform::Status::kSharingViolation) return Status::FromEnv(kErrLocked, s);
  if (s.kind() == platform::Status::kNotFound) return Status::FromEnv(kErrOpen, s);
  return Status::FromEnv(fallback, s);
}

constexpr size_t kReadAheadBytes = 64 * 1024;
constexpr char kEndMarker = 0x1A;

// Hashes the file block by block, carrying h from one block to the next. *out is set only when
// every read succeeded.
Status FingerprintOf(platform::File* f, Fingerprint* out) {
  Fingerprint fp;
  platform::Status s = f->Size(&fp.size);
  if (!s.ok()) return Status::FromEnv(kErrLength, s);
  // At most a megabyte at a time, and no more than the file holds.
  std::vector<uint8_t> buf(size_t(std::clamp<uint64_t>(fp.size, 1, 1 << 20)));
  uint64_t h = 0xcbf29ce484222325ull;
  // The lanes start from h at each read and are folded back into it afterwards, so the hash
  // depends on where reads end as well as on the bytes. The block size follows from the file's
  // size alone, which gives two files of equal length the same cuts.
  for (uint64_t at = 0; at < fp.size;) {
    size_t want = size_t(std::min<uint64_t>(buf.size(), fp.size - at));
    size_t got = 0;
    s = f->ReadAt(at, buf.data(), want, &got);
    if (!s.ok()) return Status::FromEnv(kErrRead, s);
    if (got == 0) break;  // shorter than it said: the hash and size still differ
    // FNV-style mixing is plenty to notice a change; four words a step in
    // lanes of their own, so the multiplications do not wait on each other.
    uint64_t lanes[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    size_t i = 0;
    // A full block of 1 MiB divides evenly by 32. Only an uneven read leaves a tail: 100 bytes
    // make three steps of 32, and the last 4 bytes are mixed in singly below.
    for (; i + 32 <= got; i += 32) {
      for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, buf.data() + i + 8 * k, 8);
        lanes[k] = (lanes[k] ^ w) * 0x100000001b3ull;
        // Multiplication carries a changed bit only upward; the shift brings high bits back down
        // so that they affect the low ones too.
        lanes[k] ^= lanes[k] >> 29;
      }
    }
    for (int k = 0; k < 4; ++k) h = (h ^ lanes[k]) * 0x100000001b3ull;
    for (; i < got; ++i) h = (h ^ buf[i]) * 0x100000001b3ull;
    at += got;
  }
  fp.hash = h;
  *out = fp;
  return Status::Ok();
}

}  // namespace

// The result of Close is lost here. A caller that must know whether closing worked calls Close
// itself first; the second call then does nothing.
RecordFile::~RecordFile() { Close(); }

// *out is set only on success. The file is open afterwards but has no header or geometry yet, so
// Load and Attach must come before any record is read or written.
Status RecordFile::Open(const std::string& path, const Options& options, std::unique_ptr<RecordFile>* out) {
  std::unique_ptr<RecordFile> f(new RecordFile());
  f->path_ = path;
  f->options_ = options;
  Status rc = f->OpenFile();
  if (!rc.ok()) return rc;
  *out = std::move(f);
  return Status::Ok();
}

Status RecordFile::OpenFile() {
  unsigned flags = options_.readOnly ? platform::kOpenRead : platform::kOpenReadWrite;
  if (options_.exclusive) flags |= platform::kOpenExclusive;
  platform::Status s = platform::DefaultEnv()->OpenFile(path_, flags, &file_);
  if (!s.ok()) return OpenFailure(s, kErrOpen);
  return Status::Ok();
}

// Header, geometry, cipher and cache still describe the old file when this returns. Load drops the
// cache and replaces the header, and Attach replaces the rest.
Status RecordFile::Reopen() {
  if (file_) file_->Close();  // the old file is gone from the directory; give up its lock first
  file_.reset();
  return OpenFile();
}

// Reads twice: the first 32 bytes tell how long the header is, then the whole block is read at
// that length.
Status RecordFile::Load() {
  uint64_t size = 0;
  platform::Status s = file_->Size(&size);
  if (!s.ok()) return Status::FromEnv(kErrLength, s);
  uint8_t first[32];
  size_t got = 0;
  s = file_->ReadAt(0, first, sizeof first, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  if (got < 32) return Status(kErrHeader, path_ + ": shorter than a table header");
  const uint16_t headerLength = GetU16(first + 8);
  // A header must reach past its 32 fixed bytes and fit inside the file, which also bounds the
  // second read.
  if (headerLength < 33 || headerLength > size) return Status(kErrHeader, path_);
  header_.assign(headerLength, 0);
  s = file_->ReadAt(0, header_.data(), headerLength, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  if (got < headerLength) return Status(kErrHeader, path_);
  if (options_.readOnly && options_.countFromLength) {
    const uint16_t recordLength = GetU16(header_.data() + 10);
    // A record length of zero would divide by zero. The stored count is then left alone, and the
    // caller's check of the header sees the bytes as they are.
    if (recordLength != 0 && size >= headerLength) {
      // With a header of 97 bytes, records of 20 and a file of 518, (518 - 97) / 20 gives 21; the
      // end marker falls into the remainder. Only the copy in memory is changed, and a count too
      // large for four bytes leaves the stored one standing.
      const uint64_t n = (size - headerLength) / recordLength;
      if (n <= UINT32_MAX) PutU32(header_.data() + 4, uint32_t(n));
    }
  }
  // The geometry and cipher stay those of the header attached last until
  // the new one is checked; no record of the file before is served again.
  sizeAtOpen_ = size;
  cacheCount_ = 0;
  return Status::Ok();
}

Status RecordFile::Attach(const RecordGeometry& geometry) {
  geometry_ = geometry;
  cipher_.reset();
  cacheCount_ = 0;
  if (geometry.encrypted) {
    // The block is found by counting back from the header's end, so the geometry must belong to
    // the header Load just read, and that header must be at least kCryptoBlockSize long.
    const uint8_t* block = header_.data() + geometry.headerLength - kCryptoBlockSize;
    int code = FileCipher::Open(options_.key, block, &cipher_);
    if (code != kOk) return Status(code, path_);
  }
  return Status::Ok();
}

Status RecordFile::Create(const std::string& path, const std::vector<uint8_t>& header, const Options& options) {
  std::vector<uint8_t> bytes = header;
  // An empty table has its end marker directly after the header, where the first record will later
  // be written over it.
  bytes.push_back(kEndMarker);
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(
      path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &f);
  if (!s.ok()) return OpenFailure(s, kErrCreate);
  s = f->WriteAt(0, bytes.data(), bytes.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  if (options.durable) {
    s = f->Sync();
    if (!s.ok()) return Status::FromEnv(kErrSync, s);
  }
  f->Close();
  return Status::Ok();
}

Status RecordFile::StoredRecordCount(uint32_t* out) const {
  if (!file_) return Status(kErrStruct);
  uint64_t size = 0;
  platform::Status s = file_->Size(&size);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  // A file shorter than its header counts as zero records; the unsigned subtraction would
  // otherwise wrap to a huge number. The division needs the record length that Attach set.
  const uint64_t n = size < geometry_.headerLength ? 0 : (size - geometry_.headerLength) / geometry_.recordLength;
  *out = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
  return Status::Ok();
}

Status RecordFile::Read(uint32_t recno, uint32_t count, std::string* out) {
  const size_t recordLength = geometry_.recordLength;
  const size_t len = size_t(count) * recordLength;
  out->resize(len);
  size_t got = 0;
  platform::Status s = file_->ReadAt(OffsetOf(recno), out->data(), len, &got);
  if (!s.ok()) return Status::FromEnv(kErrRead, s);
  // The message names the first record that is not whole. Reading five records of 20 bytes from
  // record 10 and getting 45 bytes gives 10 + 45 / 20, record 12.
  if (got < len)
    return Status(kErrRead, path_ + ": the file ends inside record " + std::to_string(recno + got / recordLength));
  if (cipher_) {
    uint8_t* p = reinterpret_cast<uint8_t*>(out->data());
    // Each record is decrypted under its own number, the same one Write and Append encrypted it
    // with.
    for (uint32_t i = 0; i < count; ++i)
      if (cipher_->Decrypt(CipherDomain::kRecord, recno + i, p + size_t(i) * recordLength, recordLength) != kOk)
        return Status(kErrCrypto, path_);
  }
  return Status::Ok();
}

Status RecordFile::Fetch(uint32_t recno, uint32_t previous, const char** out) {
  const uint32_t count = geometry_.recordCount;
  const uint16_t recordLength = geometry_.recordLength;
  if (!(cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)) {
    // Read ahead only on a walk in record order: a walk in key order would
    // otherwise read a whole block for every record it visits. A walk out of
    // order over a small table reads the table once instead of a record a call.
    bool sequential = previous == 0 || recno == previous + 1 || (cacheCount_ && recno == cacheFirst_ + cacheCount_);
    uint64_t tableBytes = uint64_t(count) * recordLength;
    uint32_t first = recno;
    uint32_t n = 1;
    if (sequential) {
      // Records of 200 bytes are read 327 at a time (65536 / 200).
      n = uint32_t(std::max<size_t>(1, kReadAheadBytes / recordLength));
    } else if (tableBytes <= options_.wholeTableReadLimit) {
      first = 1;
      n = count;
    }
    // Stops at the last record: from record 990 of 1000, at most 11 are read. This relies on recno
    // being within 1..count, since a larger one would wrap the subtraction.
    n = std::min<uint32_t>(n, count - first + 1);
    // Read overwrites cache_ even when it fails, so the old range is given up first and the new
    // one is set only after success. Otherwise a later call could be served half-read bytes.
    cacheCount_ = 0;
    Status rc = Read(first, n, &cache_);
    if (!rc.ok()) return rc;
    cacheFirst_ = first;
    cacheCount_ = n;
  }
  *out = cache_.data() + size_t(recno - cacheFirst_) * recordLength;
  return Status::Ok();
}

Status RecordFile::Write(uint32_t recno, const char* data) {
  if (options_.readOnly) return Status(kErrReadOnly);
  const size_t recordLength = geometry_.recordLength;
  // Encryption works in place, so it is done on a copy. The caller's bytes stay plain, and so do
  // those put into the cache below.
  std::string buf(data, recordLength);
  if (cipher_ &&
      cipher_->Encrypt(CipherDomain::kRecord, recno, reinterpret_cast<uint8_t*>(buf.data()), buf.size()) != kOk)
    return Status(kErrCrypto, path_);
  platform::Status s = file_->WriteAt(OffsetOf(recno), buf.data(), buf.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  // The cache is changed only after the file was, so a failed write leaves it with the bytes read
  // earlier.
  if (cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)
    std::memcpy(cache_.data() + size_t(recno - cacheFirst_) * recordLength, data, recordLength);
  return Status::Ok();
}

Status RecordFile::AppendOne(const char* data) {
  const uint32_t recno = geometry_.recordCount + 1;
  Status rc = Write(recno, data);
  if (!rc.ok()) return rc;
  geometry_.recordCount = recno;
  // The new record went over the old end marker, so the marker is written again behind it. With a
  // header of 97 and records of 20, record 22 starts at 517 and the marker moves to 537.
  const uint64_t end = OffsetOf(recno) + geometry_.recordLength;
  platform::Status s = file_->WriteAt(end, &kEndMarker, 1);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  return Status::Ok();
}

Status RecordFile::Append(const std::string& records) {
  if (options_.readOnly) return Status(kErrReadOnly);
  const size_t len = geometry_.recordLength;
  const uint64_t n = records.size() / len;
  const uint32_t first = geometry_.recordCount + 1;
  std::string buf = records;
  buf.push_back(kEndMarker);
  // Only the records are encrypted; the marker at the end of buf stays plain. The cache needs no
  // change, as it holds no record beyond the old count.
  for (uint64_t i = 0; cipher_ && i < n; ++i)
    if (cipher_->Encrypt(CipherDomain::kRecord, first + uint32_t(i), reinterpret_cast<uint8_t*>(buf.data() + i * len),
                         len) != kOk)
      return Status(kErrCrypto, path_);
  platform::Status s = file_->WriteAt(OffsetOf(first), buf.data(), buf.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  // An empty `records` leaves the count as it was and just rewrites the end marker in its place.
  geometry_.recordCount = first + uint32_t(n) - 1;
  return Status::Ok();
}

Status RecordFile::WriteHeader(uint8_t tableFlags, uint8_t date[3]) {
  if (options_.readOnly) return Status(kErrReadOnly);
  uint8_t h[32];
  // Changes are made on a copy, and header_ takes them over once they are in the file, so a failed
  // write leaves header_ unchanged.
  std::memcpy(h, header_.data(), 32);
  StampToday(h);
  PutU32(h + 4, geometry_.recordCount);
  h[28] = tableFlags;
  platform::Status s = file_->WriteAt(0, h, 32);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  std::memcpy(header_.data(), h, 32);
  std::memcpy(date, h + 1, 3);
  return Status::Ok();
}

Status RecordFile::SyncIfDurable() {
  if (!options_.durable) return Status::Ok();
  platform::Status s = file_->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  // Cleared only after a successful sync: if the sync fails, the marks still count as unsynced and
  // the next flush can try again.
  marksUnsynced_ = false;
  return Status::Ok();
}

// Closing twice does no harm. The handle is given up even when closing fails, and nothing is
// synced here, so a durable change needs SyncIfDurable beforehand.
Status RecordFile::Close() {
  if (!file_) return Status::Ok();
  platform::Status s = file_->Close();
  file_.reset();
  if (!s.ok()) return Status::FromEnv(kErrClose, s);
  return Status::Ok();
}

Status RecordFile::TakeFingerprint(Fingerprint* out) const {
  if (!file_) return Status(kErrStruct);
  return FingerprintOf(file_.get(), out);
}

Status TakeFingerprint(const std::string& path, bool exclusive, Fingerprint* out) {
  std::unique_ptr<platform::File> f;
  const unsigned flags = platform::kOpenRead | (exclusive ? platform::kOpenExclusive : 0u);
  platform::Status s = platform::DefaultEnv()->OpenFile(path, flags, &f);
  if (!s.ok()) return Status::FromEnv(kErrOpen, s);
  Status rc = FingerprintOf(f.get(), out);
  f->Close();
  return rc;
}

// ---- a pack's new table

// The disk starts on the copy every this many bytes while it grows, so the
// sync at the end waits for little more than the last blocks.
constexpr uint64_t kWriteBehindBytes = 8u << 20;

// The cipher is borrowed from `source`, which must stay alive and attached as it is until the copy
// is finished. Writing starts behind the header's place, which Finish fills.
RecordCopy::RecordCopy(const RecordFile& source, platform::File* out)
    : out_(out),
      cipher_(source.cipher_.get()),
      header_(source.header()),
      recordLength_(source.geometry_.recordLength),
      at_(source.header().size()) {}

Status RecordCopy::Append(const char* bytes, uint32_t count) {
  size_t off = buf_.size();
  buf_.append(bytes, size_t(count) * recordLength_);
  // Records are encrypted under their new numbers: old record 5 with two dropped before it becomes
  // record 3 and is encrypted as 3. That is why the caller hands them over decrypted.
  for (uint32_t i = 0; i < count; ++i, ++next_, off += recordLength_)
    if (cipher_ &&
        cipher_->Encrypt(CipherDomain::kRecord, next_, reinterpret_cast<uint8_t*>(buf_.data() + off), recordLength_) !=
            kOk)
      return Status(kErrCrypto, out_->path());
  return Status::Ok();
}

Status RecordCopy::WriteBatch() {
  if (!buf_.empty()) {
    platform::Status s = out_->WriteAt(at_, buf_.data(), buf_.size());
    if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  }
  // True when the batch crosses a multiple of 8 MiB: going from 7 to 9 MiB changes the quotient
  // from 0 to 1. It must be worked out before at_ moves. The call only starts the disk early; the
  // sync in Finish is what the copy relies on.
  if ((at_ + buf_.size()) / kWriteBehindBytes != at_ / kWriteBehindBytes) out_->WriteBehind();
  at_ += buf_.size();
  buf_.clear();
  return Status::Ok();
}

// The header goes in after all the records, because only now is the count known. The sync comes
// last so that it covers records, marker and header alike.
Status RecordCopy::Finish(uint32_t* kept) {
  Status rc = WriteBatch();
  if (!rc.ok()) return rc;
  platform::Status s = out_->WriteAt(at_, &kEndMarker, 1);
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  *kept = next_ - 1;
  StampToday(header_.data());
  PutU32(header_.data() + 4, *kept);
  s = out_->WriteAt(0, header_.data(), header_.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  s = out_->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  return Status::Ok();
}

// ---- a new table written whole

Status WriteNewRecordFile(platform::File* file, const std::vector<uint8_t>& header, const FileCipher* cipher,
                          const std::string& records, size_t recordLength) {
  // recordLength must not be zero, and `records` must be a multiple of it; the end marker is
  // placed right after the last byte given.
  const size_t count = records.size() / recordLength;
  std::string bytes(header.begin(), header.end());
  const size_t first = bytes.size();
  bytes += records;
  bytes.push_back(kEndMarker);
  for (size_t i = 0; cipher && i < count; ++i)
    if (cipher->Encrypt(CipherDomain::kRecord, i + 1, reinterpret_cast<uint8_t*>(bytes.data() + first + i * recordLength),
                        recordLength) != kOk)
      return Status(kErrCrypto, file->path());
  platform::Status s = file->WriteAt(0, bytes.data(), bytes.size());
  if (!s.ok()) return Status::FromEnv(kErrWrite, s);
  s = file->Sync();
  if (!s.ok()) return Status::FromEnv(kErrSync, s);
  return Status::Ok();
}

}  // namespace engine
