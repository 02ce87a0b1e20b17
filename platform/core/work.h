// A note that the program is at work (a file read or written, a directory
// read): the layer above may use it to show what it drew before the work
// began. Nothing below the UI knows what the hook does.
#pragma once

namespace platform {

using WorkHook = void (*)();

// Replaces the hook (nullptr: none).
void SetWorkHook(WorkHook hook);
// Calls the hook, if any.
void NoteWork();

}  // namespace platform
