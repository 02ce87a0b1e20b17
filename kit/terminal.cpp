/*
 * Shows the screen on a terminal through escape sequences and turns its input bytes into events.
 * Start saves the terminal's settings and switches to raw mode, Stop undoes both, and Present
 * sends just the cells that differ from what the terminal already shows. WaitInput feeds the
 * decoder, redraws after a resize and reports a lost terminal through Gone. The variables at file
 * level serve the signal handler and the crash and exit hooks, which have no object passed to
 * them.
 */
#include "kit/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kit/keys.h"
#include "platform/core/clock.h"
#include "platform/core/cp437.h"
#include "platform/core/exit.h"

namespace kit {

namespace {

// Switches to the alternate screen, turns line wrap off, hides the cursor and asks for mouse
// reports. Without wrap, writing the last column cannot scroll the picture. Leave has to undo each
// of these modes, so the two strings must be changed together.
constexpr char Enter[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[0m\x1b[2J";
constexpr char Leave[] = "\x1b[?1002l\x1b[?1006l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";

// For the crash hook, which may use only async-signal-safe calls.
termios SavedForCrash;
int CrashIn = -1, CrashOut = -1;
volatile sig_atomic_t Resized = 0;
TerminalBackend* Active = nullptr;

// Sends a constant array with plain calls and allocates nothing. A negative CrashOut means that
// there is no terminal to put back.
void CrashRestore() {
  if (CrashOut < 0) return;
  ssize_t r = write(CrashOut, Leave, sizeof Leave - 1);
  (void)r;
  tcsetattr(CrashIn, TCSANOW, &SavedForCrash);
}

void StopActive(void*) {
  if (Active != nullptr) Active->Stop();
}

void AtExit() { StopActive(nullptr); }

// The handler only sets a flag; Present and WaitInput do the work outside signal context.
void OnWinch(int) { Resized = 1; }

// DOS colour bits (1 blue, 2 green, 4 red) to ANSI (1 red, 2 green, 4 blue).
int Ansi(int d) { return ((d & 1) << 2) | (d & 2) | ((d & 4) >> 2); }

// Attribute 0x1E becomes 0;93;44: yellow 14 is bright, 90 + 3, and blue 1 as background is 40 + 4.
// The leading 0 resets whatever was set before.
void AppendSgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  out += "\x1b[0;";
  out += std::to_string(fg < 8 ? 30 + Ansi(fg) : 90 + Ansi(fg - 8));
  out += ';';
  out += std::to_string(bg < 8 ? 40 + Ansi(bg) : 100 + Ansi(bg - 8));
  out += 'm';
}

}  // namespace

TerminalBackend::TerminalBackend(int inFd, int outFd) : in_(inFd), out_(outFd) {}

TerminalBackend::~TerminalBackend() { Stop(); }

bool TerminalBackend::ReadSize() {
  winsize ws{};
  // On failure the old size stays in place.
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  columns_ = ws.ws_col;
  rows_ = ws.ws_row;
  return true;
}

// A second call while started does nothing. On failure message_ holds the reason, and started_
// stays false, so that Present and Stop have no effect.
bool TerminalBackend::Start() {
  if (started_) return true;
  if (!isatty(in_) || !isatty(out_)) {
    message_ = "Standard input and output must be a terminal.";
    return false;
  }
  if (!ReadSize()) {
    message_ = "The size of the terminal cannot be read.";
    return false;
  }
  if (columns_ < 80 || rows_ < 25) {
    message_ = "The terminal has " + std::to_string(columns_) + " columns and " + std::to_string(rows_) +
               " rows; at least 80 columns and 25 rows are needed.";
    return false;
  }
  if (tcgetattr(in_, &saved_) != 0) {
    message_ = "The terminal's settings cannot be read.";
    return false;
  }
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ISIG, Ctrl-C arrives as a byte instead of raising a signal; without ICANON, keys
  // arrive at once and not line by line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // The crash hook gets its data before raw mode begins, so a crash right after the switch can
  // still restore the terminal.
  SavedForCrash = saved_;
  CrashIn = in_;
  CrashOut = out_;
  platform::SetCrashHook(&CrashRestore);
  if (tcsetattr(in_, TCSAFLUSH, &raw) != 0) {
    message_ = "The terminal cannot be put in raw mode.";
    return false;
  }
  started_ = true;
  Active = this;
  static bool atExitDone = false;
  // Handlers given to atexit cannot be taken back and Start can run again through Resume, so this
  // one is registered once per process.
  if (!atExitDone) {
    std::atexit(&AtExit);
    atExitDone = true;
  }
  platform::InstallExitProc(&StopActive, nullptr);
  struct sigaction sa {};
  sa.sa_handler = &OnWinch;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  Write(Enter);
  // With nothing recorded as shown, the next Present clears the terminal and paints in full.
  shown_.clear();
  frame_.clear();
  shownColumns_ = shownRows_ = 0;
  cursorKnown_ = false;
  return true;
}

void TerminalBackend::Stop() {
  if (!started_) return;
  // Cleared first, so that the destructor, the exit procedure and the atexit handler can each call
  // Stop and only the first call acts.
  started_ = false;
  Write(Leave);
  tcsetattr(in_, TCSAFLUSH, &saved_);
  platform::RemoveExitProc(&StopActive, nullptr);
  if (Active == this) {
    Active = nullptr;
    CrashOut = -1;
    platform::SetCrashHook(nullptr);
  }
}

void TerminalBackend::Resume() { Start(); }

void TerminalBackend::Write(const std::string& s) {
  if (gone_) return;
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(out_, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The terminal may take only part of the data; the loop sends the rest. An error other than
    // EINTR drops what is left.
    done += static_cast<size_t>(n);
  }
}

void TerminalBackend::Present(const std::vector<Cell>& cells, int columns, int rows, const CursorState& cursor) {
  if (!started_) return;
  // The picture is kept so that WaitInput can redraw it after a resize; it then passes frame_
  // itself, which needs no copy.
  if (&cells != &frame_) {
    frame_ = cells;
    frameColumns_ = columns;
    frameRows_ = rows;
    frameCursor_ = cursor;
  }
  if (Resized) {
    // Reset before the size is read, so that another resize arriving meanwhile sets the flag again
    // and is not lost.
    Resized = 0;
    ReadSize();
    shown_.clear();
  }
  std::string out;
  bool full = shown_.size() != cells.size() || shownColumns_ != columns || shownRows_ != rows;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    shown_.assign(cells.size(), Cell{0, 0});
    shownColumns_ = columns;
    shownRows_ = rows;
  }
  int attr = -1;
  int atRow = -1, atCol = -1;
  // A terminal that has become smaller than the screen gets the part that fits.
  int maxRow = rows < rows_ ? rows : rows_, maxCol = columns < columns_ ? columns : columns_;
  for (int r = 0; r < maxRow; ++r) {
    for (int c = 0; c < maxCol; ++c) {
      size_t i = static_cast<size_t>(r * columns + c);
      if (!full && cells[i] == shown_[i]) continue;
      // Each character moves the terminal's cursor one column on, so a position is sent only after
      // a gap or on a new row: three changed neighbours need one.
      if (atRow != r || atCol != c) {
        out += "\x1b[" + std::to_string(r + 1) + ';' + std::to_string(c + 1) + 'H';
      }
      if (cells[i].attr != attr) {
        AppendSgr(out, cells[i].attr);
        attr = cells[i].attr;
      }
      platform::AppendUtf8(out, platform::Cp437Glyph(cells[i].ch));
      shown_[i] = cells[i];
      atRow = r;
      atCol = c + 1;
    }
  }
  // Drawing moves the terminal's cursor: a visible one is put back.
  bool moved = !cursorKnown_ || cursor.kind != shownCursor_.kind ||
               (cursor.kind != cuHidden &&
                (atRow >= 0 || cursor.column != shownCursor_.column || cursor.row != shownCursor_.row));
  if (moved) {
    if (cursor.kind == cuHidden) {
      out += "\x1b[?25l";
    } else {
      out += "\x1b[" + std::to_string(cursor.row) + ';' + std::to_string(cursor.column) + 'H';
      // Normal is a steady underline; the block and half-block kinds both appear as a steady
      // block.
      out += cursor.kind == cuNormal ? "\x1b[4 q" : "\x1b[2 q";
      out += "\x1b[?25h";
    }
    shownCursor_ = cursor;
    cursorKnown_ = true;
  }
  if (!out.empty()) Write(out);
}

// After a hang-up a wait sees Escape, as after a termination signal, and a
// poll sees nothing, so that loops unwind and a keyboard drain ends.
bool TerminalBackend::Gone(InputEvent& event, int timeoutMs) {
  // Termination is requested on the first call only, though later waits come here again.
  if (!gone_) {
    gone_ = true;
    platform::RequestTermination(SIGHUP);
  }
  if (timeoutMs == 0) return false;
  event = InputEvent::Key(key::Esc);
  return true;
}

// A negative timeout waits without limit, 0 polls, and a positive one is a limit in milliseconds.
// Events already decoded are handed out before the terminal is asked, since one read may bring
// several.
bool TerminalBackend::WaitInput(int timeoutMs, InputEvent& event) {
  if (decoder_.Next(event, false)) return true;
  if (gone_) return Gone(event, timeoutMs);
  uint64_t start = platform::MonotonicMs();
  for (;;) {
    if (timeoutMs != 0 && platform::PendingTermination() != 0) {
      // The program ends through its normal path: loops that wait see Escape;
      // a poll sees nothing, so draining the keyboard still ends.
      event = InputEvent::Key(key::Esc);
      return true;
    }
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      uint64_t spent = platform::MonotonicMs() - start;
      // Each round waits only for what remains: of 500 ms with 120 spent, 380. Otherwise
      // interruptions would stretch the wait.
      wait = spent >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    bool partial = decoder_.Pending();
    // The rest of a sequence comes at once; a lone Escape is the key after a short
    // wait, a begun sequence gets longer (a slow line may split a mouse report).
    if (partial) wait = decoder_.PendingLoneEscape() ? escapeWait_ : 10 * escapeWait_;
    pollfd p{in_, POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0) {
      if (errno != EINTR) return false;
      if (Resized && !frame_.empty()) {
        // The terminal changed its size: draw the screen again at once, not
        // at the next key.
        cursorKnown_ = false;
        Present(frame_, frameColumns_, frameRows_, frameCursor_);
      }
      continue;
    }
    if (n == 0) {
      // Nothing followed the begun sequence in time. This is the only call that passes true, so
      // that the decoder settles what it holds, such as a lone Escape.
      if (partial) return decoder_.Next(event, true);
      if (timeoutMs >= 0) return false;
      continue;
    }
    // POLLIN is looked at first, so bytes that came before a hang-up are still read.
    if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Gone(event, timeoutMs);
    char buf[512];
    ssize_t got = read(in_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Gone(event, timeoutMs);
    }
    // Zero bytes from a ready descriptor mean end of input, and polling on would spin.
    if (got == 0) return Gone(event, timeoutMs);
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)));
    if (decoder_.Next(event, false)) return true;
    // A poll ends here when the bytes made no event, but goes round again to let a begun sequence
    // complete.
    if (timeoutMs == 0 && !decoder_.Pending()) return false;
  }
}

void TerminalBackend::Delay(int ms) {
  if (ms > 0) platform::SleepMs(static_cast<uint32_t>(ms));
}

Backend* ChooseBackend() {
  if (!isatty(0) || !isatty(1)) {
    std::fprintf(stderr, "Standard input and output must be a terminal.\n");
    return nullptr;
  }
  // The one terminal object lives until the process exits. It is returned without being started,
  // so the caller must call Start and check its result.
  static TerminalBackend terminal(0, 1);
  return &terminal;
}

}  // namespace kit
