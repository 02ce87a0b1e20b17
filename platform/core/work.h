// Notes that the program is at work (a file read or written, a directory
// read) or about to pause (a lock wait): the layer above may use them to show
// what it drew before the work or the pause began. Nothing below the UI knows
// what the hooks do.
#pragma once

namespace platform {

using WorkHook = void (*)();

// Replaces the hook (nullptr: none).
void SetWorkHook(WorkHook hook);
// Calls the hook, if any.
void NoteWork();

// The same for a pause: the program waits on the clock, for nothing the user
// does, so whatever it drew should be seen now.
void SetPauseHook(WorkHook hook);
void NotePause();

}  // namespace platform
