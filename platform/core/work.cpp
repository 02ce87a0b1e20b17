#include "platform/core/work.h"

namespace platform {

namespace {
WorkHook gHook = nullptr;
}  // namespace

void SetWorkHook(WorkHook hook) { gHook = hook; }

void NoteWork() {
  if (gHook != nullptr) gHook();
}

}  // namespace platform
