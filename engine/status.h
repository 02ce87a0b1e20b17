// The engine's status words and the outcome of its steps. The internals return
// an Outcome; the public entry points put it in the status words, where the
// callers of the engine read it: EngineStatus goes false at a failing call and
// EngineErrorCode keeps that call's code until the next call clears it.
#pragma once

#include <cstdint>
#include <span>

#include "engine/errors.h"
#include "platform/core/text.h"

namespace engine {

// The four status words, as one record that can be saved and restored.
struct EngineStatusBlock {
  bool EngineStatus = true;
  int16_t EngineErrorCode = 0;
  uint16_t FirstDosError = 0;     // error number of the first failing system call
  uint16_t FirstDosFunction = 0;  // function word of that call
};

extern bool EngineStatus;
extern int16_t EngineErrorCode;
extern uint16_t FirstDosError;
extern uint16_t FirstDosFunction;

// What a step of the engine comes to: success, or a failure and its code.
class [[nodiscard]] Outcome {
 public:
  constexpr Outcome() = default;
  static constexpr Outcome Failure(int16_t code) { return Outcome(code); }
  constexpr bool Ok() const { return !failed_; }
  constexpr int16_t Code() const { return code_; }

 private:
  constexpr explicit Outcome(int16_t code) : code_(code), failed_(true) {}
  int16_t code_ = 0;
  bool failed_ = false;
};

// Set only by a critical-error handler; read and cleared by CheckCriticalError.
extern bool DriveNotReadyFlag;
extern bool AccessFailedFlag;

// The pending run-time input/output result that CheckCriticalError reads (and
// thereby clears). Nothing sets it in production; tests set it to 152.
extern int16_t PendingIoResult;

// The run time's critical-error handler of the protected-mode program: the call fails
// and the pending result tells why (150 + the critical-error code; 152 drive not ready).
uint8_t RunTimeCriticalError(uint8_t code, uint16_t dosError);

// Selects the text set of EngineErrorText; 2 is English, the only set there is.
constexpr uint8_t ErrorTextLanguage = 2;

void ClearEngineStatus();
void SaveEngineStatus(EngineStatusBlock& block);
void RestoreEngineStatus(const EngineStatusBlock& block);

// The status words as they are at its making, put back at the end of its
// scope: what the steps in between do to them is not the caller's outcome.
// Saved() is what was kept; Drop() lets the steps' outcome stand instead.
class KeepEngineStatus {
 public:
  KeepEngineStatus() { SaveEngineStatus(saved_); }
  ~KeepEngineStatus() {
    if (keep_) RestoreEngineStatus(saved_);
  }
  KeepEngineStatus(const KeepEngineStatus&) = delete;
  KeepEngineStatus& operator=(const KeepEngineStatus&) = delete;
  const EngineStatusBlock& Saved() const { return saved_; }
  void Drop() { keep_ = false; }

 private:
  EngineStatusBlock saved_;
  bool keep_ = true;
};

// Runs a clean-up step without letting it change the status of the failure
// being cleaned up; what the step returns is dropped with it.
template <class Step>
void Quietly(Step&& s) {
  const KeepEngineStatus kept;
  static_cast<void>(s());
}

// Results dropped on purpose, the reason in the name. LeftInStatus: the step
// left its outcome in the status words, and they carry it to the caller.
// NotTheOutcome: a clean-up or a best-effort step, whose result is not what
// the caller is told (that is the failure being cleaned up, or nothing).
inline void LeftInStatus(bool) {}
inline void NotTheOutcome(bool) {}
inline void NotTheOutcome(Outcome) {}

// Where an outcome meets the status words: a failure sets them (EngineStatus
// false, EngineErrorCode its code), a success leaves them; true for a success.
// The entry points report the outcome of their call so; so do the steps that
// still report in the status words, where they call one that returns it.
// Inline: a step in key order reports its outcome at every call.
inline bool Report(Outcome outcome);
// The failure that a step still reporting in the status words left there.
Outcome StatusFailure();

// A failing step: EngineStatus = false, EngineErrorCode = Code.
void SetEngineError(int16_t code);

inline bool Report(Outcome outcome) {
  if (outcome.Ok()) [[likely]]
    return true;
  SetEngineError(outcome.Code());
  return false;
}

// Bookkeeping of system calls: before a call, NoteDosFunction names it while no
// system error is recorded yet; after a failure, NoteDosError keeps the first
// error number. Once FirstDosError is set neither word changes.
void NoteDosFunction(uint16_t function);
void NoteDosError(uint16_t error);
// Forgets both: the next call noted is the first again.
void ForgetDosNotes();

// After each system call: a drive-not-ready (flag or pending result 152) gives
// ErrDriveNotReady, else an access failure ErrAccess; a success when neither.
// CheckCriticalError puts it in the status words, true when it raised an error.
Outcome CriticalError();
[[nodiscard]] bool CheckCriticalError();

// The text of a code; "" for a code without a row (0 included).
platform::Text255 EngineErrorText(int16_t code);
// The text a box shows for a code: the object layer's for its codes (8100 to
// 8108), else EngineErrorText's.
platform::Text255 ErrorText(int16_t code);

// The kind of the current EngineErrorCode, and of any code.
uint16_t EngineErrorKind();
uint16_t EngineErrorKindOf(int16_t code);

// The text table: one row per code or range of codes sharing one name.
struct EngineErrorRow {
  int16_t From;
  int16_t To;
  const char* Text;
  uint16_t Kind;
};
std::span<const EngineErrorRow> EngineErrorTable();

}  // namespace engine
