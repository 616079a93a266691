#include "journal/journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "journal/buffered_file.h"
#include "journal/install_paths.h"
#include "journal/journal_lock.h"
#include "journal/journal_rescue.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/framework/message_box.h"

namespace {

// Reads the held file whole into bytes (length bytes); false when a read
// failed, with *size the bytes read before it.
bool ReadHeldFile(platform::BinaryFile& file, char* bytes, uint64_t length, size_t* size) {
  *size = 0;
  try {
    file.Seek(0, platform::BinaryFile::kBegin);
    while (*size < length) {
      size_t got = file.Read(bytes + *size, size_t(length - *size));
      if (got == 0) break;
      *size += got;
    }
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

// One write pass of an append; false with *osError set when it failed.
// *undone says why a rewrite's write-back was left to the copy's restore.
bool WritePass(const JournalEntryList& list, const std::string& path, bool countUpdate, uint16_t retries,
               const journal::RewriteTarget* rewrite, int* osError, std::string* undone) {
  zBufferedFile file;
  platform::Status openError;
  if (!OpenWithRetry(path, file, journal::kAppendMode, retries, journal::kRetryDelaySeconds, &openError)) {
    *osError = openError.sysError();
    return false;
  }
  std::unique_ptr<uint8_t[]> buffer;
  try {
    const uint64_t end = file.SeekToEnd();
    if (rewrite) {
      // Appended to since the truncation, or the copy is another's: left to
      // the copy's restore.
      if (end != rewrite->plan->truncatedLength) {
        *undone = "another workstation wrote to it during the rewrite";
        file.Close();
        return true;
      }
      if (!journal::MarkRescueWriting(rewrite->journalPath, rewrite->rescue)) {
        *undone = "its rescue copy is no longer this rewrite's";
        file.Close();
        return true;
      }
      file.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(rewrite->plan->rewrite.data()));
      file.bufferedCount = uint32_t(rewrite->plan->rewrite.size());
      file.FlushBuffer();
      if (rewrite->plan->hasFinalCounter) {
        uint8_t counter[journal::kCounterSize];
        journal::EncodeCounter(rewrite->plan->finalCounter, counter);
        file.Seek(0, platform::BinaryFile::kBegin);
        file.Write(counter, sizeof counter);
      }
      // The rewritten journal is durable before its rescue copy goes, and
      // the copy goes while the journal is still held.
      file.Flush();
      try {
        journal::RemoveOwnRescueCopy(rewrite->journalPath, rewrite->rescue);
      } catch (const platform::FileException&) {
        // The entries are written: another pass would write them twice. A
        // copy left behind tells the next load that the rewrite finished.
      }
      file.buffer = nullptr;
      file.Close();
      return true;
    }
    // A file too short to hold a counter holds neither counter nor entry: the
    // append starts it over, or the counter written afterwards would land on
    // the first entry put.
    const bool needsCounter = end < journal::kCounterSize;
    if (needsCounter) file.Seek(0, platform::BinaryFile::kBegin);
    size_t size = needsCounter ? journal::kCounterSize : 0;
    for (const JournalEntry& e : list) size += journal::EncodedSize(e);
    buffer.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
      *osError = ENOMEM;
      return false;
    }
    file.buffer = buffer.get();
    file.bufferedCount = 0;
    if (needsCounter) {
      const uint8_t zero[journal::kCounterSize] = {0, 0, 0, 0};
      file.PutBytes(zero, sizeof zero);
    }
    for (const JournalEntry& e : list) file.bufferedCount += uint32_t(journal::EncodeEntry(e, file.buffer + file.bufferedCount));
    file.FlushBuffer();

    uint8_t stored[journal::kCounterSize];
    file.Seek(0, platform::BinaryFile::kBegin);
    if (file.Read(stored, sizeof stored) == sizeof stored) {
      uint32_t counter = stored[0] == journal::kStartMarker ? 1 : journal::DecodeCounter(stored) + (countUpdate ? 1 : 0);
      journal::EncodeCounter(counter, stored);
      file.Seek(0, platform::BinaryFile::kBegin);
      file.Write(stored, sizeof stored);
    }
    file.buffer = nullptr;
    file.Close();
  } catch (const platform::FileException& e) {
    file.buffer = nullptr;
    file.Abort();
    *osError = e.osError();
    return false;
  }
  return true;
}

// Why an open of path failed, in the system's words, on one line (the
// detail lines of the tune-up log are one line each). The Env's message
// names the path as it opened it: that name is left out.
std::string OpenFailureReason(const platform::Status& s, const std::string& path) {
  std::string reason = s.message();
  for (const std::string& named :
       {path, platform::NormalizeSeparators(path), platform::DefaultEnv()->ResolvePath(path)}) {
    const std::string prefix = named + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) {
      reason.erase(0, prefix.size());
      break;
    }
  }
  for (char& c : reason)
    if (c == '\r' || c == '\n') c = ' ';
  return reason.empty() ? s.ToString() : reason;
}

}  // namespace

namespace journal {

void AddNotices(std::vector<std::string>* notices, const std::vector<std::string>& more) {
  for (const std::string& n : more) {
    if (std::find(notices->begin(), notices->end(), n) == notices->end()) notices->push_back(n);
  }
}

std::string AppendFailureText(const std::string& path, int errorCode) {
  static const char kFormat[] =
      "Corvantis was unable to open and update the following Clientra journal file:\n%s\nError Code: %d\n\n"
      "This file is used to synchonize Clientra data and status changes to all of\nthe workstations on your "
      "network. In order to ensure that no other\nworkstation has this file open, please close Corvantis on other "
      "workstations\nand Click 'OK' to try saving again.\n\nIf you select to 'Cancel', these Clientra updates will "
      "only be visible on the\nClientra of this workstation. If you click 'Cancel' and the return is marked\nfor EF "
      "you should call Technical Support to ensure that your Clientra is\nupdated correctly.";
  int n = std::snprintf(nullptr, 0, kFormat, path.c_str(), errorCode);
  std::string text(size_t(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), kFormat, path.c_str(), errorCode);
  text.resize(size_t(n));
  return text;
}

std::string AppendEntriesTo(JournalEntryList& list, const std::string& path, bool countUpdate,
                            const RewriteTarget* rewrite) {
  platform::SingleLock lock(&journalLock, true);
  if (list.empty()) return std::string();
  platform::Env* env = platform::DefaultEnv();
  if (env->FileExists(path)) SetJournalReadOnly(path, false);
  uint16_t retries = kAppendRetries;
  std::string undone;
  for (;;) {
    int osError = 0;
    if (WritePass(list, path, countUpdate, retries, rewrite, &osError, &undone)) break;
    const std::string& shown = rewrite ? rewrite->shownPath : path;
    if (platform::ShowMessageBox(AppendFailureText(shown, osError), platform::kMbOkCancel) != platform::kIdOk) {
      undone = "it could not be written (error " + std::to_string(osError) + ")";
      break;
    }
    retries = kAppendUserRetries;
  }
  list.clear();
  SetJournalReadOnly(path, true);
  return undone;
}

}  // namespace journal

JournalFile::JournalFile(const std::string& path) { Load(path); }

JournalFile::~JournalFile() {
  try {
    Close();
  } catch (const std::exception&) {
    // The file is let go either way.
  }
}

void JournalFile::LeaveAlone(std::string notice) {
  leftAlone_ = notice;
  // A load tried again says the same once.
  if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end()) notices_.push_back(std::move(notice));
}

void JournalFile::Load(const std::string& given) {
  entries.clear();
  skipped_.clear();
  complete_ = false;
  unopenable_ = false;
  held_ = false;
  requested_ = given;
  platform::Env* env = platform::DefaultEnv();
  const std::string placed = journal::PlaceJournalPath(given);
  if (!env->FileExists(placed)) return;
  journal::SetJournalReadOnly(placed, false);
  if (file) {
    file->Abort();
    file.reset();
  }
  try {
    file = std::make_unique<platform::BinaryFile>();
    platform::Status openError;
    isOpen = OpenWithRetry(placed, *file, journal::kLoadMode, journal::kLoadRetries, journal::kRetryDelaySeconds,
                           &openError);
    if (!isOpen) {
      // Held after every wait: the next run tries again, as it always has.
      // Anything else no wait would have changed: said at once.
      unopenable_ = openError.kind() != platform::Status::kSharingViolation;
      held_ = !unopenable_;
      if (unopenable_) {
        LeaveAlone("Journal " + given + " left as it is: it cannot be opened (" +
                   OpenFailureReason(openError, placed) + ")");
      } else {
        LeaveAlone("Journal " + given + " left as it is: held by another program after " +
                   std::to_string(journal::kLoadRetries) + " waits; the next run tries again");
      }
      return;
    }
    path = given;
    opened_ = placed;
    std::string aside;
    const journal::RescueOutcome rescue = journal::RestoreRescueCopy(placed, *file, &aside);
    if (rescue == journal::RescueOutcome::kMovedAside) {
      notices_.push_back("Unreadable rescue copy of journal " + given + " moved to " + aside +
                         " and kept for support; the journal is maintained as it is");
    } else if (rescue == journal::RescueOutcome::kKept) {
      LeaveAlone("Journal " + given + " left as it is: its rescue copy cannot be read or moved aside");
    }
    const bool restorable = rescue != journal::RescueOutcome::kKept;
    // A journal too large to hold is not loaded, and so never rewritten.
    const uint64_t length = file->GetLength();
    if (length > journal::kMaxScanBytes) {
      LeaveAlone("Journal " + given + " left as it is: " + std::to_string(length) +
                 " bytes are more than a journal load reads");
      return;
    }
    journal::HeldTextBlock bytes(journal::TextBlock::New(size_t(length)));
    size_t size = 0;
    // After a failed read what was read is loaded, but the journal is not
    // rewritten from it.
    const bool whole = ReadHeldFile(*file, bytes->bytes(), length, &size);
    // Every entry kept takes at least its overhead and one table byte, so
    // this bounds the count; the list then never regrows, and the capacity
    // no entry reaches is never touched.
    entries.reserve(size / (journal::kEntryOverhead + 1));
    journal::ScanJournal(bytes.get(), size, &entries, &skipped_);
    complete_ = restorable && whole;
  } catch (const platform::Exception&) {
    // What was read stays; the journal is not rewritten from it.
  } catch (const std::bad_alloc&) {
  }
}

uint32_t JournalFile::ReadUpdateCount() {
  if (!isOpen || !file) return 0;
  uint8_t bytes[journal::kCounterSize];
  file->Seek(0, platform::BinaryFile::kBegin);
  if (file->Read(bytes, sizeof bytes) < sizeof bytes) return 0;
  return journal::DecodeCounter(bytes);
}

void JournalFile::Close() {
  if (!isOpen || !file) return;
  std::string held = file->GetFilePath();
  std::unique_ptr<platform::BinaryFile> f = std::move(file);
  isOpen = false;
  try {
    f->Close();
  } catch (...) {
    journal::SetJournalReadOnly(held, true);
    throw;
  }
  journal::SetJournalReadOnly(held, true);
}

void JournalFile::AppendEntries(JournalEntryList& list, const std::string& path, bool countUpdate) {
  journal::AppendEntriesTo(list, path, countUpdate, nullptr);
}

void JournalFile::Rewrite(std::optional<uint32_t> counter, uint32_t finalCounter) {
  journal::RewritePlan plan;
  plan.truncatedLength = counter ? journal::kCounterSize : 0;
  plan.truncatedCounter = counter.value_or(0);
  // An empty file gets a counter of 0 with its first entries.
  if (!counter && !entries.empty()) plan.rewrite.assign(journal::kCounterSize, '\0');
  for (const JournalEntry& e : entries) journal::AppendEncoded(e, &plan.rewrite);
  plan.hasFinalCounter = counter || !entries.empty();
  plan.finalCounter = counter ? finalCounter : 0;
  if (plan.rewrite.size() > journal::kMaxScanBytes) {
    // Retired keys' entries can take a journal near the limit past it.
    complete_ = false;
    LeaveAlone("Journal " + requested_ + " left as it was: its rewrite would be larger than a load reads");
    return;
  }

  journal::RescueStamp stamp;
  try {
    stamp = journal::SaveRescueCopy(opened_, *file, plan);
  } catch (const platform::FileException& e) {
    // Nothing is truncated unsaved. The entries in memory are no longer the
    // file's, so this journal object rewrites nothing more.
    complete_ = false;
    try {
      journal::RemoveRescueCopy(opened_);  // saved, but not made durable
    } catch (const platform::FileException&) {
    }
    LeaveAlone("Journal " + requested_ + " left as it was: its rescue copy could not be saved (" + e.what() + ")");
    return;
  }
  file->SetLength(0);
  file->Flush();
  if (counter) {
    uint8_t bytes[journal::kCounterSize];
    journal::EncodeCounter(*counter, bytes);
    file->Seek(0, platform::BinaryFile::kBegin);
    file->Write(bytes, sizeof bytes);
  }
  const std::string target = opened_;
  if (plan.rewrite.empty()) {
    // Nothing to append: the truncated journal is the result.
    file->Flush();
    journal::RemoveRescueCopy(target);
    Close();
  } else {
    Close();
    const journal::RewriteTarget rewrite{target, requested_, &plan, stamp};
    const std::string undone = journal::AppendEntriesTo(entries, target, false, &rewrite);
    // The load below puts the rescue copy back: the journal ends as it was.
    if (!undone.empty())
      LeaveAlone("Journal " + requested_ + " left as it was: " + undone + "; the next run tries again");
  }
  Load(requested_);
}
