#include "engine/tag_writes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/build_threads.h"
#include "engine/cdx_tag_plan.h"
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

// The planned tags' pages, laid out in chunks on the threads while the
// calling thread writes the chunks into the file in file order, so the
// file sees the same calls, in the same order, whatever the number of
// threads. A bounded window of chunks waits, whose buffers are reused.
class PlannedWrites {
 public:
  PlannedWrites(std::vector<SortedTag>* tags, std::vector<std::unique_ptr<cdx::TagPlan>>* plans,
                const std::vector<uint32_t>& offsets)
      : tags_(*tags), plans_(*plans), offsets_(offsets) {
    for (size_t t = 0; t < plans_.size(); ++t) {
      const size_t units = plans_[t]->units();
      for (size_t u = 0; u < units;) {
        // Header and pages in chunks of at most kChunkBytes.
        size_t end = u + 1;
        while (end < units && cdx::TagPlan::UnitStart(end + 1) - cdx::TagPlan::UnitStart(u) <= kChunkBytes) ++end;
        chunks_.push_back(Chunk{t, u, end});
        u = end;
      }
    }
    ready_.assign(chunks_.size(), 0);
    status_.resize(chunks_.size());
    buffers_.resize(std::min(chunks_.size(), kWindow));
  }

  size_t chunks() const { return chunks_.size(); }

  // Lays out chunk c once the window has room for it.
  void Produce(size_t c) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stopped_ || c < written_ + kWindow; });
      if (stopped_) return;
    }
    const Chunk& k = chunks_[c];
    std::vector<uint8_t>& buf = buffers_[c % kWindow];
    Status rc;
    try {
      buf.resize(size_t(cdx::TagPlan::UnitStart(k.end) - cdx::TagPlan::UnitStart(k.first)));
      rc = plans_[k.tag]->LayOut(k.first, k.end, buf.data());
    } catch (...) {
      rc = Status(kErrMemory, "index build");  // out of memory fails the build, not the process
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_[c] = rc;
      ready_[c] = 1;
    }
    ready_cv_.notify_all();
  }

  // The calling thread: every chunk into the file, in order; a tag's keys
  // go once its last chunk is written.
  Status Write(platform::File* file) {
    uint64_t unhinted = 0;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      Status rc;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_cv_.wait(lock, [&] { return ready_[c] != 0; });
        rc = status_[c];
      }
      const Chunk& k = chunks_[c];
      const std::vector<uint8_t>& buf = buffers_[c % kWindow];
      if (rc.ok()) {
        platform::Status s =
            file->WriteAt(offsets_[k.tag] + cdx::TagPlan::UnitStart(k.first), buf.data(), buf.size());
        if (!s.ok()) rc = Status::FromEnv(kErrWrite, s);
      }
      if (!rc.ok()) {
        Stop();
        return rc;
      }
      // The disk starts on the pages while the rest are laid out, so the
      // build's sync waits for little more than the last of them.
      unhinted += buf.size();
      if (unhinted >= kWriteBehindBytes) {
        file->WriteBehind();
        unhinted = 0;
      }
      if (c + 1 == chunks_.size() || chunks_[c + 1].tag != k.tag) {
        plans_[k.tag].reset();
        tags_[k.tag].sorter->reset();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = c + 1;
      }
      room_.notify_all();
    }
    return kOk;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }

 private:
  static constexpr size_t kChunkBytes = 256 << 10;
  static constexpr size_t kWindow = 16;  // chunks laid out ahead of the file
  static constexpr uint64_t kWriteBehindBytes = 8u << 20;

  struct Chunk {
    size_t tag;
    size_t first, end;  // the tag's units
  };

  std::vector<SortedTag>& tags_;
  std::vector<std::unique_ptr<cdx::TagPlan>>& plans_;
  const std::vector<uint32_t>& offsets_;
  std::vector<Chunk> chunks_;
  std::vector<std::vector<uint8_t>> buffers_;  // chunk c lays out into buffers_[c % kWindow]
  std::mutex mutex_;
  std::condition_variable room_, ready_cv_;
  std::vector<uint8_t> ready_;
  std::vector<Status> status_;
  size_t written_ = 0;
  bool stopped_ = false;
};

// Entries a thread scans at a time when the tags are planned.
constexpr size_t kScanEntries = 64 << 10;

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
Status SortAndCheckTags(BuildThreads& pool, std::vector<SortedTag>* tags) {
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
  BuildThreads pool(threads);
  Status rc = SortAndCheckTags(pool, tags);
  if (!rc.ok()) return rc;
  if (pool.count() < 2) return kOk;  // no thread to be had: the tags are written in turn
  *done = true;

  // Every tag planned: its entries scanned in parts side by side, then
  // its pages counted and placed, one tag a thread.
  std::vector<std::unique_ptr<cdx::TagPlan>> plans;
  std::vector<std::pair<size_t, size_t>> parts;  // tag, first entry
  for (size_t t = 0; t < tags->size(); ++t) {
    const KeySorter& sorter = *(*tags)[t].sorter->get();
    if (!sorter.sortedEntries() && sorter.count() > 0) return Status(kErrParam, "index build: keys not in memory");
    plans.push_back(std::make_unique<cdx::TagPlan>((*tags)[t].tagSpec, (*tags)[t].refuseRepeats,
                                                   sorter.sortedEntries(), size_t(sorter.count())));
    for (size_t first = 0; first < plans.back()->entryCount(); first += kScanEntries) parts.emplace_back(t, first);
  }
  if (!pool.Run(parts.size(), [&](size_t k) {
        cdx::TagPlan& p = *plans[parts[k].first];
        p.Scan(parts[k].second, std::min(kScanEntries, p.entryCount() - parts[k].second));
      }))
    return kErrMemory;
  std::vector<Status> planned(tags->size());
  if (!pool.Run(tags->size(), [&](size_t t) { planned[t] = plans[t]->Finish(); })) return kErrMemory;
  for (const Status& s : planned)  // the first failure in tag order, as written in turn
    if (!s.ok()) return s;

  // Each tag goes where it would go written in turn: right after the one before.
  std::vector<uint32_t> offsets(tags->size());
  for (size_t t = 0; t < tags->size(); ++t) {
    rc = w->PlaceTag((*tags)[t].tagSpec.name, plans[t]->bytes(), &offsets[t]);
    if (!rc.ok()) return rc;
    plans[t]->Place(offsets[t]);
  }
  PlannedWrites writes(tags, &plans, offsets);
  Status written;
  bool ran = pool.RunBeside(
      writes.chunks(), [&](size_t c) { writes.Produce(c); }, [&] { written = writes.Write(file); });
  if (!written.ok()) return written;
  return ran ? kOk : Status(kErrMemory, "index build");
}

}  // namespace engine
