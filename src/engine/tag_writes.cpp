#include "engine/tag_writes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/build_threads.h"
#include "engine/errors.h"

namespace engine {
namespace {

// Hands one tag's sorted keys to w (a Writer or a TagWriter, begun),
// leaving out or refusing repeats.
template <class W>
Status FeedSorted(W* w, const SortedTag& t, KeySorter* sorter) {
  const size_t len = sorter->keyLength();
  for (;;) {
    const uint8_t* key;
    uint32_t recno;
    bool end;
    Status rc = sorter->Next(&key, &recno, &end);
    if (!rc.ok()) return rc;
    if (end) return kOk;
    if (t.tagSpec.unique) {
      // A repeat equals the last key written: the first record of the key stays.
      const uint8_t* last = w->lastKey();
      if (last && std::memcmp(last, key, len) == 0) {
        if (t.refuseRepeats) return Status(kUnique, "tag " + t.tagSpec.name + ", record " + std::to_string(recno));
        continue;
      }
    }
    rc = w->Add(key, recno);
    if (!rc.ok()) return rc;
  }
}

// Sorts the tags' keys held in memory on a few threads while the calling
// thread writes the tags one after another: a tag is written as soon as its
// sort is done. The sorts touch no file and no shared state.
class TagSorts {
 public:
  TagSorts(std::vector<SortedTag>* tags, int maxWorkers) : tags_(*tags), state_(tags->size()) {
    size_t workers = std::min<size_t>(
        {tags_.size(), std::max(1u, std::thread::hardware_concurrency()), size_t(std::max(0, maxWorkers))});
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] {
          for (size_t t = 0; t < tags_.size() && !cancelled_; ++t) Claim(t);
        });
      } catch (...) {
        break;  // no thread to be had: Wait sorts on the calling thread
      }
    }
  }
  ~TagSorts() {
    cancelled_ = true;
    for (std::thread& t : threads_) t.join();
  }
  TagSorts(const TagSorts&) = delete;
  TagSorts& operator=(const TagSorts&) = delete;

  // Returns once tag i is sorted.
  void Wait(size_t i) {
    if (Claim(i)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return state_[i] == kDone; });
  }

 private:
  enum : int { kFree = 0, kSorting = 1, kDone = 2 };

  // Sorts tag i unless another thread has taken it; true when it was sorted here.
  bool Claim(size_t i) {
    int expected = kFree;
    if (!state_[i].compare_exchange_strong(expected, kSorting)) return false;
    (*tags_[i].sorter)->SortBuffered();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[i] = kDone;
    }
    done_.notify_all();
    return true;
  }

  std::vector<SortedTag>& tags_;
  std::vector<std::atomic<int>> state_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

// Chunks of pages on their way from the tags' threads to the calling
// thread, which writes them in the order they came. Bounded, so the pages
// held in memory stay a few megabytes whatever the index's size; the
// buffers written are handed back for the next chunks.
class ChunkQueue : public cdx::PageSink {
 public:
  struct Chunk {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  // Take waits for this many producers to be done.
  void SetProducers(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    producers_ = n;
  }

  Status Put(uint32_t offset, std::vector<uint8_t> bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || queued_ < kQueuedBytes; });
    if (stopped_) return Status(kErrWrite, "index build stopped");
    queued_ += bytes.size();
    chunks_.push_back(Chunk{offset, std::move(bytes)});
    ready_.notify_one();
    return kOk;
  }

  std::vector<uint8_t> Spare() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<uint8_t> b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }

  // The next chunk; false once every producer is done and all is taken, or
  // when stopped.
  bool Take(Chunk* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || !chunks_.empty() || producers_ == 0; });
    if (stopped_ || chunks_.empty()) return false;
    *out = std::move(chunks_.front());
    chunks_.pop_front();
    return true;
  }

  // A chunk written: its buffer goes back for reuse, its room to the producers.
  void Written(Chunk* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ -= c->bytes.size();
    if (c->bytes.capacity() >= kSpareBytes && spare_.size() < kSpares) spare_.push_back(std::move(c->bytes));
    room_.notify_all();
  }

  void ProducerDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
    ready_.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    room_.notify_all();
    ready_.notify_all();
  }

  static constexpr size_t kChunkBytes = 256 << 10;  // each tag's window of pages
  static constexpr uint64_t kWriteBehindBytes = 8u << 20;

 private:
  static constexpr size_t kQueuedBytes = 2u << 20;
  static constexpr size_t kSpareBytes = kChunkBytes;
  static constexpr size_t kSpares = 12;

  std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::deque<Chunk> chunks_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t queued_ = 0;
  size_t producers_ = 0;
  bool stopped_ = false;
};

// The tags' threads: each takes tags in order, sorts one and measures it
// (a layout that only counts its pages), then waits until the calling thread
// has placed every tag, then takes tags again and lays out each at its
// place, into the queue.
class SideBySide {
 public:
  SideBySide(std::vector<SortedTag>* tags, size_t threads)
      : tags_(*tags), bytes_(tags->size()), offsets_(tags->size()), status_(tags->size()) {
    for (size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // fewer threads: the others take the tags
      }
    }
    queue_.SetProducers(threads_.size());
  }
  ~SideBySide() {
    Stop();
    for (std::thread& t : threads_) t.join();
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  size_t threads() const { return threads_.size(); }

  // Waits for every tag's size; the first failure in tag order, if any.
  Status Measured() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return measured_ == tags_.size(); });
    for (const Status& s : status_)
      if (!s.ok()) return s;
    return kOk;
  }
  uint64_t bytes(size_t i) const { return bytes_[i]; }

  // Lets the threads lay the tags out at the offsets given and writes
  // their pages into the file as they come.
  Status Write(const std::vector<uint32_t>& offsets, platform::File* file) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      offsets_ = offsets;
      placed_ = true;
    }
    changed_.notify_all();
    Status rc;
    ChunkQueue::Chunk c;
    uint64_t unhinted = 0;
    while (queue_.Take(&c)) {
      platform::Status s = file->WriteAt(c.offset, c.bytes.data(), c.bytes.size());
      // The disk starts on the pages while the rest are laid out, so the
      // build's sync waits for little more than the last of them.
      unhinted += c.bytes.size();
      if (s.ok() && unhinted >= ChunkQueue::kWriteBehindBytes) {
        file->WriteBehind();
        unhinted = 0;
      }
      queue_.Written(&c);
      if (!s.ok()) {
        rc = Status::FromEnv(kErrWrite, s);
        Stop();
        break;
      }
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (!rc.ok()) return rc;
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    queue_.Stop();
  }

 private:
  void Work() {
    for (;;) {
      const size_t i = nextMeasure_++;
      if (i >= tags_.size()) break;
      Status s = Guarded([&] { return Measure(i); });
      std::lock_guard<std::mutex> lock(mutex_);
      status_[i] = s;
      if (++measured_ == tags_.size()) changed_.notify_all();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The queue counts this thread as a producer until it leaves.
      changed_.wait(lock, [&] { return placed_ || stopped_; });
    }
    for (;;) {
      const size_t i = nextLayout_++;
      if (i >= tags_.size()) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) break;
      }
      Status s = Guarded([&] { return Layout(i); });
      if (!s.ok()) {
        // The first failure stops the rest; those it stops fail after it.
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (failed_.ok() && !stopped_) failed_ = s;
        }
        Stop();
        break;
      }
    }
    queue_.ProducerDone();
  }

  // Out of memory on a thread fails the tag, not the process.
  template <class F>
  static Status Guarded(F f) {
    try {
      return f();
    } catch (...) {
      return Status(kErrMemory, "index build");
    }
  }

  Status Measure(size_t i) {
    const SortedTag& t = tags_[i];
    KeySorter* sorter = t.sorter->get();
    Status rc = sorter->finished() ? sorter->Rewind() : sorter->Finish();
    if (!rc.ok()) return rc;
    cdx::TagWriter count(nullptr, 0);
    rc = count.Begin(t.tagSpec);
    if (rc.ok()) rc = FeedSorted(&count, t, sorter);
    if (rc.ok()) rc = count.End(&bytes_[i]);
    return rc;
  }

  Status Layout(size_t i) {
    const SortedTag& t = tags_[i];
    KeySorter* sorter = t.sorter->get();
    Status rc = sorter->Rewind();
    // A small tag takes a window of its own size, not a whole chunk.
    const size_t window = size_t(std::min<uint64_t>(ChunkQueue::kChunkBytes, bytes_[i]));
    cdx::TagWriter w(&queue_, offsets_[i], cdx::WriterOptions{window});
    if (rc.ok()) rc = w.Begin(t.tagSpec);
    if (rc.ok()) rc = FeedSorted(&w, t, sorter);
    uint64_t end = 0;
    if (rc.ok()) rc = w.End(&end);
    if (rc.ok() && end != offsets_[i] + bytes_[i]) rc = Status(kErrStruct, "tag " + t.tagSpec.name + " changed its size");
    t.sorter->reset();  // its memory goes as soon as it is written
    return rc;
  }

  std::vector<SortedTag>& tags_;
  std::vector<uint64_t> bytes_;
  std::vector<uint32_t> offsets_;
  std::vector<Status> status_;
  ChunkQueue queue_;
  std::atomic<size_t> nextMeasure_{0}, nextLayout_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t measured_ = 0;
  bool placed_ = false;
  bool stopped_ = false;
  Status failed_;  // the first tag that could not be laid out
  std::vector<std::thread> threads_;
};

// Sorts the tags `which` on the pool's threads and the caller: the first
// pass of each tag side by side, then the parts they leave, largest first,
// so a tag of random keys is not left to one thread while the others wait.
Status SortTags(BuildThreads* pool, std::vector<SortedTag>* tags, const std::vector<size_t>& which) {
  std::vector<std::vector<KeySorter::SortPart>> split(which.size());
  if (!pool->Run(which.size(), [&](size_t k) { split[k] = (*(*tags)[which[k]].sorter)->SplitSort(); }))
    return kErrMemory;
  std::vector<std::pair<size_t, KeySorter::SortPart>> parts;
  for (size_t k = 0; k < split.size(); ++k)
    for (const KeySorter::SortPart& p : split[k]) parts.emplace_back(which[k], p);
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  if (!pool->Run(parts.size(), [&](size_t k) { (*(*tags)[parts[k].first].sorter)->SortOnePart(parts[k].second); }))
    return kErrMemory;
  return kOk;
}

// The failure a unique tag refusing repeats meets when written: its first
// key equal to the one before, as FeedSorted reports it; ok when none.
Status RefusedRepeat(const SortedTag& t) {
  KeySorter* sorter = t.sorter->get();
  Status rc = sorter->Finish();
  if (!rc.ok()) return rc;
  const size_t len = sorter->keyLength();
  std::vector<uint8_t> last;
  for (;;) {
    const uint8_t* key;
    uint32_t recno;
    bool end;
    rc = sorter->Next(&key, &recno, &end);
    if (!rc.ok()) return rc;
    if (end) break;
    if (!last.empty() && std::memcmp(last.data(), key, len) == 0)
      return Status(kUnique, "tag " + t.tagSpec.name + ", record " + std::to_string(recno));
    last.assign(key, key + len);
  }
  return sorter->Rewind();
}

// Every tag sorted; the unique tags that refuse repeats first, so that a
// build failing on a repeat stops before the other tags are sorted. It
// fails as writing the tags in turn would fail first: a tag refused
// before a repeat of a later tag. (Only an index past 4 GiB could fail
// otherwise before a repeat; keys that could make one are not checked early.)
Status SortAndCheckTags(std::vector<SortedTag>* tags, int threads) {
  BuildThreads pool(threads);
  std::vector<size_t> all, refusing, others;
  uint64_t entryBytes = 0;
  for (size_t i = 0; i < tags->size(); ++i) {
    const SortedTag& t = (*tags)[i];
    entryBytes += (*t.sorter)->count() * ((*t.sorter)->keyLength() + 4);
    all.push_back(i);
    (t.tagSpec.unique && t.refuseRepeats ? refusing : others).push_back(i);
  }
  // Pages take at most about three times the bytes of their entries.
  if (refusing.empty() || entryBytes >= (uint64_t(1) << 30)) return SortTags(&pool, tags, all);
  Status rc = SortTags(&pool, tags, refusing);
  if (!rc.ok()) return rc;
  std::vector<Status> failed(tags->size());
  if (!pool.Run(refusing.size(), [&](size_t k) { failed[refusing[k]] = RefusedRepeat((*tags)[refusing[k]]); }))
    return kErrMemory;
  for (size_t i = 0; i < tags->size(); ++i) {  // in tag order
    std::string name;
    Status writable = cdx::TagWriter::Check((*tags)[i].tagSpec, &name);
    if (!writable.ok()) return writable;
    if (!failed[i].ok()) return failed[i];
  }
  return SortTags(&pool, tags, others);
}

}  // namespace

Status WriteTagsInTurn(cdx::Writer* w, std::vector<SortedTag>* tags, int threads) {
  TagSorts sorts(tags, threads);
  for (size_t i = 0; i < tags->size(); ++i) {
    SortedTag& t = (*tags)[i];
    sorts.Wait(i);
    Status rc = w->BeginTag(t.tagSpec);
    if (rc.ok()) rc = (*t.sorter)->Finish();
    if (rc.ok()) rc = FeedSorted(w, t, t.sorter->get());
    if (rc.ok()) rc = w->EndTag();
    t.sorter->reset();  // its memory and runs go before the next tag's
    if (!rc.ok()) return rc;
  }
  return kOk;
}

Status WriteTagsSideBySide(cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags, int threads,
                           bool* done) {
  *done = false;
  Status sortedAll = SortAndCheckTags(tags, threads);
  if (!sortedAll.ok()) return sortedAll;
  const size_t n = std::min<size_t>(
      {tags->size(), std::max(1u, std::thread::hardware_concurrency()), size_t(std::max(0, threads))});
  SideBySide work(tags, n);
  if (work.threads() == 0) return kOk;
  *done = true;
  Status rc = work.Measured();
  if (!rc.ok()) return rc;
  // Each tag goes where it would go written in turn: right after the one before.
  std::vector<uint32_t> offsets(tags->size());
  for (size_t i = 0; i < tags->size(); ++i) {
    rc = w->PlaceTag((*tags)[i].tagSpec.name, work.bytes(i), &offsets[i]);
    if (!rc.ok()) return rc;
  }
  return work.Write(offsets, file);
}

}  // namespace engine
