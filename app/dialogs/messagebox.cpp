#include "app/dialogs/messagebox.h"

#include <algorithm>
#include <new>

#include "app/dialogs/framework.h"
#include "app/screenutils.h"
#include "app/status.h"
#include "engine/status.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace app {

namespace {

// 252 is 4 lines of 63. Wrapping at words leaves lines short, so a text near the limit can still
// lose its tail after the fourth line.
constexpr size_t BoxTextLimit = 252;
constexpr size_t LineWidth = 63;
constexpr size_t BoxLines = 4;
// MessageDialog adds 4 rows to the lines, so 17 lines make a dialog 21 rows high.
constexpr size_t DialogLines = 17;

bool IsBreak(char c) { return c == ' ' || c == '\r' || c == '\n'; }

std::string DropTrailingBreaks(std::string s) {
  while (!s.empty() && IsBreak(s.back())) s.pop_back();
  return s;
}

// The next box line: the whole text when it fits, else up to the last blank
// within the width, or the first width characters when there is none.
std::string NextBoxLine(std::string& text) {
  if (text.size() <= LineWidth) {
    std::string line = DropTrailingBreaks(text);
    text.clear();
    return line;
  }
  size_t cut = std::string::npos;
  // Looks at indexes 63 down to 1. A blank at 63 still allows a full line of 63 characters, and
  // index 63 exists because the text is longer than that here. Index 0 is left out, as a cut there
  // would give an empty line.
  for (size_t i = LineWidth + 1; i-- > 1;)
    if (text[i] == ' ') {
      cut = i;
      break;
    }
  std::string line;
  size_t next;
  // Text before the cut that is nothing but blanks counts as no cut at all, so the line is filled
  // to 63 characters instead of coming out empty.
  if (cut == std::string::npos || DropTrailingBreaks(text.substr(0, cut)).empty()) {
    line = text.substr(0, LineWidth);
    next = LineWidth;
  } else {
    line = DropTrailingBreaks(text.substr(0, cut));
    next = cut;
  }
  while (next < text.size() && text[next] == ' ') ++next;
  text.erase(0, next);
  return line;
}

std::string Signed(int n) { return std::to_string(n); }

// Runs a box until CmdAccept, CmdQuit, CmdError or a press on its close box
// (hot spot 255); the other frame presses (the drag bar) are carried out.
uint8_t RunBox(kit::DialogBox& box) {
  for (;;) {
    const uint8_t command = box.Run();
    if (command == kit::CmdAccept || command == kit::CmdQuit || command == kit::CmdError) return command;
    if (command == kit::CmdMouseDown || command == kit::CmdMouseSel) {
      uint8_t region = 0, spot = 0;
      box.LocateMouseEvent(kit::LastMousePress(), region, spot);
      if (spot == MessageCloseCode) {
        kit::ClearMouseEvents();
        return MessageCloseCode;
      }
      box.HandleFrameClick();
    }
  }
}

void HideBox(kit::DialogBox& box) {
  if (box.IsShown()) box.Hide();
}

}  // namespace

MessageBoxLayout LayoutMessageBox(const std::string& text) {
  MessageBoxLayout l;
  std::string rest = text.substr(0, std::min(text.size(), BoxTextLimit));
  // Runs at least once, so an empty text still gives one empty line and callers may use lines[0].
  do {
    l.lines.push_back(NextBoxLine(rest));
  } while (l.lines.size() < BoxLines && !rest.empty());
  size_t longest = 0;
  for (const std::string& s : l.lines) longest = std::max(longest, s.size());
  const int n = static_cast<int>(l.lines.size());
  // The 4 extra columns are margins of two on each side; 34 leaves room for two buttons. On 80
  // columns a 20-character line gives width 34, x1 = 46 / 2 + 1 = 24 and x2 = 57.
  l.width = std::max(static_cast<int>(longest) + 4, 34);
  // The rows are a blank one, the n text lines from row 2, a blank one, the buttons at height - 1
  // and a last blank one. With one line on 25 rows, y1 = 24 / 2 - 1 = 11 and y2 = 15, which is 5
  // rows.
  l.height = n + 4;
  l.x1 = (kit::ScreenColumns() - l.width) / 2 + 1;
  l.x2 = l.x1 + l.width - 1;
  l.y1 = (kit::ScreenRows() - n) / 2 - 1;
  l.y2 = l.y1 + n + 3;
  return l;
}

std::unique_ptr<kit::DialogBox> BuildMessageBox(const std::string& text, const std::string& title,
                                                const kit::ColorScheme& scheme) {
  const MessageBoxLayout l = LayoutMessageBox(text);
  auto box = std::make_unique<kit::DialogBox>();
  if (!box->Init(l.x1, l.y1, l.x2, l.y2, scheme, 0x0000000B, scheme.dialog)) return kit::DiscardFailed(box);
  kit::WindowFrame& f = box->Frame();
  f.SetChars(kit::DoubleFrame);
  box->SetShadow(true);
  const kit::ColorPair frame = f.FrameColors();
  f.PutHeader("[ ]", kit::hpCustom, 1, 0, frame);
  f.PutHeader("\xFE", kit::hpCustom, 2, 0,
              kit::ColorPair{static_cast<uint8_t>((frame.color & 0xF0) | 0x0A), frame.mono});
  f.PutHotSpot(MessageCloseCode, 2, 1, 3, 1);
  f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
  f.SetPositionLimits(1, 2, kit::ScreenColumns(), kit::ScreenRows() - 1);
  if (!title.empty()) f.PutHeader(title, kit::hpTopCenter);
  const uint8_t attr = box->TextAttr();
  if (l.lines.size() == 1) {
    box->WriteCentered(2, l.lines[0], attr);
  } else {
    for (size_t i = 0; i < l.lines.size(); ++i) box->WriteAt(3, static_cast<int>(i) + 2, l.lines[i], attr);
  }
  box->SetFieldExitProc(ClusterArrowHook);
  box->DrawFrame();
  if (const uint16_t code = box->PeekError(); code != 0) {
    kit::SetLastCreateError(code);
    return kit::DiscardFailed(box);
  }
  return box;
}

std::unique_ptr<kit::DialogBox> OneButtonBox(const std::string& text, const std::string& title,
                                             const std::string& caption, const kit::ColorScheme& scheme) {
  std::unique_ptr<kit::DialogBox> box = BuildMessageBox(text, title, scheme);
  if (box == nullptr) return nullptr;
  const int w = box->Width();
  box->PutButton(caption, box->Height() - 1, (w - 9) / 2 + 1, 8, 0, kit::CmdAccept, true);
  if (const uint16_t code = box->PeekError(); code != 0) {
    kit::SetLastCreateError(code);
    return kit::DiscardFailed(box);
  }
  return box;
}

std::unique_ptr<kit::DialogBox> TwoButtonBox(const std::string& text, const std::string& title,
                                             const std::string& caption1, const std::string& caption2,
                                             const kit::ColorScheme& scheme) {
  std::unique_ptr<kit::DialogBox> box = BuildMessageBox(text, title, scheme);
  if (box == nullptr) return nullptr;
  const int c = (box->Width() - 20) / 2 + 1;
  const int row = box->Height() - 1;
  box->PutButton(caption1, row, c, 8, 0, kit::CmdAccept, true);
  box->PutButton(caption2, row, c + 12, 8, 0, kit::CmdQuit);
  if (const uint16_t code = box->PeekError(); code != 0) {
    kit::SetLastCreateError(code);
    return kit::DiscardFailed(box);
  }
  return box;
}

void MessageBox(const std::string& title, const std::string& text) {
  FlushKeyboard();
  std::unique_ptr<kit::DialogBox> box = OneButtonBox(text, title, "O&k", MessageBoxColors);
  if (box == nullptr) return;
  ApplyFrameColors(*box, PopupColors);
  RunBox(*box);
  HideBox(*box);
}

int AskChoice(const std::string& title, const std::string& text, const std::string& caption1,
              const std::string& caption2) {
  FlushKeyboard();
  std::unique_ptr<kit::DialogBox> box = TwoButtonBox(text, title, caption1, caption2, MessageBoxColors);
  // A question that cannot be asked is declined: a destructive step never
  // goes ahead by default.
  if (box == nullptr) return 2;
  ApplyFrameColors(*box, PopupColors);
  const uint8_t command = RunBox(*box);
  HideBox(*box);
  return command == kit::CmdAccept ? 1 : 2;
}

bool AskYesNo(const std::string& title, const std::string& text) { return AskChoice(title, text, "&Yes", "&No") == 2; }

void WrapLine(std::string& line, std::string_view textIn, std::string& rest, size_t width, bool pad, bool skipBlanks) {
  const std::string text(textIn);  // rest may be the text's owner
  const size_t len = text.size();
  const size_t w = width == 0 ? 1 : width;
  size_t end = 0;  // characters of text the line takes
  std::string out;
  if (len > w) {
    size_t cr = std::string::npos;
    for (size_t i = 0; i + 1 < w; ++i)
      if (text[i] == '\r') {
        cr = i;
        break;
      }
    if (cr != std::string::npos) {
      out = text.substr(0, cr);
      end = cr;
    } else if (IsBreak(text[w])) {
      out = DropTrailingBreaks(text.substr(0, w));
      end = w;
    } else {
      size_t brk = std::string::npos;
      for (size_t i = w; i-- > 0;)
        if (IsBreak(text[i])) {
          brk = i;
          break;
        }
      if (brk == std::string::npos) {
        out = text.substr(0, w);
        end = w;
      } else {
        out = DropTrailingBreaks(text.substr(0, brk));
        end = brk;
      }
    }
  } else if (len >= 2) {
    const size_t cr = text.find('\r');
    if (cr != std::string::npos && cr + 1 < len) {
      out = text.substr(0, cr);
      end = cr;
    } else {
      out = text;
      end = len;
    }
  } else if (len == 1) {
    out = text;
    end = 1;
  }
  if (out == " " || out == "\r" || out == "\n") out.clear();
  if (out.empty()) end = 0;
  size_t pos = end;
  if (text.compare(pos, 2, "\r\n") == 0) {
    pos += 2;
  } else if (pos < len && (text[pos] == '\r' || text[pos] == '\n')) {
    pos += 1;
  } else if (text.compare(pos + 1 > len ? len : pos + 1, 2, "\r\n") == 0 && pos + 1 < len && text[pos] == ' ') {
    pos += 3;
  }
  if (skipBlanks)
    while (pos < len && text[pos] == ' ') ++pos;
  if (pos == 0 && len > 0) pos = 1;  // always move on, whatever the text
  if (pos > len) pos = len;
  if (pad && out.size() < w) out.append(w - out.size(), ' ');
  line = out;
  rest = text.substr(pos);
}

std::vector<std::string> MessageDialogLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string rest(text);
  // The text ends at its first zero character, so a fixed-size buffer can be passed whole.
  const size_t zero = rest.find('\0');
  if (zero != std::string::npos) rest.resize(zero);
  do {
    std::string line;
    WrapLine(line, rest, rest, LineWidth, false, true);
    // An 18th line is wrapped and then thrown away, which ends the loop with the rest of the text
    // unshown. Otherwise the loop ends because WrapLine takes at least one character from a text
    // that is not empty.
    if (lines.size() == DialogLines) break;
    lines.push_back(line.substr(0, std::min(line.size(), LineWidth)));
  } while (!rest.empty());
  return lines;
}

int MessageDialog(const std::string& title, std::string_view text, int buttonSet) {
  static const int escapeResult[4] = {0, 1, 3, 1};
  if (buttonSet < 0 || buttonSet > 3) buttonSet = 0;
  const int lastColumn = escapeResult[buttonSet];
  FlushKeyboard();
  const std::vector<std::string> lines = MessageDialogLines(text);
  size_t widest = 0;
  for (const std::string& s : lines) widest = std::max(widest, s.size());
  int width = std::max(static_cast<int>(widest) + 4, 38);
  width = std::max(width, static_cast<int>(title.size()) + 8);
  const int height = static_cast<int>(lines.size()) + 4;
  kit::DialogBox dialog;
  if (!CreatePopup(dialog, height, width, PopupColors, title,
                   {.explode = true, .explodeDelay = 3, .dragBar = true, .closeBox = true}))
    return lastColumn;
  const uint8_t attr = dialog.TextAttr();
  if (lines.size() == 1) {
    dialog.WriteCentered(2, lines[0], attr);
  } else {
    for (size_t i = 0; i < lines.size(); ++i) dialog.WriteAt(3, static_cast<int>(i) + 2, lines[i], attr);
  }
  const int row = dialog.Height() - 1;
  const int c = dialog.Width() / 2;
  switch (buttonSet) {
    case 0:
      dialog.PutButton("O&k", row, c - 3, 8, 0, 201, true);
      break;
    case 1:
      dialog.PutButton("O&k", row, c - 9, 8, 0, 201, true);
      dialog.PutButton("&Cancel", row, c + 2, 8, 0, 202);
      break;
    case 2:
      dialog.PutButton("&Yes", row, c - 9, 8, 0, 203, true);
      dialog.PutButton("&No", row, c + 2, 8, 0, 204);
      break;
    default:
      dialog.PutButton("&Yes", row, c - 14, 8, 0, 203, true);
      dialog.PutButton("&No", row, c - 3, 8, 0, 204);
      dialog.PutButton("&Cancel", row, c + 8, 8, 0, 202);
      break;
  }
  if (CheckDialogCreated(dialog)) {
    HideBox(dialog);
    return lastColumn;
  }
  int result = lastColumn;
  for (;;) {
    const uint8_t command = dialog.Run();
    if (command >= 201 && command <= 204) {
      result = command == 201 ? 0 : command == 202 ? 1 : command == 203 ? 2 : 3;
      break;
    }
    if (command == kit::CmdQuit || command == kit::CmdError) break;
    if (command == kit::CmdMouseDown || command == kit::CmdMouseSel) {
      if (dialog.HandleFrameClick() == kit::hsClose) break;
    }
  }
  HideBox(dialog);
  return result;
}

void ShowDatabaseError() {
  const int16_t code = EngineErrorCode;
  MessageBox(" Isam Error # " + Signed(code) + " ", ErrorText(code).Str());
}

void OpenWaitWindow(std::unique_ptr<kit::RawWindow>& window, const std::string& text, uint8_t rows, uint8_t width) {
  int x1 = 15, x2 = 66;
  if (width != 0) {
    x1 = kit::ScreenColumns() / 2 - width / 2;
    x2 = x1 + width;
  }
  window = CreateRawWindow(x1, 10, x2, rows + 9, 112, true, WaitColors);
  if (window == nullptr) return;
  window->Show();
  kit::SetHiddenCursor();
  window->WriteCentered(1, text, 112);
  // Long work follows: the text must be seen before it starts.
  kit::TheScreen().Flush();
}

void CloseWaitWindow(std::unique_ptr<kit::RawWindow>& window) {
  if (window == nullptr) return;
  if (window->IsShown()) window->Hide();
  window.reset();
}

// ---- the progress window -------------------------------------------------------

namespace {

uint8_t Mono(uint8_t color, uint8_t mono) { return kit::ColorOrMono(color, mono); }

}  // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::Create(const std::string& title, const std::string& productLine,
                                                       const std::string& versionLine, const std::string& countPrefix,
                                                       const std::string& countMiddle, const std::string& countSuffix) {
  std::unique_ptr<ProgressWindow> p(new ProgressWindow);
  p->ProductLine = productLine.substr(0, std::min<size_t>(productLine.size(), 25));
  p->VersionLine = versionLine.substr(0, std::min<size_t>(versionLine.size(), 25));
  p->CountPrefix = countPrefix.substr(0, std::min<size_t>(countPrefix.size(), 30));
  p->CountMiddle = countMiddle.substr(0, std::min<size_t>(countMiddle.size(), 30));
  p->CountSuffix = countSuffix.substr(0, std::min<size_t>(countSuffix.size(), 30));
  int x1, x2, y1, y2;
  CenterRect(19, 70, x1, x2, y1, y2, true);

  p->BarWindow = CreateRawWindow(x1 + 3, y1 + 2, x1 + 64, y1 + 7, 0x40, true, ProgressColors);
  if (p->BarWindow == nullptr) return nullptr;
  kit::RawWindow& bar = *p->BarWindow;
  bar.WriteOnFrame(3, 3, "0%", Mono(0x4F, 0x0F));
  bar.WriteOnFrame(57, 3, "100%", Mono(0x4F, 0x0F));
  bar.WriteOnFrame(6, 3, std::string(50, '\xB1'), Mono(0x08, 0x0F));
  if (!title.empty())
    bar.Frame().PutHeader(title, kit::hpTopCenter, 0, 0, kit::ColorPair{0x4E, ProgressColors[CaptionPair].mono});
  bar.DrawFrame();
  bar.Show();
  kit::SetHiddenCursor();

  p->InfoWindow = CreateRawWindow(x1 + 3, y1 + 11, x1 + 64, y1 + 16, 0x10, true, ProgressBarColors);
  if (p->InfoWindow == nullptr) return nullptr;
  kit::RawWindow& info = *p->InfoWindow;
  info.Show();
  // The inset box first: its blanks would wipe what stands inside it.
  DrawInsetBox(info, 38, 1, 61, 6, 0x19, 0x10);
  info.WriteOnFrame(39, 2, platform::CenterText(p->ProductLine, 22), Mono(0x1B, 0x70));
  info.WriteOnFrame(39, 3, platform::CenterText(p->VersionLine, 22), Mono(0x1B, 0x70));
  const std::string hint = platform::CenterText("[      ] to Cancel", 22);
  info.WriteOnFrame(39, 5, hint, Mono(0x1F, 0x70));
  info.WriteOnFrame(39 + static_cast<int>(hint.find('[')) + 1, 5, "Escape", Mono(0x1E, 0x70));
  info.DrawFrame();
  kit::TheScreen().Flush();
  return p;
}

ProgressWindow::~ProgressWindow() {
  for (kit::RawWindow* w : {BarWindow.get(), InfoWindow.get()})
    if (w != nullptr && w->IsShown()) w->Hide();
}

void ProgressWindow::SetLine(const std::string& label, const std::string& value, uint8_t row) {
  if (InfoWindow == nullptr) return;
  if (!label.empty()) InfoWindow->WriteOnFrame(2, row, label, Mono(0x1F, 0x0F));
  if (!value.empty()) InfoWindow->WriteOnFrame(static_cast<int>(label.size()) + 3, row, value, Mono(0x1E, 0x0F));
  InfoWindow->DrawFrame();
}

int ProgressWindow::Percent(int32_t done, int32_t total) {
  if (total <= 0) return 0;
  // Multiplied in 64 bits, since 50,000,000 * 100 no longer fits in 32. The division drops the
  // fraction, so 1 of 3 is 33; the clamp covers a negative done or one beyond total.
  const int64_t p = static_cast<int64_t>(done) * 100 / total;
  return static_cast<int>(std::clamp<int64_t>(p, 0, 100));
}

bool ProgressWindow::Update(int32_t done, int32_t total) {
  if (kit::KeyPressed()) {
    const uint16_t k = kit::ReadKeyWord();
    if (kit::KeyChar(k) == 27) return false;
  }
  if (kit::CtrlBreakSeen()) {
    kit::SetCtrlBreakSeen(false);
    return false;
  }
  kit::SetHiddenCursor();
  if (BarWindow == nullptr) return true;
  const int percent = Percent(done, total);
  kit::RawWindow& bar = *BarWindow;
  bar.WriteOnFrame(6, 3, std::string(static_cast<size_t>(percent / 2), '\xFE'), 0x0E);
  const size_t inner = static_cast<size_t>(bar.Width());
  const uint8_t attr = Mono(0x4F, 0x0F);
  bar.WriteOnFrame(2, 5, platform::CenterText("Percent Complete = " + std::to_string(percent) + "%", inner), attr);
  std::string count = CountPrefix + std::to_string(done);
  if (!CountMiddle.empty() || !CountSuffix.empty()) count += CountMiddle + std::to_string(total) + CountSuffix;
  bar.WriteOnFrame(2, 2, platform::CenterText(platform::TrimBlanks(count), inner), attr);
  kit::TheScreen().FlushIfDue();
  return true;
}

DatabaseMessages StandardDbMessages() {
  DatabaseMessages m;
  m.Show = [](const std::string& title, const std::string& text) { MessageBox(title, text); };
  m.Choice = [](const std::string& title, const std::string& text, const std::string& c1, const std::string& c2) {
    return AskChoice(title, text, c1, c2);
  };
  m.YesNo = [](const std::string& title, const std::string& text) { return AskYesNo(title, text); };
  m.DatabaseError = [] { ShowDatabaseError(); };
  return m;
}

DatabaseMessages DbMessages = StandardDbMessages();

void Say(const std::string& title, const std::string& text) {
  if (DbMessages.Show)
    DbMessages.Show(title, text);
  else
    MessageBox(title, text);
}

bool Declined(const std::string& title, const std::string& text) {
  return DbMessages.YesNo ? DbMessages.YesNo(title, text) : AskYesNo(title, text);
}

void SayDatabaseError() {
  if (DbMessages.DatabaseError)
    DbMessages.DatabaseError();
  else
    ShowDatabaseError();
}

}  // namespace app
