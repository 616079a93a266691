// --progress: where the library's progress windows are seen. The host shows
// them itself on a terminal (the text, the percentage and the elapsed time)
// and as time-stamped JSON lines; an X11 window comes from the platform.
#pragma once

namespace tool {

// Before a command calls the library: without --progress, picks the display
// (an X11 window when there is a display, else a terminal line, else none).
void PrepareProgress();

// Under --progress json: the final event, {"event":"result",...}. Nothing
// in the other modes.
void ProgressResult(int exitCode, int taskResult);

}  // namespace tool
