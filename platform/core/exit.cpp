/*
 * Keeps a stack of exit procedures for an orderly end of the process, and turns signals into a
 * flag to poll or a last call to a hook. ExitProgram, FatalExit and the atexit hook all drain the
 * same array through RunExitProcs, so whichever comes first does the work and a later call finds
 * it empty. Crash signals bypass the stack and call only the crash hook.
 */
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
constexpr std::size_t kMaxProcs = 64;
std::array<Entry, kMaxProcs> procs;
std::size_t proc_count = 0;

// Written by a signal handler and polled outside it, hence volatile sig_atomic_t.
volatile sig_atomic_t pending_signal = 0;
std::atomic<CrashHook> crash_hook{nullptr};
volatile sig_atomic_t crashing = 0;

void NoteTermination(int sig) { pending_signal = sig; }

void OnCrash(int sig) {
  // A further crash signal raised while the hook runs skips the hook and goes on to the default
  // action.
  if (!crashing) {
    crashing = 1;
    CrashHook hook = crash_hook.load();
    if (hook) hook();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

alignas(16) char alt_stack[64 * 1024];

}  // namespace

static void RunAtExit() { RunExitProcs(); }

bool InstallExitProc(ExitProc proc, void* context) {
  if (!proc || proc_count == kMaxProcs) return false;
  // Also a return from main or an exit() elsewhere runs them.
  static const bool hooked = std::atexit(RunAtExit) == 0;
  (void)hooked;
  for (std::size_t i = 0; i < proc_count; ++i)
    if (procs[i].proc == proc && procs[i].context == context) return false;
  procs[proc_count++] = {proc, context};
  return true;
}

bool RemoveExitProc(ExitProc proc, void* context) {
  for (std::size_t i = 0; i < proc_count; ++i) {
    if (procs[i].proc == proc && procs[i].context == context) {
      // Shifting the later entries down keeps the installation order that RunExitProcs relies on.
      for (std::size_t j = i + 1; j < proc_count; ++j) procs[j - 1] = procs[j];
      --proc_count;
      return true;
    }
  }
  return false;
}

void RunExitProcs() {
  while (proc_count > 0) {
    // The entry is copied and the count lowered before the call, so a procedure may install
    // another one in the freed slot; the loop runs that one next.
    Entry e = procs[--proc_count];
    e.proc(e.context);
  }
}

std::size_t ExitProcCount() { return proc_count; }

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
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  // An alternate stack belongs to the calling thread only.
  sigaltstack(&ss, nullptr);
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_handler = OnCrash;
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);
}

int PendingTermination() { return pending_signal; }
void RequestTermination(int signal) {
  if (pending_signal == 0) pending_signal = signal;
}
void ClearPendingTermination() { pending_signal = 0; }

void SetCrashHook(CrashHook hook) { crash_hook.store(hook); }

}  // namespace platform
