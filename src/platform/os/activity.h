// What library work is doing that the program running it may show or
// report: a wait for a file another program holds, the table being worked
// on, what became of each table and journal, a usage report about to be
// posted. The library tells through the
// Note functions; nothing happens when no observer is set. The host program
// and the task library share this layer (os/host_link.h on Windows), so an
// observer the host sets sees what the library tells.
//
// Thread safety: the Note functions may be called from any thread; they
// call the observer on the calling thread, which must not throw (what it
// throws is dropped, so a retry loop goes on). Set or clear the observer
// only while no other thread does library work, before and after a call
// into the library. Ownership: the observer is not owned; whoever sets it
// keeps it alive until it is cleared with SetActivityObserver(nullptr).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

enum class ActivityKind {
  kWait,           // about to wait before trying subject again
  kTable,          // subject is the table now worked on
  kUsageReport,    // a usage report is about to be posted
  kTableResult,    // subject's treatment ended: code, and message when it failed
  kJournalResult,  // subject's repair or compaction ended: outcome, and message
  // The run stopped on a stop request (stop_request.h): subject says what
  // it counted ("tables", "journals"), attempt how many were done, maximum
  // how many there were.
  kInterrupted,
  // Something the operator should read that changes what the run does;
  // subject is the text ("main program not looked for: no display ...").
  kNotice,
  kFailure,        // the call ends on a failure: subject the file (or empty), reason what happened
};

// What became of a journal.
inline constexpr std::string_view kJournalDone = "done";
inline constexpr std::string_view kJournalHeld = "held";            // by another program after every wait
inline constexpr std::string_view kJournalLeftAlone = "left alone";  // left as it was, message says why

struct Activity {
  ActivityKind kind = ActivityKind::kWait;
  std::string_view subject;  // the file waited for, worked on or done with
  std::string_view reason;   // a wait's cause, in words ("held by another program");
                             // a journal result's outcome (kJournal...)
  int attempt = 0;           // a wait's: the attempts made so far, 1 after the first
  int maximum = 0;           // a wait's: the attempts its loop makes at most
  std::string_view step;     // a wait's: what its loop does ("probing", "loading", "opening")
  int code = 0;              // a table result's: 0 done, else the engine's code
  std::string_view message;  // a result's: the engine's message (path, errno) or the notice
};

class ActivityObserver {
 public:
  virtual ~ActivityObserver() = default;
  virtual void OnActivity(const Activity& activity) = 0;
};

// nullptr clears it. Returns the observer set before.
ActivityObserver* SetActivityObserver(ActivityObserver* observer);
// The one set here, or nullptr.
ActivityObserver* CurrentActivityObserver();
// A usage report the library set out to post and did not: a kUsageReport
// activity whose reason says why.
void NoteUsageReportWithheld(std::string_view reason);

void NoteActivity(const Activity& activity);
// step names the loop, so that two loops waiting for one file are told apart.
void NoteWait(std::string_view subject, std::string_view step, std::string_view reason, int attempt, int maximum);
void NoteTable(std::string_view tablePath);
void NoteTableResult(std::string_view tablePath, int code, std::string_view message);
void NoteJournalResult(std::string_view journalPath, std::string_view outcome, std::string_view message);
void NoteUsageReport();
void NoteInterrupted(std::string_view what, int done, int total);
void NoteNotice(std::string_view text);

// A thread's window kept alive through the waits of that thread: told of
// each wait before it, pumped (repainted, its messages dispatched) while the
// wait lasts, and told when it is over. The run's progress window sets
// itself for the thread that made it. Called on that thread only.
class WaitDisplay {
 public:
  virtual ~WaitDisplay() = default;
  virtual void WaitStarts(const Activity& wait) = 0;
  virtual void Pump() = 0;
  virtual void WaitEnds() = 0;
};
// For the calling thread; nullptr clears it. Returns the one set before.
WaitDisplay* SetThreadWaitDisplay(WaitDisplay* display);

// The wait of a retry loop before attempt + 1: told to the observer
// (NoteWait) and the thread's wait display, then ms through the clock with
// the display pumped meanwhile. False when a stop was requested
// (stop_request.h), at once or with the wait cut short: the loop then gives
// up as when its attempts are used up, which leaves its file as it was.
bool WaitBeforeRetry(std::string_view subject, std::string_view step, std::string_view reason, int attempt, int maximum,
                     uint32_t ms);

// A call into the library that ends on a failure it reports by its result
// (the exports let no exception out): what failed and why.
void NoteFailure(std::string_view subject, std::string_view reason);

}  // namespace platform
