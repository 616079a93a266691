// What the host program sets in its own process before a command runs. The
// task library sets none of it: signal dispositions, resource limits and the
// environment belong to the process that loads it, and the suite's own
// scheduler, which loads it too, keeps its own (docs/reliability.md).
#pragma once

namespace tool {

// First thing in main. SIGXFSZ is ignored, so a write past the file-size
// limit (ulimit -f) fails as a full disk does instead of killing the run
// (there is no such signal on Windows); SSLKEYLOGFILE leaves the
// environment, so that the transport loaded for the usage report writes no
// TLS secrets wherever it names.
void PrepareProcess();

// With a secret configured: the process makes no core dump and cannot be
// dumped or traced by another process of the same user (RLIMIT_CORE 0 and
// PR_SET_DUMPABLE 0 on Linux; on Windows, error reporting is not invoked
// for a crash, so it writes no dump). For the rest of the process.
void KeepOutOfDumps();

// --core-dumps allow: support asked for dumps, secrets and all
// (opt_core_dumps.cpp).
bool CoreDumpsAllowed();

}  // namespace tool
