// A request from outside the work to stop it soon: the host program's
// handler of SIGINT and SIGTERM asks, and the library's runs look between
// tables and journals and before each wait for a file another program
// holds. The work then ends where it stands with nothing half done.
//
// Thread safety: RequestStop is async-signal-safe and may be called from
// any thread or a signal handler; the others from any thread.
#pragma once

namespace platform {

// reason: the signal's number (any non-zero value); the first one stays.
void RequestStop(int reason);
// 0 when no stop was asked for, else the first reason given.
int StopRequested();
// Forgets the request (before the next call into the library).
void ClearStopRequest();

}  // namespace platform
