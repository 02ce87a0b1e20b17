// The critical-error chain of the real-mode program. DOS asks the handler on its
// critical-error vector what to do about a failing device or a sharing conflict; the
// engine's handler notes a drive that is not ready, and the lock drivers' handler in
// front of it fails sharing and lock conflicts at once, without asking the user. The
// engine's file layer turns the noted flags into its codes (CheckCriticalError).
#pragma once

#include <cstdint>

// Critical-error codes that the handlers tell apart.
constexpr uint8_t CriticalDriveNotReady = 2;
constexpr uint8_t CriticalPrinterOutOfPaper = 9;

// Actions answered to DOS.
constexpr uint8_t CriticalIgnore = 0;
constexpr uint8_t CriticalRetry = 1;
constexpr uint8_t CriticalAbort = 2;
constexpr uint8_t CriticalFail = 3;

// Extended error classes.
constexpr uint8_t ErrorClassTemporary = 2;
constexpr uint8_t ErrorClassLocked = 10;

using CriticalErrorHandler = uint8_t (*)(uint8_t errorCode);

// A handler with its own data: the vector it found and the flag it sets (to 1).
struct CriticalErrorStub {
  CriticalErrorHandler Previous = nullptr;
  bool* Flag = nullptr;
  bool Installed = false;
};
extern CriticalErrorStub EngineCriticalStub;
extern CriticalErrorStub LockCriticalStub;

// The critical-error vector; DOS's own handler by default, which lets the call fail
// (there is no user to ask on this platform before the screen is up).
extern CriticalErrorHandler CriticalErrorVector;
uint8_t SystemCriticalErrorHandler(uint8_t errorCode);

// DOS's extended error of the failing call (function 59h): the error class; false when
// the question itself fails. Replaceable for tests.
using ExtendedErrorProc = bool (*)(uint8_t& errorClass);
extern ExtendedErrorProc ExtendedErrorQuery;
// What the default query answers: the class of the DOS error last raised through
// RaiseCriticalError (sharing and lock violations are "locked").
void NoteCriticalDosError(uint16_t dosError);

uint8_t EngineCriticalErrorHandler(uint8_t errorCode);
uint8_t LockCriticalErrorHandler(uint8_t errorCode);

// The engine module installs its handler at its start and puts the vector back at its
// exit; a lock driver puts its own in front once its checks have passed.
void HookEngineCriticalError();
void UnhookEngineCriticalError();
void HookLockCriticalError();
void UnhookLockCriticalError();

// DOS's critical errors reach the handler on the vector, and each lock driver puts its
// handler in front of the engine's when it is set up.
void ConnectCriticalErrors();

// What DOS does when a call meets a critical error: the error code goes to the handler
// on the vector, and its answer comes back.
uint8_t RaiseCriticalError(uint8_t errorCode, uint16_t dosError);
