#include "engine/sorter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/crypto.h"
#include "engine/errors.h"

namespace engine {
namespace {

constexpr size_t kChunk = 64 * 1024;  // run files are written and read in chunks of this size

uint64_t Prefix(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? p[i] : 0);
  return v;
}

std::atomic<uint64_t> runCounter{0};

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
    if (!path.empty()) platform::DefaultEnv()->RemoveFile(path);
  }

  int Load(uint64_t at) {
    size_t n = size_t(std::min<uint64_t>(kChunk, size - at));
    buf.resize(n);
    size_t got = 0;
    if (!file->ReadAt(at, buf.data(), n, &got).ok() || got != n) return kErrRead;
    if (cipher->Decrypt(CipherDomain::kSortRun, at / kChunk, buf.data(), n) != kOk) return kErrCrypto;
    chunkAt = at;
    pos = 0;
    return kOk;
  }
};

KeySorter::KeySorter(size_t keyLength, uint64_t memoryLimit, std::string tempDirectory)
    : keyLength_(keyLength), stride_(keyLength + 4), memoryLimit_(std::max<uint64_t>(memoryLimit, 64 * 1024)),
      tempDirectory_(std::move(tempDirectory)) {}

KeySorter::~KeySorter() = default;

int KeySorter::Add(const uint8_t* key, uint32_t recno) {
  if (finished_) return kErrParam;
  if (data_.size() + stride_ + (items_.size() + 1) * sizeof(Item) > memoryLimit_ && !items_.empty()) {
    int rc = Spill();
    if (rc != kOk) return rc;
  }
  size_t at = data_.size();
  data_.resize(at + stride_);
  std::memcpy(data_.data() + at, key, keyLength_);
  uint8_t* r = data_.data() + at + keyLength_;
  r[0] = uint8_t(recno >> 24);
  r[1] = uint8_t(recno >> 16);
  r[2] = uint8_t(recno >> 8);
  r[3] = uint8_t(recno);
  items_.push_back({Prefix(data_.data() + at, stride_), uint32_t(at / stride_)});
  ++count_;
  return kOk;
}

int KeySorter::SortMemory() {
  const uint8_t* base = data_.data();
  size_t stride = stride_;
  std::sort(items_.begin(), items_.end(), [base, stride](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (stride <= 8) return false;
    return std::memcmp(base + size_t(a.index) * stride + 8, base + size_t(b.index) * stride + 8, stride - 8) < 0;
  });
  return kOk;
}

int KeySorter::Spill() {
  SortMemory();
  auto run = std::make_unique<Run>();
  run->stride = stride_;
  int rc = FileCipher::Ephemeral(&run->cipher);
  if (rc != kOk) return rc;
  platform::Env* env = platform::DefaultEnv();
  std::string dir = tempDirectory_.empty() ? env->TempDirectory() : tempDirectory_;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  run->path = dir + "cvxsort-" + std::to_string(::getpid()) + "-" + std::to_string(runCounter++) + ".tmp";
  if (!env->OpenFile(run->path, platform::kOpenReadWrite | platform::kOpenCreateNew, &run->file).ok()) {
    run->path.clear();
    return kErrCreate;
  }
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  std::vector<uint8_t> chunk;
  chunk.reserve(perChunk * stride_);
  uint64_t at = 0;
  for (size_t i = 0; i < items_.size();) {
    chunk.clear();
    for (size_t k = 0; k < perChunk && i < items_.size(); ++k, ++i)
      chunk.insert(chunk.end(), data_.data() + size_t(items_[i].index) * stride_,
                   data_.data() + size_t(items_[i].index) * stride_ + stride_);
    // Every chunk but the last is exactly perChunk entries, so chunk k starts at k * kChunk.
    std::vector<uint8_t> padded(chunk);
    if (i < items_.size()) padded.resize(kChunk, 0);
    if (run->cipher->Encrypt(CipherDomain::kSortRun, at / kChunk, padded.data(), padded.size()) != kOk)
      return kErrCrypto;
    if (!run->file->WriteAt(at, padded.data(), padded.size()).ok()) return kErrWrite;
    at += padded.size();
  }
  run->size = at;
  // Whole-entry chunks: Load reads kChunk bytes, of which perChunk * stride are entries.
  runs_.push_back(std::move(run));
  data_.clear();
  data_.shrink_to_fit();
  items_.clear();
  items_.shrink_to_fit();
  return kOk;
}

int KeySorter::Finish() {
  if (finished_) return kErrParam;
  finished_ = true;
  SortMemory();
  memPos_ = 0;
  if (runs_.empty()) return kOk;
  merging_ = true;
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  for (auto& r : runs_) {
    // A chunk's tail beyond its whole entries is padding; trim it on load.
    int rc = r->Load(0);
    if (rc != kOk) return rc;
    if (r->buf.size() > perChunk * stride_) r->buf.resize(perChunk * stride_);
    r->current = r->buf.empty() ? nullptr : r->buf.data();
  }
  return kOk;
}

int KeySorter::Next(const uint8_t** key, uint32_t* recno, bool* end) {
  if (!finished_) return kErrParam;
  auto decode = [&](const uint8_t* e) {
    *key = e;
    const uint8_t* r = e + keyLength_;
    *recno = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
    *end = false;
  };
  if (!merging_) {
    if (memPos_ >= items_.size()) {
      *end = true;
      return kOk;
    }
    decode(data_.data() + size_t(items_[memPos_++].index) * stride_);
    return kOk;
  }
  // A small number of runs: a linear pick of the least head is fine and simple.
  size_t perChunk = std::max<size_t>(1, kChunk / stride_);
  const uint8_t* best = nullptr;
  size_t bestRun = SIZE_MAX;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const uint8_t* c = runs_[i]->current;
    if (c && (!best || std::memcmp(c, best, stride_) < 0)) {
      best = c;
      bestRun = i;
    }
  }
  if (memPos_ < items_.size()) {
    const uint8_t* c = data_.data() + size_t(items_[memPos_].index) * stride_;
    if (!best || std::memcmp(c, best, stride_) < 0) {
      best = c;
      bestRun = runs_.size();
    }
  }
  if (!best) {
    *end = true;
    return kOk;
  }
  if (bestRun == runs_.size()) {
    ++memPos_;
    decode(best);
    return kOk;
  }
  // Copy out before the run moves on and may reload its buffer.
  Run& r = *runs_[bestRun];
  lastKey_.assign(best, best + stride_);
  r.pos += stride_;
  if (r.pos + stride_ > r.buf.size()) {
    uint64_t next = r.chunkAt + kChunk;
    if (next >= r.size) {
      r.current = nullptr;
    } else {
      int rc = r.Load(next);
      if (rc != kOk) return rc;
      if (r.buf.size() > perChunk * stride_) r.buf.resize(perChunk * stride_);
      r.current = r.buf.data();
    }
  } else {
    r.current = r.buf.data() + r.pos;
  }
  decode(lastKey_.data());
  return kOk;
}

}  // namespace engine
