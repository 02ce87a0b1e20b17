/*
 * Runs a program with fork and execv while the kit lets go of the terminal, and waits for it to
 * end. Mouse, back end and signal handling are put aside in that order before the fork and taken
 * back in the reverse order, also when the fork fails. A pipe tells a failed exec apart from a
 * program that ran and returned a code of its own.
 */
#include "kit/runprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "kit/backend.h"
#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "kit/screen.h"

namespace kit {
namespace {

uint16_t ExecError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 2;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
    case E2BIG:
      return 8;
    case ENOEXEC:
      return 11;  // invalid format
    default:
      return 31;
  }
}

}  // namespace

uint16_t RunProgram(const std::string& path, const std::vector<std::string>& args, int& exitCode) {
  exitCode = 0;
  std::vector<char*> argv;
  std::vector<std::string> copy;
  try {
    copy = args.empty() ? std::vector<std::string>{path} : args;
    // The pointers lead into the strings of copy, so copy must be filled before this loop and stay
    // unchanged until execv. Building the vector before the fork also spares the child any
    // allocation.
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return 8;
  }
  // The child tells an exec failure through a pipe that closes on success.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ExecError(errno);

  const MouseState mouse = SaveMouseState();
  SetMouseEnabled(false);
  Backend* backend = CurrentBackend();
  if (backend != nullptr) backend->Suspend();

  // As a shell would: the parent does not die of the child's Ctrl-C.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  uint16_t result = 0;
  const pid_t pid = fork();
  if (pid == 0) {
    // Ignored signals stay ignored across exec, so without these two resets the program could not
    // be stopped with Ctrl-C.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    close(fds[0]);
    execv(path.c_str(), argv.data());
    const int e = errno;
    ssize_t w = write(fds[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  // The parent's write end must be closed before the read, or the read would never see the end of
  // the pipe.
  close(fds[1]);
  if (pid < 0) {
    result = ExecError(errno);
  } else {
    int e = 0;
    ssize_t n;
    do n = read(fds[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A whole int arrives only when execv failed, as with ENOENT, which gives 2; a successful exec
    // closes the pipe and the read returns 0.
    if (n == static_cast<ssize_t>(sizeof e)) {
      result = ExecError(e);
    } else if (WIFEXITED(status)) {
      exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // A program ended by signal 9 gives 137.
      exitCode = 128 + WTERMSIG(status);
    }
  }
  close(fds[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);

  if (backend != nullptr) backend->Resume();
  RestoreMouseState(mouse);
  ClearMouseEvents();
  TheScreen().Invalidate();
  TheScreen().Flush();
  return result;
}

}  // namespace kit
