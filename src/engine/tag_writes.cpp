#include "engine/tag_writes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/build_threads.h"
#include "engine/errors.h"
#include "engine/tag_pipeline.h"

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
    if (end) return Status::Ok();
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

// Which tags' keys are sorted, claimed by the pool's threads in tag order
// while the calling thread writes the tags one after another: a tag is
// written as soon as its sort is done, sorted by the writer itself when no
// thread has taken it yet. The sorts touch no file and no shared state.
class TagSorts {
 public:
  explicit TagSorts(std::vector<SortedTag>* tags) : tags_(*tags), state_(tags->size()) {}
  TagSorts(const TagSorts&) = delete;
  TagSorts& operator=(const TagSorts&) = delete;

  // A part of the pool's round: sorts tag i unless it is taken, or the
  // writer has stopped.
  void Part(size_t i) {
    if (!stopped_) Claim(i);
  }
  // The writer stops: the parts not yet begun sort nothing.
  void Stop() { stopped_ = true; }

  // Returns once tag i is sorted; false when its sort failed (out of memory).
  bool Wait(size_t i) {
    if (!Claim(i)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return state_[i] >= kDone; });
    }
    return state_[i] == kDone;
  }

 private:
  enum : int { kFree = 0, kSorting = 1, kDone = 2, kFailed = 3 };

  // Sorts tag i unless another thread has taken it; true when it was taken
  // here. A sort that throws is told to the waiting writer, then passed on.
  bool Claim(size_t i) {
    int expected = kFree;
    if (!state_[i].compare_exchange_strong(expected, kSorting)) return false;
    int outcome = kDone;
    try {
      (*tags_[i].sorter)->SortBuffered();
    } catch (...) {
      outcome = kFailed;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[i] = outcome;
    }
    done_.notify_all();
    return true;
  }

  std::vector<SortedTag>& tags_;
  std::vector<std::atomic<int>> state_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable done_;
};

// Sorts the tags `which` on the pool's threads and the caller: the first
// pass of each tag side by side, then the parts they leave, largest first,
// so a tag of random keys is not left to one thread while the others wait.
Status SortTags(BuildThreads* pool, std::vector<SortedTag>* tags, const std::vector<size_t>& which) {
  std::vector<std::vector<KeySorter::SortPart>> split(which.size());
  if (!pool->Run(which.size(), [&](size_t k) { split[k] = (*(*tags)[which[k]].sorter)->SplitSort(); }))
    return Status(kErrMemory);
  std::vector<std::pair<size_t, KeySorter::SortPart>> parts;
  for (size_t k = 0; k < split.size(); ++k)
    for (const KeySorter::SortPart& p : split[k]) parts.emplace_back(which[k], p);
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  if (!pool->Run(parts.size(), [&](size_t k) { (*(*tags)[parts[k].first].sorter)->SortOnePart(parts[k].second); }))
    return Status(kErrMemory);
  return Status::Ok();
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

// The unique tags that refuse repeats sorted and checked before any other
// tag is sorted, so that a build failing on a repeat (the first build of a
// table with repeats in a tune-up) stops early and writes no page. It fails
// as writing the tags in turn would fail first: a tag refused before a
// repeat of a later tag. (Only an index past 4 GiB could fail otherwise
// before a repeat; keys that could make one are not checked early.)
Status CheckRefusingTags(BuildThreads& pool, std::vector<SortedTag>* tags) {
  std::vector<size_t> refusing;
  uint64_t entryBytes = 0;
  for (size_t i = 0; i < tags->size(); ++i) {
    const SortedTag& t = (*tags)[i];
    entryBytes += (*t.sorter)->count() * ((*t.sorter)->keyLength() + 4);
    if (t.tagSpec.unique && t.refuseRepeats) refusing.push_back(i);
  }
  // Pages take at most about three times the bytes of their entries.
  if (refusing.empty() || entryBytes >= (uint64_t(1) << 30)) return Status::Ok();
  Status rc = SortTags(&pool, tags, refusing);
  if (!rc.ok()) return rc;
  std::vector<Status> failed(tags->size());
  if (!pool.Run(refusing.size(), [&](size_t k) { failed[refusing[k]] = RefusedRepeat((*tags)[refusing[k]]); }))
    return Status(kErrMemory);
  for (size_t i = 0; i < tags->size(); ++i) {  // in tag order
    std::string name;
    Status writable = cdx::TagWriter::Check((*tags)[i].tagSpec, &name);
    if (!writable.ok()) return writable;
    if (!failed[i].ok()) return failed[i];
  }
  return Status::Ok();
}

}  // namespace

Status WriteTagsInTurn(cdx::Writer* w, std::vector<SortedTag>* tags, BuildThreads* pool) {
  TagSorts sorts(tags);
  Status rc;
  auto write = [&] {
    for (size_t i = 0; i < tags->size() && rc.ok(); ++i) {
      SortedTag& t = (*tags)[i];
      if (!sorts.Wait(i)) {
        rc = Status(kErrMemory);
        break;
      }
      rc = w->BeginTag(t.tagSpec);
      if (rc.ok()) rc = (*t.sorter)->Finish();
      if (rc.ok()) rc = FeedSorted(w, t, t.sorter->get());
      if (rc.ok()) rc = w->EndTag();
      t.sorter->reset();  // its memory and runs go before the next tag's
    }
    sorts.Stop();
  };
  // The sorts on the pool's threads, the writes on this one; without a
  // thread, or for a single tag, all on this one.
  if (pool->count() < 2 || tags->size() < 2) {
    write();
  } else if (!pool->RunBeside(tags->size(), [&](size_t i) { sorts.Part(i); }, write) && rc.ok()) {
    rc = Status(kErrMemory);
  }
  return rc;
}

Status WriteTagsSideBySide(cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags, BuildThreads* pool,
                           bool* done) {
  *done = false;
  if (pool->count() < 2) return Status::Ok();  // no thread to be had: the tags are written in turn
  Status rc = CheckRefusingTags(*pool, tags);
  if (!rc.ok()) return rc;
  *done = true;
  return WritePlannedTags(pool, w, file, tags);
}

}  // namespace engine
