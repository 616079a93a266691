#include "engine/sorter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/crypto.h"
#include "engine/errors.h"

namespace engine {
namespace {

constexpr size_t kChunk = 64 * 1024;  // run files are written and read in chunks of this size

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Eight bytes as a number that orders as the bytes do.
uint64_t LoadOrdered(const uint8_t* p) {
  uint64_t v = Load64(p);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// In-place MSD radix sort of fixed-width entries (American flag sort):
// entries move only within their buffer, so sorting needs no memory beyond
// the keys themselves, and the sorted buffer is then read sequentially.
// Entries are a few dozen bytes, too short for a library memcpy or memcmp
// call to pay, so they are moved and compared eight bytes at a time inline
// (the last word overlapping the one before it).
class EntrySort {
 public:
  explicit EntrySort(size_t stride) : stride_(stride), tmp_(stride) {}

  // Keys arrive in record order, and a key that grows with each new record
  // (a file name or number handed out in sequence) gives a buffer that is
  // sorted but for the records added or changed since: such a tail is
  // sorted alone and merged in, which costs one pass instead of a radix sort
  // of everything. One comparison tells random input to go straight on.
  void Sort(uint8_t* base, size_t n) {
    if (SortNearlySorted(base, n)) return;
    Sort(base, n, 0);
  }

  // The sort's first pass alone: the buckets it leaves, each to be sorted by
  // SortPart (on any thread); none when the sort is already done.
  std::vector<KeySorter::SortPart> Split(uint8_t* base, size_t n) {
    std::vector<KeySorter::SortPart> parts;
    if (SortNearlySorted(base, n)) return parts;
    size_t depth = 0;
    while (n > 1 && depth < stride_) {
      if (n <= kSmall) {
        Insertion(base, n, depth);
        return parts;
      }
      size_t count[256], start[256];
      size_t lo, hi;
      if (!Partition(base, n, depth, count, start, &lo, &hi)) {
        depth += std::max<size_t>(CommonPrefix(base, n, depth), 1);
        continue;
      }
      for (size_t b = lo; b <= hi; ++b)
        if (count[b] > 1) parts.push_back(KeySorter::SortPart{start[b], count[b], depth + 1});
      return parts;
    }
    return parts;
  }

  // base is the buffer's start; the part's entries are sorted from its depth on.
  void SortPart(uint8_t* base, const KeySorter::SortPart& part) { Sort(At(base, part.first), part.count, part.depth); }

 private:
  // Input in order but for a short tail: the tail is sorted and merged in.
  // False (nothing moved) for other input.
  bool SortNearlySorted(uint8_t* base, size_t n) {
    size_t sorted = 1;
    while (sorted < n && !After(At(base, sorted - 1), At(base, sorted), 0)) ++sorted;
    if (sorted >= n) return true;
    size_t tail = n - sorted;
    if (tail * stride_ > kMergeBuffer || tail > sorted) return false;
    Sort(At(base, sorted), tail, 0);
    MergeTail(base, sorted, tail);
    return true;
  }

  static constexpr size_t kSmall = 32;  // buckets this small go to insertion sort
  static constexpr size_t kMergeBuffer = 4 << 20;  // the most a sorted tail may take to merge

  // Entries [0, sorted) and [sorted, sorted + tail) are each in order; the
  // tail goes to a buffer and the two are merged from the back, so each
  // entry moves at most once.
  void MergeTail(uint8_t* base, size_t sorted, size_t tail) {
    std::vector<uint8_t> buf(At(base, sorted), At(base, sorted + tail));
    size_t i = sorted, j = tail, out = sorted + tail;
    while (j > 0) {
      const uint8_t* t = buf.data() + (j - 1) * stride_;
      if (i > 0 && After(At(base, i - 1), t, 0)) {
        Copy(At(base, --out), At(base, --i));
      } else {
        Copy(At(base, --out), t);
        --j;
      }
    }
  }

  uint8_t* At(uint8_t* base, size_t i) const { return base + i * stride_; }

  void Copy(uint8_t* to, const uint8_t* from) const {
    size_t n = stride_;
    if (n < 8) {
      std::memcpy(to, from, n);
      return;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t v = Load64(from + i);
      std::memcpy(to + i, &v, 8);
    }
    if (i < n) {
      uint64_t v = Load64(from + n - 8);
      std::memcpy(to + n - 8, &v, 8);
    }
  }

  void Swap(uint8_t* a, uint8_t* b) {
    Copy(tmp_.data(), a);
    Copy(a, b);
    Copy(b, tmp_.data());
  }

  // True when a orders after b, comparing from byte `depth` on.
  bool After(const uint8_t* a, const uint8_t* b, size_t depth) const {
    size_t i = depth;
    for (; i + 8 <= stride_; i += 8) {
      uint64_t x = LoadOrdered(a + i), y = LoadOrdered(b + i);
      if (x != y) return x > y;
    }
    for (; i < stride_; ++i)
      if (a[i] != b[i]) return a[i] > b[i];
    return false;
  }

  // Entries compare from byte `depth` on: the bytes before it are equal.
  void Insertion(uint8_t* base, size_t n, size_t depth) {
    for (size_t i = 1; i < n; ++i) {
      uint8_t* cur = At(base, i);
      if (!After(At(base, i - 1), cur, depth)) continue;
      Copy(tmp_.data(), cur);
      size_t j = i;
      while (j > 0 && After(At(base, j - 1), tmp_.data(), depth)) {
        Copy(At(base, j), At(base, j - 1));
        --j;
      }
      Copy(At(base, j), tmp_.data());
    }
  }

  // How many bytes from `depth` on every entry shares with the first.
  size_t CommonPrefix(uint8_t* base, size_t n, size_t depth) const {
    const uint8_t* first = base + depth;
    size_t common = stride_ - depth;
    for (size_t i = 1; i < n && common > 0; ++i) {
      const uint8_t* e = At(base, i) + depth;
      size_t k = 0;
      while (k + 8 <= common && Load64(e + k) == Load64(first + k)) k += 8;
      while (k < common && e[k] == first[k]) ++k;
      common = k;
    }
    return common;
  }

  // One radix pass over byte `depth`: the entries moved into their buckets
  // (count and start per byte value, lo and hi the values present). False,
  // with nothing moved, when every entry has the same byte there.
  bool Partition(uint8_t* base, size_t n, size_t depth, size_t* count, size_t* start, size_t* lo, size_t* hi) {
    std::fill(count, count + 256, size_t{0});
    for (size_t i = 0; i < n; ++i) ++count[At(base, i)[depth]];
    // The bucket loops run over the byte values present only: keys are
    // mostly digits and letters, and most buckets are small, where 256-long
    // loops would cost more than the entries.
    *lo = 256;
    *hi = 0;
    for (size_t b = 0; b < 256; ++b) {
      if (!count[b]) continue;
      if (*lo == 256) *lo = b;
      *hi = b;
    }
    if (*lo == *hi) return false;
    size_t next[256];
    size_t at = 0;
    for (size_t b = *lo; b <= *hi; ++b) {
      start[b] = next[b] = at;
      at += count[b];
    }
    for (size_t b = *lo; b <= *hi; ++b) {
      size_t end = start[b] + count[b];
      while (next[b] < end) {
        uint8_t* e = At(base, next[b]);
        uint8_t v = e[depth];
        if (v == b) {
          ++next[b];
        } else {
          Swap(e, At(base, next[v]));
          ++next[v];
        }
      }
    }
    return true;
  }

  void Sort(uint8_t* base, size_t n, size_t depth) {
    while (n > 1 && depth < stride_) {
      if (n <= kSmall) {
        Insertion(base, n, depth);
        return;
      }
      size_t count[256], start[256];
      size_t lo, hi;
      if (!Partition(base, n, depth, count, start, &lo, &hi)) {
        // One bucket: skip every byte all entries share (long equal keys
        // cost one pass, not one pass per byte).
        size_t common = CommonPrefix(base, n, depth);
        depth += std::max<size_t>(common, 1);
        continue;
      }
      // Recurse into every bucket but the largest, which the loop takes.
      size_t largest = lo;
      for (size_t b = lo; b <= hi; ++b)
        if (count[b] > count[largest]) largest = b;
      for (size_t b = lo; b <= hi; ++b)
        if (b != largest && count[b] > 1) Sort(At(base, start[b]), count[b], depth + 1);
      base = At(base, start[largest]);
      n = count[largest];
      ++depth;
    }
  }

  size_t stride_;
  std::vector<uint8_t> tmp_;
};

}  // namespace

struct KeySorter::Run {
  std::string path;
  std::unique_ptr<platform::File> file;
  std::unique_ptr<FileCipher> cipher;
  uint64_t size = 0;
  uint64_t chunkAt = 0;  // file offset of the chunk in buf
  std::vector<uint8_t> buf;
  size_t pos = 0;
  size_t stride = 0;
  uint8_t* current = nullptr;

  ~Run() {
    if (file) file->Close();
    if (!path.empty()) platform::DefaultEnv()->RemoveFile(path);  // its name could not go at once
  }

  Status Load(uint64_t at) {
    size_t n = size_t(std::min<uint64_t>(kChunk, size - at));
    buf.resize(n);
    platform::Status s = file->ReadExact(at, buf.data(), n);
    if (!s.ok()) return Status::FromEnv(kErrRead, s);
    if (cipher->Decrypt(CipherDomain::kSortRun, at / kChunk, buf.data(), n) != kOk)
      return Status(kErrCrypto, "a sort run");
    chunkAt = at;
    pos = 0;
    return Status::Ok();
  }
};

KeySorter::KeySorter(size_t keyLength, uint64_t memoryLimit, std::string tempDirectory)
    : keyLength_(keyLength), stride_(keyLength + 4), memoryLimit_(std::max<uint64_t>(memoryLimit, 64 * 1024)),
      tempDirectory_(std::move(tempDirectory)) {}

KeySorter::~KeySorter() = default;

void KeySorter::SetCapacity(size_t bytes) {
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[bytes]);
  if (size_) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = bytes;
}

void KeySorter::Reserve(uint64_t entries) {
  uint64_t bytes = std::min<uint64_t>(entries * stride_, memoryLimit_);
  if (bytes > capacity_) SetCapacity(size_t(bytes));
}

Status KeySorter::Add(const uint8_t* key, uint32_t recno) {
  if (finished_ || sorted_) return Status(kErrParam);
  if (size_ + stride_ > memoryLimit_ && size_ > 0) {
    Status rc = Spill();
    if (!rc.ok()) return rc;
  }
  if (size_ + stride_ > capacity_) {
    uint64_t doubled = std::max<uint64_t>(uint64_t(capacity_) * 2, 64 * 1024);
    SetCapacity(size_t(std::max<uint64_t>(size_ + stride_, std::min(doubled, memoryLimit_))));
  }
  uint8_t* e = data_.get() + size_;
  size_ += stride_;
  std::memcpy(e, key, keyLength_);
  uint8_t* r = e + keyLength_;
  r[0] = uint8_t(recno >> 24);
  r[1] = uint8_t(recno >> 16);
  r[2] = uint8_t(recno >> 8);
  r[3] = uint8_t(recno);
  ++count_;
  return Status::Ok();
}

uint8_t* KeySorter::Slots(size_t n) {
  if (finished_ || sorted_) return nullptr;
  const uint64_t bytes = uint64_t(n) * stride_;
  if (size_ + bytes > memoryLimit_) return nullptr;
  if (size_ + bytes > capacity_) {
    uint64_t doubled = std::max<uint64_t>(uint64_t(capacity_) * 2, 64 * 1024);
    SetCapacity(size_t(std::max<uint64_t>(size_ + bytes, std::min(doubled, memoryLimit_))));
  }
  uint8_t* e = data_.get() + size_;
  size_ += size_t(bytes);
  count_ += n;
  return e;
}

void KeySorter::SortMemory() { EntrySort(stride_).Sort(data_.get(), size_ / stride_); }

std::vector<KeySorter::SortPart> KeySorter::SplitSort() {
  if (sorted_ || finished_) return {};
  sorted_ = true;
  return EntrySort(stride_).Split(data_.get(), size_ / stride_);
}

void KeySorter::SortOnePart(const SortPart& part) { EntrySort(stride_).SortPart(data_.get(), part); }

void KeySorter::SortBuffered() {
  if (sorted_ || finished_) return;
  SortMemory();
  sorted_ = true;
}

Status KeySorter::Spill() {
  SortMemory();
  auto run = std::make_unique<Run>();
  run->stride = stride_;
  int code = FileCipher::Ephemeral(&run->cipher);
  if (code != kOk) return Status(code, "a sort run");
  platform::Env* env = platform::DefaultEnv();
  std::string dir = tempDirectory_.empty() ? env->TempDirectory() : tempDirectory_;
  platform::Status s = env->CreateTempFile(dir, "cvxsort-", &run->file);
  if (!s.ok()) return Status::FromEnv(kErrCreate, s);
  // The run is used through its open descriptor only: with its name gone at
  // once, a run killed half way leaves nothing in the temporary directory.
  run->path = run->file->path();
  if (env->RemoveFile(run->path).ok()) run->path.clear();
  // Every chunk but the last is exactly perChunk entries, so chunk k starts
  // at k * kChunk; Load reads kChunk bytes, of which perChunk * stride are entries.
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  size_t entries = size_ / stride_;
  std::vector<uint8_t> chunk;
  chunk.reserve(std::max(kChunk, perChunk * stride_));
  uint64_t at = 0;
  for (size_t i = 0; i < entries;) {
    size_t k = std::min(perChunk, entries - i);
    chunk.assign(data_.get() + i * stride_, data_.get() + (i + k) * stride_);
    i += k;
    if (i < entries) chunk.resize(kChunk, 0);
    if (run->cipher->Encrypt(CipherDomain::kSortRun, at / kChunk, chunk.data(), chunk.size()) != kOk)
      return Status(kErrCrypto, "a sort run");
    s = run->file->WriteAt(at, chunk.data(), chunk.size());
    if (!s.ok()) return Status::FromEnv(kErrWrite, s);
    at += chunk.size();
  }
  run->size = at;
  runs_.push_back(std::move(run));
  // The buffer keeps its capacity: the next run fills it again.
  size_ = 0;
  return Status::Ok();
}

Status KeySorter::Finish() {
  if (finished_) return Status(kErrParam);
  if (!sorted_) SortMemory();
  sorted_ = true;
  finished_ = true;
  memAt_ = 0;
  if (runs_.empty()) return Status::Ok();
  merging_ = true;
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  for (auto& r : runs_) {
    // A chunk's tail beyond its whole entries is padding; trim it on load.
    Status rc = r->Load(0);
    if (!rc.ok()) return rc;
    if (r->buf.size() > perChunk * stride_) r->buf.resize(perChunk * stride_);
    r->current = r->buf.empty() ? nullptr : r->buf.data();
  }
  auto later = [this](size_t x, size_t y) { return std::memcmp(Head(x), Head(y), stride_) > 0; };
  for (size_t i = 0; i <= runs_.size(); ++i)
    if (Head(i)) heap_.push_back(i);
  std::make_heap(heap_.begin(), heap_.end(), later);
  return Status::Ok();
}

Status KeySorter::Next(const uint8_t** key, uint32_t* recno, bool* end) {
  if (!finished_) return Status(kErrParam);
  auto decode = [&](const uint8_t* e) {
    *key = e;
    const uint8_t* r = e + keyLength_;
    *recno = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
    *end = false;
  };
  if (!merging_) {
    if (memAt_ >= size_) {
      *end = true;
      return Status::Ok();
    }
    decode(data_.get() + memAt_);
    memAt_ += stride_;
    return Status::Ok();
  }
  if (heap_.empty()) {
    *end = true;
    return Status::Ok();
  }
  // The heap holds every source with a head left, the least head on top.
  auto later = [this](size_t x, size_t y) { return std::memcmp(Head(x), Head(y), stride_) > 0; };
  std::pop_heap(heap_.begin(), heap_.end(), later);
  size_t src = heap_.back();
  heap_.pop_back();
  // Copy out before the source moves on and may reload its buffer.
  lastKey_.assign(Head(src), Head(src) + stride_);
  Status rc = Advance(src);
  if (!rc.ok()) return rc;
  if (Head(src)) {
    heap_.push_back(src);
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  decode(lastKey_.data());
  return Status::Ok();
}

Status KeySorter::Rewind() {
  if (!finished_ || merging_) return Status(kErrParam);
  memAt_ = 0;
  return Status::Ok();
}

const uint8_t* KeySorter::Head(size_t source) const {
  if (source == runs_.size()) return memAt_ < size_ ? data_.get() + memAt_ : nullptr;
  return runs_[source]->current;
}

Status KeySorter::Advance(size_t source) {
  if (source == runs_.size()) {
    memAt_ += stride_;
    return Status::Ok();
  }
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  Run& r = *runs_[source];
  r.pos += stride_;
  if (r.pos + stride_ <= r.buf.size()) {
    r.current = r.buf.data() + r.pos;
    return Status::Ok();
  }
  uint64_t next = r.chunkAt + kChunk;
  if (next >= r.size) {
    r.current = nullptr;
    return Status::Ok();
  }
  Status rc = r.Load(next);
  if (!rc.ok()) return rc;
  if (r.buf.size() > perChunk * stride_) r.buf.resize(perChunk * stride_);
  r.current = r.buf.data();
  return Status::Ok();
}

}  // namespace engine
