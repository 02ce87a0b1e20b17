#include "platform/core/exit.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

struct Entry {
  ExitProc proc;
  void* context;
};
constexpr std::size_t MaxProcs = 64;
std::array<Entry, MaxProcs> Procs;
std::size_t ProcCount = 0;

volatile sig_atomic_t PendingSignal = 0;
std::atomic<CrashHook> InstalledCrashHook{nullptr};
volatile sig_atomic_t Crashing = 0;

void NoteTermination(int sig) { PendingSignal = sig; }

void OnCrash(int sig) {
  if (!Crashing) {
    Crashing = 1;
    CrashHook hook = InstalledCrashHook.load();
    if (hook) hook();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

alignas(16) char AltStack[64 * 1024];

}  // namespace

static void RunAtExit() { RunExitProcs(); }

bool InstallExitProc(ExitProc proc, void* context) {
  if (!proc || ProcCount == MaxProcs) return false;
  // Also a return from main or an exit() elsewhere runs them.
  static const bool hooked = std::atexit(RunAtExit) == 0;
  (void)hooked;
  for (std::size_t i = 0; i < ProcCount; ++i)
    if (Procs[i].proc == proc && Procs[i].context == context) return false;
  Procs[ProcCount++] = {proc, context};
  return true;
}

bool RemoveExitProc(ExitProc proc, void* context) {
  for (std::size_t i = 0; i < ProcCount; ++i) {
    if (Procs[i].proc == proc && Procs[i].context == context) {
      for (std::size_t j = i + 1; j < ProcCount; ++j) Procs[j - 1] = Procs[j];
      --ProcCount;
      return true;
    }
  }
  return false;
}

void RunExitProcs() {
  while (ProcCount > 0) {
    Entry e = Procs[--ProcCount];
    e.proc(e.context);
  }
}

std::size_t ExitProcCount() { return ProcCount; }

void ExitProgram(int code) {
  RunExitProcs();
  std::exit(code);
}

void FatalExit(int code, std::string_view message) {
  RunExitProcs();
  if (!message.empty()) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (message.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  std::exit(code);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = NoteTermination;
  sa.sa_flags = 0;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);

  struct sigaction ign {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, nullptr);

  // An own stack, so that the hook also runs after a stack overflow.
  stack_t ss{};
  ss.ss_sp = AltStack;
  ss.ss_size = sizeof AltStack;
  sigaltstack(&ss, nullptr);
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_handler = OnCrash;
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);
}

int PendingTermination() { return PendingSignal; }
void RequestTermination(int signal) {
  if (PendingSignal == 0) PendingSignal = signal;
}
void ClearPendingTermination() { PendingSignal = 0; }

void SetCrashHook(CrashHook hook) { InstalledCrashHook.store(hook); }

}  // namespace platform
