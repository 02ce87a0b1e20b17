#include "platform/core/work.h"

namespace platform {

namespace {
WorkHook gHook = nullptr;
WorkHook gPauseHook = nullptr;
}  // namespace

void SetWorkHook(WorkHook hook) { gHook = hook; }

void NoteWork() {
  if (gHook != nullptr) gHook();
}

void SetPauseHook(WorkHook hook) { gPauseHook = hook; }

void NotePause() {
  if (gPauseHook != nullptr) gPauseHook();
}

}  // namespace platform
