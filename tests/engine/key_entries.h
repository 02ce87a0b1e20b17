// The insert and the remove of one key entry as a step that reports in the
// status words: false on a failure and when nothing changed (no code then).
#pragma once

#include <cstdint>

#include "engine/btree.h"
#include "engine/status.h"

inline bool InsertEntryReported(engine::Fileblock* f, int keyNr, int32_t ref, const uint8_t* key) {
  bool changed = false;
  if (!engine::Report(engine::InsertKeyEntry(f, keyNr, ref, key, changed))) return false;
  engine::EngineStatus = changed;
  return changed;
}

inline bool RemoveEntryReported(engine::Fileblock* f, int keyNr, int32_t ref, const uint8_t* key) {
  bool changed = false;
  if (!engine::Report(engine::RemoveKeyEntry(f, keyNr, ref, key, changed))) return false;
  engine::EngineStatus = changed;
  return changed;
}
