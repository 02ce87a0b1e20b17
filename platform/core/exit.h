// Exit procedures: what must run however the program ends (databases closed, the
// terminal given back). They run in reverse order of installation, each once.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

using ExitProc = void (*)(void* context);

// False when the registry is full (64 procedures) or the pair is installed already.
bool InstallExitProc(ExitProc proc, void* context = nullptr);
// Takes a procedure out without running it; false when it was not installed.
bool RemoveExitProc(ExitProc proc, void* context = nullptr);
// Runs the installed procedures, the last installed first, each taken out before it runs
// (so a procedure that ends the program does not run itself again).
void RunExitProcs();
std::size_t ExitProcCount();

// A return from main and std::exit run the procedures too (they are hooked to atexit).

// The normal end: exit procedures, then the process ends with code.
[[noreturn]] void ExitProgram(int code);
// The end after a failure: exit procedures (the terminal is back to normal then), the
// message on standard error, then the process ends with code.
[[noreturn]] void FatalExit(int code, std::string_view message);

// SIGTERM, SIGHUP and SIGINT are only noted; the program sees PendingTermination() from
// where it waits for input and ends through its normal path. Blocking calls are
// interrupted (no SA_RESTART) so that the wait returns. SIGPIPE is ignored.
// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) run the crash hook once, then
// the signal's default action.
void InstallSignalHandlers();
// The noted signal, 0 when none.
int PendingTermination();
// Notes an end the program must make as a termination signal would (its terminal
// went away); the first note stays.
void RequestTermination(int signal);
void ClearPendingTermination();

// Must be async-signal-safe (write(2) of fixed bytes, tcsetattr): it restores the
// terminal after a crash. Null removes it.
using CrashHook = void (*)();
void SetCrashHook(CrashHook hook);

}  // namespace platform
