// The usage record a direct reindex posts when it deleted duplicate
// records: the account, the workstation and the two run counters, posted
// through the suite's transport library to the reporting table. Best
// effort: every failure is swallowed, and the transport library is loaded
// for this one report only. Runs on the caller's thread; no state is kept.
#pragma once

#include <cstdint>

namespace reporting {

void SendUsageReport(int32_t clientraSize, int32_t recordsImpacted);

}  // namespace reporting
