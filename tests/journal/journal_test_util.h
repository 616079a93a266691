// Shared by the journal tests: journals built from entries, an Env whose
// calls can be intercepted (faults, crash points), and a clock that lets a
// test act at a chosen retry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault_env.h"
#include "journal/journal_entry.h"
#include "journal/journal_format.h"
#include "journal/journal_rescue.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/framework/message_box.h"

namespace jtest {

struct E {
  uint16_t kind;
  std::string table, key, field, value;
  uint16_t aux = 0;
};

inline std::string Counter(uint32_t c) {
  uint8_t b[4];
  journal::EncodeCounter(c, b);
  return std::string(reinterpret_cast<char*>(b), 4);
}

inline std::string Encode(const E& e) {
  std::string out;
  journal::AppendEncoded(JournalEntry(e.kind, e.aux, e.table, e.key, e.field, e.value), &out);
  return out;
}

inline std::string Journal(uint32_t counter, const std::vector<E>& entries) {
  std::string out = Counter(counter);
  for (const E& e : entries) out += Encode(e);
  return out;
}

// "kind table key field value" per entry, for comparisons that read well.
inline std::vector<std::string> Describe(const JournalEntryList& list) {
  std::vector<std::string> out;
  for (const JournalEntry& e : list) {
    std::string line = std::to_string(e.kind);
    for (std::string_view text : {e.table(), e.recordKey(), e.field(), e.value()}) line.append(" ").append(text);
    out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> Describe(const std::vector<E>& list) {
  std::vector<std::string> out;
  for (const E& e : list) out.push_back(std::to_string(e.kind) + " " + e.table + " " + e.key + " " + e.field + " " + e.value);
  return out;
}

inline std::vector<std::string> DescribeBytes(const std::string& bytes) {
  JournalEntryList list;
  journal::ScanJournal(bytes, &list, nullptr);
  return Describe(list);
}

// A journal whose counter's low byte is '{', followed by entries arranged
// so that, read from offset 0, the counter starts a well-formed "entry"
// that ends exactly on the end marker of a later entry.
inline std::string CounterThatLooksLikeAnEntry(uint32_t counter, std::vector<E>* entries) {
  E first{1, "EFMAIN", "K0", "STATECODE", "NY"};
  std::string bytes = jtest::Counter(counter) + jtest::Encode(first);
  entries->push_back(first);
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | (size_t(uint8_t(bytes[at + 1])) << 8); };
  const size_t fakeEnd = 14 + u16(1) + u16(3) + u16(5) + u16(7);
  for (int i = 1; fakeEnd - bytes.size() > 14 + 6 + 5 + 1 + 300; ++i) {
    E e{0, "EFMAIN", "K" + std::to_string(i % 7), "NAME", std::string(200, 'a' + i % 26)};
    bytes += jtest::Encode(e);
    entries->push_back(e);
  }
  E last{0, "EFMAIN", "K9", "NAME", ""};
  last.value.assign(fakeEnd - bytes.size() - (14 + 6 + 2 + 4), 'z');
  bytes += jtest::Encode(last);
  entries->push_back(last);
  return bytes;
}

// The rescue copy of a rewrite that truncated the journal to its counter
// and was to append `rewrite` and leave `finalCounter` (state 'P': before
// the write-back wrote, 'W': while it wrote).
inline std::string RescueCopyBytes(const std::string& original, const std::string& rewrite = "",
                                   uint32_t finalCounter = 0, char state = 'P') {
  journal::RescueCopy copy;
  copy.state = journal::RescueCopy::State(state);
  copy.original = original;
  copy.truncatedLength = journal::kCounterSize;
  copy.rewrite = rewrite;
  copy.hasFinalCounter = true;
  copy.finalCounter = finalCounter;
  return journal::EncodeRescueCopy(copy);
}

// The operating system's Env with hooks, installed as the default for its
// lifetime: the shared fault Env with a call hook. A hook that returns a
// failed Status makes the call fail with it.
class HookEnv : public cvtest::FaultEnv {
 public:
  using OpenHook = std::function<platform::Status(const std::string& path, unsigned flags)>;
  using FileHook = std::function<platform::Status(const std::string& path, const char* op)>;

  HookEnv();
  ~HookEnv() override { platform::SetDefaultEnv(nullptr); }

  OpenHook onOpen;
  OpenHook onCreateTemp;  // "<dir><prefix>" and no flags
  FileHook onFileOp;  // "read", "write", "truncate", "sync" on an open file
  FileHook onRemove;
  std::function<void(const std::string& path, size_t asked)> onRead;
};

// A clock that calls a test's action at each sleep instead of sleeping.
class ActionClock : public platform::Clock {
 public:
  explicit ActionClock(std::function<void(int sleepNumber)> action) : action_(std::move(action)) {
    platform::SetDefaultClock(this);
  }
  ~ActionClock() override { platform::SetDefaultClock(nullptr); }
  void SleepMs(uint32_t ms) override {
    ++sleeps;
    now_ += ms;
    if (action_) action_(sleeps);
  }
  int64_t NowMs() override { return now_; }
  int sleeps = 0;

 private:
  std::function<void(int)> action_;
  int64_t now_ = 0;
};

// Answers message boxes for its lifetime and counts them.
class BoxAnswers {
 public:
  explicit BoxAnswers(std::function<platform::MessageBoxResult(int)> answer) : answer_(std::move(answer)) {
    previous_ = platform::SetMessageBoxHandler([this](const std::string& text, platform::MessageBoxButtons) {
      texts.push_back(text);
      return answer_(int(texts.size()));
    });
  }
  ~BoxAnswers() { platform::SetMessageBoxHandler(previous_); }
  std::vector<std::string> texts;

 private:
  std::function<platform::MessageBoxResult(int)> answer_;
  platform::MessageBoxHandler previous_;
};

}  // namespace jtest
