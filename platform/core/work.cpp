/*
 * Keeps two replaceable callbacks, one for work and one for pauses, and calls each only while it
 * is set.
 */
#include "platform/core/work.h"

namespace platform {

namespace {
WorkHook Hook = nullptr;
WorkHook PauseHook = nullptr;
}  // namespace

void SetWorkHook(WorkHook hook) { Hook = hook; }

void NoteWork() {
  if (Hook != nullptr) Hook();
}

void SetPauseHook(WorkHook hook) { PauseHook = hook; }

void NotePause() {
  if (PauseHook != nullptr) PauseHook();
}

}  // namespace platform
