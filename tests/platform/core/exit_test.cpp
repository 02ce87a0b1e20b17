/*
 * Runs the registry of exit procedures and the signal handling that goes with it, first in the
 * test process and then in child processes that really end. The plain tests record calls in a
 * shared string and leave the registry empty for whatever runs next. The death tests judge a child
 * by its exit status and by what it wrote to standard error, so the helper procedures write there
 * directly.
 */
#include "platform/core/exit.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/clock.h"

namespace {

using namespace platform;

// Each call of Note appends the one character its context points to, so the string shows both
// which procedures ran and in what order.
std::string CallOrder;
void Note(void* ctx) { CallOrder += *static_cast<const char*>(ctx); }

TEST(ExitTest, ProceduresRunInReverseOrderEachOnce) {
  CallOrder.clear();
  static const char a = 'a', b = 'b', c = 'c';
  ASSERT_TRUE(InstallExitProc(Note, const_cast<char*>(&a)));
  ASSERT_TRUE(InstallExitProc(Note, const_cast<char*>(&b)));
  ASSERT_TRUE(InstallExitProc(Note, const_cast<char*>(&c)));
  // An entry is known by function and context together: Note is in three times with different
  // contexts, but a second time with &b is refused.
  EXPECT_FALSE(InstallExitProc(Note, const_cast<char*>(&b)));  // installed already
  EXPECT_TRUE(RemoveExitProc(Note, const_cast<char*>(&b)));
  EXPECT_FALSE(RemoveExitProc(Note, const_cast<char*>(&b)));
  RunExitProcs();
  EXPECT_EQ(CallOrder, "ca");
  // The first run emptied the registry, so a second one adds nothing to "ca".
  RunExitProcs();
  EXPECT_EQ(CallOrder, "ca");
  EXPECT_EQ(ExitProcCount(), 0u);
}

void Nothing(void*) {}

TEST(ExitTest, TheRegistryIsBounded) {
  static char slots[80];
  // n goes up after each accepted install. 64 are accepted, the next is refused with n at 64, and
  // the bound of 79 keeps the index inside slots if no refusal comes.
  std::size_t n = 0;
  while (InstallExitProc(Nothing, &slots[n]) && n < 79) ++n;
  EXPECT_EQ(n, 64u);
  while (ExitProcCount() > 0) RemoveExitProc(Nothing, &slots[ExitProcCount() - 1]);
}

void SayRestored(void*) { (void)!write(2, "restored;", 9); }
void EndAgain(void*) { ExitProgram(3); }  // an exit procedure that ends the program itself

TEST(ExitDeathTest, EveryEndRunsTheProcedures) {
  // In this style the child starts the test binary afresh, so it does not inherit the registry or
  // handlers of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallExitProc(SayRestored);
        ExitProgram(0);
      },
      testing::ExitedWithCode(0), "restored;");
  // The expected text also fixes the order: the procedures run before the message is printed.
  EXPECT_EXIT(
      {
        InstallExitProc(SayRestored);
        FatalExit(2, "it went wrong");
      },
      testing::ExitedWithCode(2), "restored;it went wrong");
  // EndAgain was installed last and so runs first. Its nested ExitProgram(3) must still run
  // SayRestored, and its code replaces the 0 of the outer call.
  EXPECT_EXIT(
      {
        InstallExitProc(SayRestored);
        InstallExitProc(EndAgain);
        ExitProgram(0);
      },
      testing::ExitedWithCode(3), "restored;");
  EXPECT_EXIT(
      {
        InstallExitProc(SayRestored);
        std::exit(4);
      },
      testing::ExitedWithCode(4), "restored;");
}

void CrashHookOut() { (void)!write(2, "terminal back", 13); }

TEST(ExitDeathTest, ACrashSignalRunsTheCrashHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must still die of the signal after the hook has run, so that its parent sees a crash
  // and not an ordinary exit.
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        SetCrashHook(CrashHookOut);
        raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "terminal back");
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        SetCrashHook(CrashHookOut);
        abort();
      },
      testing::KilledBySignal(SIGABRT), "terminal back");
}

TEST(ExitDeathTest, TerminationSignalsAreOnlyNoted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGHUP comes second and replaces the noted SIGTERM. A failed check leaves through _exit(9),
  // which skips the exit procedures, so neither the code nor the text can match by accident.
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        InstallExitProc(SayRestored);
        raise(SIGTERM);
        raise(SIGHUP);
        if (PendingTermination() != SIGHUP) _exit(9);
        ClearPendingTermination();
        if (PendingTermination() != 0) _exit(9);
        // A long pause ends early when a request to end arrives during it.
        pthread_t self = pthread_self();
        std::thread t([self] {
          // The 50 ms give the main thread time to enter SleepMs. pthread_kill then aims at that
          // thread, as a signal to the whole process could be taken by this one.
          usleep(50'000);
          pthread_kill(self, SIGTERM);
        });
        std::uint64_t t0 = MonotonicMs();
        SleepMs(20'000);
        std::uint64_t waited = MonotonicMs() - t0;
        t.join();
        if (PendingTermination() != SIGTERM || waited > 10'000) _exit(9);
        ExitProgram(0);  // the normal path
      },
      testing::ExitedWithCode(0), "restored;");
}

}  // namespace
