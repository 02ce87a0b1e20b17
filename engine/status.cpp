/*
 * Keeps the engine's global status words and translates failures into codes, texts and kinds. A
 * critical error arrives as a flag or a pending result; CriticalError consumes it and returns an
 * Outcome, which CheckCriticalError passes through Report into the status words. The system-call
 * notes are kept separately from that path. The lookups by code search two constant tables and
 * change no state.
 */
#include "engine/status.h"

#include <cstdio>

namespace engine {

bool EngineStatus = true;
int16_t EngineErrorCode = 0;
uint16_t FirstDosError = 0;
uint16_t FirstDosFunction = 0;
bool DriveNotReadyFlag = false;
bool AccessFailedFlag = false;
int16_t PendingIoResult = 0;

namespace {

constexpr int16_t IoDriveNotReady = 152;

// Pastes Kind onto ErrorKind, so a list entry whose kind has no such constant does not compile.
#define VESMARA_ENGINE_CODE_ROW(Name, From, To, Text, Kind) {From, To, Text, ErrorKind##Kind},
constexpr EngineErrorRow Rows[] = {VESMARA_ENGINE_CODES(VESMARA_ENGINE_CODE_ROW)};
constexpr EngineErrorRow ObjectRows[] = {VESMARA_OBJECT_CODES(VESMARA_ENGINE_CODE_ROW)};
#undef VESMARA_ENGINE_CODE_ROW

// Both ends of a range count as inside, and the first matching row wins, so row order matters if
// ranges overlap.
const EngineErrorRow* RowIn(std::span<const EngineErrorRow> rows, int16_t code) {
  for (const EngineErrorRow& row : rows)
    if (code >= row.From && code <= row.To) return &row;
  return nullptr;
}

const EngineErrorRow* RowOf(int16_t code) { return RowIn(Rows, code); }

}  // namespace

void ClearEngineStatus() {
  EngineStatus = true;
  EngineErrorCode = 0;
  FirstDosError = 0;
  FirstDosFunction = 0;
  DriveNotReadyFlag = false;
  AccessFailedFlag = false;
  // A critical error of a call made outside the engine fails no engine call.
  PendingIoResult = 0;
}

uint8_t RunTimeCriticalError(uint8_t code, uint16_t) {
  PendingIoResult = int16_t(150 + code);
  return 3;  // fail
}

void SaveEngineStatus(EngineStatusBlock& block) {
  block.EngineStatus = EngineStatus;
  block.EngineErrorCode = EngineErrorCode;
  block.FirstDosError = FirstDosError;
  block.FirstDosFunction = FirstDosFunction;
}

// The two flags and the pending result are not in the block: a critical error raised since the
// save survives the restore.
void RestoreEngineStatus(const EngineStatusBlock& block) {
  EngineStatus = block.EngineStatus;
  EngineErrorCode = block.EngineErrorCode;
  FirstDosError = block.FirstDosError;
  FirstDosFunction = block.FirstDosFunction;
}

void SetEngineError(int16_t code) {
  EngineStatus = false;
  EngineErrorCode = code;
}

// Calls 10 and 11 noted, then error 5: the function word stays 11, whatever is noted later.
void NoteDosFunction(uint16_t function) {
  if (FirstDosError == 0) FirstDosFunction = function;
}

void NoteDosError(uint16_t error) {
  if (FirstDosError == 0) FirstDosError = error;
}

void ForgetDosNotes() {
  FirstDosError = 0;
  FirstDosFunction = 0;
}

Outcome StatusFailure() { return Outcome::Failure(EngineErrorCode); }

Outcome CriticalError() {
  bool notReady = DriveNotReadyFlag;
  if (!notReady) {
    // Reading the pending result clears it.
    notReady = PendingIoResult == IoDriveNotReady;
    PendingIoResult = 0;
  }
  if (notReady) {
    // Clears the access flag too, so that the next check does not report ErrAccess for the same
    // call.
    DriveNotReadyFlag = false;
    AccessFailedFlag = false;
    return Outcome::Failure(ErrDriveNotReady);
  }
  if (AccessFailedFlag) {
    AccessFailedFlag = false;
    return Outcome::Failure(ErrAccess);
  }
  return {};
}

// Inverts Report. Without a critical error, a failure already in the status words stays there.
bool CheckCriticalError() { return !Report(CriticalError()); }

platform::Text255 EngineErrorText(int16_t code) {
  platform::Text255 text;
  if (ErrorTextLanguage != 2) return text;
  // Tested before the table: 9505 gives "DOS error code <5>".
  if (code >= 9500 && code <= 9899) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "DOS error code <%d>", code - 9500);
    text.Assign(buf);
    return text;
  }
  if (const EngineErrorRow* row = RowOf(code)) text.Assign(row->Text);
  return text;
}

platform::Text255 ErrorText(int16_t code) {
  if (const EngineErrorRow* row = RowIn(ObjectRows, code)) return platform::Text255::Cut(row->Text);
  return EngineErrorText(code);
}

uint16_t EngineErrorKindOf(int16_t code) {
  if (code == 0) return ErrorKindNone;
  if (const EngineErrorRow* row = RowOf(code)) return row->Kind;
  if (const EngineErrorRow* row = RowIn(ObjectRows, code)) return row->Kind;
  // Reached only by codes without a row; a row's own kind takes precedence over this range.
  if (code >= FirstKeyNotFoundCode && code <= LastKeyNotFoundCode) return ErrorKindNotFound;
  return ErrorKindOther;
}

uint16_t EngineErrorKind() { return EngineErrorKindOf(EngineErrorCode); }

std::span<const EngineErrorRow> EngineErrorTable() { return Rows; }

}  // namespace engine
