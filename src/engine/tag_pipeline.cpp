#include "engine/tag_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>

#include "engine/cdx_tag_plan.h"
#include "engine/errors.h"

namespace engine {
namespace {

// Entries a thread scans at a time when a tag is planned.
constexpr size_t kScanEntries = 64 << 10;
// Pages go to the file in chunks of at most this many bytes, and at most
// kWindow chunks are laid out ahead of the file; their buffers are reused.
constexpr size_t kChunkBytes = 256 << 10;
constexpr size_t kWindow = 16;
constexpr uint64_t kWriteBehindBytes = 8u << 20;

// Tasks for the threads, lowest priority number first and in the order
// given among equals.
class TaskQueue {
 public:
  void Push(uint64_t priority, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      heap_.push(Item{priority, seq_++, std::move(task)});
    }
    cv_.notify_one();
  }
  // Waits for the next task; false once closed (tasks still queued are dropped).
  bool Pop(std::function<void()>* task) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !heap_.empty(); });
    if (closed_) return false;
    *task = std::move(const_cast<Item&>(heap_.top()).task);
    heap_.pop();
    return true;
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      heap_ = {};
    }
    cv_.notify_all();
  }

 private:
  struct Item {
    uint64_t priority, seq;
    std::function<void()> task;
    bool operator<(const Item& o) const { return priority != o.priority ? priority > o.priority : seq > o.seq; }
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Item> heap_;
  uint64_t seq_ = 0;
  bool closed_ = false;
};

// Per tag: its sort in parts, then its plan's scan in parts, then the plan
// finished; the calling thread takes the tags in order, places each and
// writes its pages as the threads lay them out, chunks first of all tasks
// so that the file is never kept waiting for a sort.
class Pipeline {
 public:
  Pipeline(cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags)
      : w_(w), file_(file), tags_(*tags), state_(tags->size()) {}

  void Start() {
    for (size_t t = 0; t < tags_.size(); ++t) queue_.Push(TagPriority(t), [this, t] { Sort(t); });
  }

  // A thread's work: tasks until the queue closes.
  void Work() {
    std::function<void()> task;
    while (queue_.Pop(&task)) {
      try {
        task();
      } catch (...) {
        Fail(Status(kErrMemory, "index build"));  // out of memory fails the build, not the process
      }
    }
  }

  // The calling thread: every tag placed and written in order.
  Status Write() {
    Status rc = WriteAll();
    queue_.Close();
    return rc;
  }

 private:
  struct TagState {
    std::atomic<size_t> partsLeft{0}, scansLeft{0};
    std::unique_ptr<cdx::TagPlan> plan;
    bool planned = false;  // under mutex_
    Status status;
  };
  struct Chunk {
    size_t first, end;  // the tag's units
  };

  static uint64_t TagPriority(size_t t) { return 1 + uint64_t(t); }

  void Sort(size_t t) {
    KeySorter* sorter = tags_[t].sorter->get();
    std::vector<KeySorter::SortPart> parts = sorter->SplitSort();  // none when sorted before
    if (parts.empty()) return Sorted(t);
    // The largest parts first, so no thread is left with one at the end.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    state_[t].partsLeft = parts.size();
    for (const KeySorter::SortPart& p : parts)
      queue_.Push(TagPriority(t), [this, t, p, sorter] {
        sorter->SortOnePart(p);
        if (--state_[t].partsLeft == 0) Sorted(t);
      });
  }

  void Sorted(size_t t) {
    const SortedTag& tag = tags_[t];
    const KeySorter& sorter = *tag.sorter->get();
    const size_t count = size_t(sorter.count());
    if (count > 0 && !sorter.sortedEntries()) return Planned(t, Status(kErrParam, "index build: keys not in memory"));
    TagState& s = state_[t];
    s.plan = std::make_unique<cdx::TagPlan>(tag.tagSpec, tag.refuseRepeats, sorter.sortedEntries(), count);
    if (count == 0) return Planned(t, s.plan->Finish());
    const size_t scans = (count + kScanEntries - 1) / kScanEntries;
    s.scansLeft = scans;
    for (size_t k = 0; k < scans; ++k)
      queue_.Push(TagPriority(t), [this, t, k, count] {
        TagState& st = state_[t];
        st.plan->Scan(k * kScanEntries, std::min(kScanEntries, count - k * kScanEntries));
        if (--st.scansLeft == 0) Planned(t, st.plan->Finish());
      });
  }

  void Planned(size_t t, Status s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[t].status = s;
      state_[t].planned = true;
    }
    cv_.notify_all();
  }

  void Fail(Status s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_.ok()) failed_ = s;
    }
    cv_.notify_all();
  }

  void LayOut(const cdx::TagPlan* plan, Chunk k, size_t c) {
    std::vector<uint8_t>& buf = buffers_[c % kWindow];
    buf.resize(size_t(cdx::TagPlan::UnitStart(k.end) - cdx::TagPlan::UnitStart(k.first)));
    Status rc = plan->LayOut(k.first, k.end, buf.data());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!rc.ok() && chunkStatus_.ok()) chunkStatus_ = rc;
      chunkDone_[c] = 1;
    }
    cv_.notify_all();
  }

  Status WriteAll() {
    uint64_t unhinted = 0;
    for (size_t t = 0; t < tags_.size(); ++t) {
      TagState& s = state_[t];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return s.planned || !failed_.ok(); });
        if (!failed_.ok()) return failed_;
        if (!s.status.ok()) return s.status;  // the first failure in tag order
      }
      uint32_t offset = 0;
      Status rc = w_->PlaceTag(tags_[t].tagSpec.name, s.plan->bytes(), &offset);
      if (!rc.ok()) return rc;
      s.plan->Place(offset);

      std::vector<Chunk> chunks;
      const size_t units = s.plan->units();
      for (size_t u = 0; u < units;) {
        size_t end = u + 1;
        while (end < units && cdx::TagPlan::UnitStart(end + 1) - cdx::TagPlan::UnitStart(u) <= kChunkBytes) ++end;
        chunks.push_back(Chunk{u, end});
        u = end;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunkDone_.assign(chunks.size(), 0);
      }
      const cdx::TagPlan* plan = s.plan.get();
      size_t pushed = 0;
      for (size_t c = 0; c < chunks.size(); ++c) {
        // A chunk's buffer is free once the chunk kWindow before it is written.
        for (; pushed < chunks.size() && pushed < c + kWindow; ++pushed)
          queue_.Push(0, [this, plan, k = chunks[pushed], c = pushed] { LayOut(plan, k, c); });
        {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait(lock, [&] { return chunkDone_[c] != 0 || !failed_.ok(); });
          if (!failed_.ok()) return failed_;
          if (!chunkStatus_.ok()) return chunkStatus_;
        }
        const std::vector<uint8_t>& buf = buffers_[c % kWindow];
        platform::Status ws = file_->WriteAt(offset + cdx::TagPlan::UnitStart(chunks[c].first), buf.data(), buf.size());
        if (!ws.ok()) return Status::FromEnv(kErrWrite, ws);
        // The disk starts on the pages while the rest are laid out, so the
        // build's sync waits for little more than the last of them.
        unhinted += buf.size();
        if (unhinted >= kWriteBehindBytes) {
          file_->WriteBehind();
          unhinted = 0;
        }
      }
      // Every chunk of the tag is laid out and written: its keys can go.
      s.plan.reset();
      tags_[t].sorter->reset();
    }
    return Status::Ok();
  }

  cdx::Writer* w_;
  platform::File* file_;
  std::vector<SortedTag>& tags_;
  std::vector<TagState> state_;
  TaskQueue queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Status failed_;  // a task that threw
  // The chunks of the tag being written.
  std::vector<uint8_t> chunkDone_;
  Status chunkStatus_;
  std::vector<uint8_t> buffers_[kWindow];
};

}  // namespace

Status WritePlannedTags(BuildThreads* pool, cdx::Writer* w, platform::File* file, std::vector<SortedTag>* tags) {
  if (pool->count() < 2) return Status(kErrParam, "index build: no thread to lay out pages");
  Pipeline pipeline(w, file, tags);
  pipeline.Start();
  Status written;
  const size_t workers = pool->count() - 1;
  bool ran = pool->RunBeside(workers, [&](size_t) { pipeline.Work(); }, [&] { written = pipeline.Write(); });
  if (!written.ok()) return written;
  return ran ? Status::Ok() : Status(kErrMemory, "index build");
}

}  // namespace engine
