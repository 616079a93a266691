// --progress: where the library's progress windows are seen. The host shows
// them itself on a terminal (the text, the percentage and the elapsed time)
// and as time-stamped JSON lines; an X11 window comes from the platform.
#pragma once

#include "platform/os/activity.h"

namespace tool {

// Before a command calls the library: without --progress, picks the display
// (an X11 window when there is a display, else a terminal line, else none).
void PrepareProgress();

// What the library told of during a call, as it happens: on the terminal
// the table worked on beside the window's text and a wait in its place
// ("waiting for FRONTDESK.jn1, held by another program, attempt 3 of 20");
// under --progress json a "wait", "table" or "usage report" event. Nothing
// in the other modes.
void ShowActivity(const platform::Activity& activity);
// After the call: a wait drawn with no window up is taken off the terminal.
void EndActivity();

// Under --progress json: the final event, {"event":"result",...}. Nothing
// in the other modes.
void ProgressResult(int exitCode, int taskResult);

}  // namespace tool
