#include "kit/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "kit/keys.h"
#include "platform/core/exit.h"

namespace kit {
namespace {

// A pseudo-terminal: the back end works on the slave, the test reads and
// writes the master side as the terminal emulator would.
class Pty {
 public:
  explicit Pty(int columns = 80, int rows = 25) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ok_ = openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
  }
  ~Pty() {
    if (ok_) {
      close(master_);
      close(slave_);
    }
  }
  bool Ok() const { return ok_; }
  int Slave() const { return slave_; }
  // What the program wrote, up to now.
  std::string Output() {
    std::string out;
    char buf[8192];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void Type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
  }

 private:
  int master_ = -1, slave_ = -1;
  bool ok_ = false;
};

TEST(KitTerminal, RawModeDrawingInputAndRestore) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
  TerminalBackend t(pty.Slave(), pty.Slave());
  ASSERT_TRUE(t.Start()) << t.Message();
  std::string out = pty.Output();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);             // the alternate screen
  EXPECT_NE(out.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);  // SGR mouse with drags

  termios raw{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);

  // Every byte is drawn as its glyph; attributes become 16 + 16 colours.
  std::vector<Cell> cells(80 * 25, Cell{' ', 0x07});
  cells[0] = Cell{0x01, 0x1F};  // smiling face, bright white on blue
  cells[1] = Cell{0xDA, 0xCE};  // box corner, yellow on bright red (bit 7: bright background)
  cells[2] = Cell{0x1B, 0x07};  // the Escape byte must not reach the terminal raw
  CursorState cursor{5, 3, cuHidden};
  t.Present(cells, 80, 25, cursor);
  out = pty.Output();
  EXPECT_NE(out.find("\x1b[0;97;44m\xe2\x98\xba"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;93;101m\xe2\x94\x8c"), std::string::npos);
  EXPECT_NE(out.find("\xe2\x86\x90"), std::string::npos);  // ← for 1Bh
  EXPECT_EQ(out.find("\x1b\x1b"), std::string::npos);

  // Only changed cells go out the second time.
  cells[80 * 2 + 9] = Cell{'Z', 0x70};
  t.Present(cells, 80, 25, cursor);
  out = pty.Output();
  EXPECT_EQ(out, "\x1b[3;10H\x1b[0;30;47mZ");
  t.Present(cells, 80, 25, cursor);
  EXPECT_EQ(pty.Output(), "");
  t.Present(cells, 80, 25, CursorState{5, 3, cuNormal});
  EXPECT_EQ(pty.Output(), "\x1b[3;5H\x1b[4 q\x1b[?25h");

  // Keys, including a lone Escape once the wait is over.
  InputEvent ev;
  pty.Type("\x1b[A");
  ASSERT_TRUE(t.WaitInput(1000, ev));
  EXPECT_EQ(ev.key, key::Up);
  pty.Type("\x1b");
  ASSERT_TRUE(t.WaitInput(1000, ev));
  EXPECT_EQ(ev.key, key::Esc);
  pty.Type("\x1bx\x1b[<0;10;5M");
  ASSERT_TRUE(t.WaitInput(1000, ev));
  EXPECT_EQ(ev.key, AltKey('x'));
  ASSERT_TRUE(t.WaitInput(0, ev));
  EXPECT_EQ(ev.kind, InputEvent::Kind::Mouse);
  EXPECT_EQ(ev.mouse.column, 10);
  EXPECT_FALSE(t.WaitInput(0, ev));
  EXPECT_FALSE(t.WaitInput(30, ev));
  // A mouse report split across two reads is still one event.
  pty.Type("\x1b[<0;12");
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Type(";7M");
  });
  ASSERT_TRUE(t.WaitInput(1000, ev));
  late.join();
  EXPECT_EQ(ev.kind, InputEvent::Kind::Mouse);
  EXPECT_EQ(ev.mouse.column, 12);
  EXPECT_EQ(ev.mouse.row, 7);

  t.Stop();
  out = pty.Output();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?1002l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  t.Stop();  // twice is harmless
  EXPECT_EQ(pty.Output(), "");
}

// A child takes the terminal and ends by a signal; the terminal must come back.
void EndsBy(int how, Pty& pty, int& status) {
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::InstallSignalHandlers();
    TerminalBackend t(pty.Slave(), pty.Slave());
    if (!t.Start()) _exit(3);
    if (how == SIGABRT) std::abort();
    InputEvent ev;
    // SIGTERM is only noted: the wait returns Escape and the program ends normally.
    while (t.WaitInput(-1, ev) && ev.key != key::Esc) {
    }
    t.Stop();
    _exit(platform::PendingTermination() == SIGTERM ? 0 : 4);
  }
  std::string out;
  if (how == SIGTERM) {
    for (int i = 0; i < 100 && out.find("\x1b[?1049h") == std::string::npos; ++i) out += pty.Output();
    kill(child, SIGTERM);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  out += pty.Output();
  size_t enter = out.find("\x1b[?1049h");
  ASSERT_NE(enter, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l", enter), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(KitTerminal, RestoredAfterACrashAndAfterSigterm) {
  {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    int status = 0;
    EndsBy(SIGABRT, pty, status);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  }
  {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    int status = 0;
    EndsBy(SIGTERM, pty, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(KitTerminal, ASizeChangeDrawsTheScreenAgain) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  TerminalBackend t(pty.Slave(), pty.Slave());
  ASSERT_TRUE(t.Start());
  std::vector<Cell> cells(80 * 25, Cell{' ', 0x07});
  cells[0] = Cell{'Q', 0x1F};
  t.Present(cells, 80, 25, CursorState{1, 1, cuHidden});
  pty.Output();
  InputEvent ev;
  bool got = false;
  std::thread reader([&] { got = t.WaitInput(2000, ev); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ioctl(pty.Slave(), TIOCSWINSZ, &ws);
  pthread_kill(reader.native_handle(), SIGWINCH);  // the kernel sends it only to the terminal's own processes
  std::string out;
  for (int i = 0; i < 20 && out.find('Q') == std::string::npos; ++i) out += pty.Output();
  pty.Type("k");
  reader.join();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;97;44mQ"), std::string::npos);
  ASSERT_TRUE(got);
  EXPECT_EQ(ev.key, CharKey('k'));
  EXPECT_EQ(t.Columns(), 100);
  t.Stop();
}

TEST(KitTerminal, ATerminalSmallerThan80By25IsRefused) {
  Pty pty(79, 30);
  ASSERT_TRUE(pty.Ok());
  TerminalBackend t(pty.Slave(), pty.Slave());
  EXPECT_FALSE(t.Start());
  EXPECT_NE(t.Message().find("at least 80 columns and 25 rows"), std::string::npos) << t.Message();
  EXPECT_EQ(pty.Output(), "");  // nothing was sent
}

}  // namespace
}  // namespace kit
