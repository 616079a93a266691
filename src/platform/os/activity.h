// What library work is doing that the program running it may show or
// report: a wait for a file another program holds, the table being worked
// on, a usage report about to be posted. The library tells through the
// Note functions; nothing happens when no observer is set. The host program
// and the task library share this layer, so an observer the host sets sees
// what the library tells.
//
// Thread safety: the Note functions may be called from any thread; they
// call the observer on the calling thread, which must not throw (what it
// throws is dropped, so a retry loop goes on). Set or clear the observer
// only while no other thread does library work, before and after a call
// into the library. Ownership: the observer is not owned; whoever sets it
// keeps it alive until it is cleared with SetActivityObserver(nullptr).
#pragma once

#include <string_view>

namespace platform {

enum class ActivityKind {
  kWait,         // about to wait before trying subject again
  kTable,        // subject is the table now worked on
  kUsageReport,  // a usage report is about to be posted
  kFailure,      // the call ends on a failure: subject the file (or empty), reason what happened
};

struct Activity {
  ActivityKind kind = ActivityKind::kWait;
  std::string_view subject;  // the file waited for or worked on
  std::string_view reason;   // a wait's cause, in words ("held by another program")
  int attempt = 0;           // a wait's: the attempts made so far, 1 after the first
  int maximum = 0;           // a wait's: the attempts its loop makes at most
};

class ActivityObserver {
 public:
  virtual ~ActivityObserver() = default;
  virtual void OnActivity(const Activity& activity) = 0;
};

// nullptr clears it. Returns the observer set before.
ActivityObserver* SetActivityObserver(ActivityObserver* observer);

void NoteActivity(const Activity& activity);
void NoteWait(std::string_view subject, std::string_view reason, int attempt, int maximum);
void NoteTable(std::string_view tablePath);
void NoteUsageReport();
// A call into the library that ends on a failure it reports by its result
// (the exports let no exception out): what failed and why.
void NoteFailure(std::string_view subject, std::string_view reason);

}  // namespace platform
