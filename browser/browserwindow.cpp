/*
 * Shows the rows of a BrowserWindowLayer in a window and turns keys, mouse events and a refresh
 * timer into moves through them. The window asks the layer for pages, and the layer calls back
 * through OwnerWindow to accept records, build text and report errors. After a successful Init,
 * StartLoop draws the page, NextCommand waits for input or a due reread, and AnswerCommand carries
 * the command out, moving the layer first and drawing afterwards. VisibleRows, worked out by
 * FitRows, must stay in step with the layer's page, so changes of height, header or footer go on
 * to GrowTo or ShrinkTo.
 */
#include "browser/browserwindow.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

#include "engine/status.h"
#include "kit/errors.h"
#include "kit/frame.h"
#include "kit/keyboard.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace browser {

// ---- the browser object --------------------------------------------------------------------

BrowserWindowLayer* BrowserWindowLayer::Create(BrowserWindow* owner, Fileblock* block, uint16_t linesPerRow,
                                               uint16_t rowCount, const KeyString& lowKey, const KeyString& highKey,
                                               bool readHooks, void* recordBuffer, int32_t recordBufferLength,
                                               bool varRecords) {
  void* room = platform::heap::Allocate(sizeof(BrowserWindowLayer));
  if (room == nullptr) return nullptr;
  BrowserWindowLayer* l = new (room) BrowserWindowLayer(block, recordBuffer, recordBufferLength, varRecords);
  l->OwnerWindow = owner;
  if (!l->InitKeyLayer(linesPerRow, rowCount, lowKey, highKey, readHooks)) {
    Destroy(l);
    return nullptr;
  }
  return l;
}

BrowserWindowLayer::~BrowserWindowLayer() { OwnerWindow = nullptr; }

void BrowserWindowLayer::Destroy(BrowserWindowLayer* l) { platform::heap::Delete(l); }

// Without a window each record is accepted; with one, the window's own AcceptRecord filters what
// the layer takes.
uint16_t BrowserWindowLayer::AcceptRecord(BrowserRow& row, bool& accept) {
  if (OwnerWindow == nullptr) {
    accept = true;
    return 0;
  }
  return OwnerWindow->AcceptRecord(row, accept);
}

uint16_t BrowserWindowLayer::BuildRowText(BrowserRow& row) {
  return OwnerWindow != nullptr ? OwnerWindow->BuildRowText(row) : 0;
}

uint16_t BrowserWindowLayer::PreLoadHook() { return OwnerWindow != nullptr ? OwnerWindow->PreLoadHook() : 0; }

uint16_t BrowserWindowLayer::PostLoadHook() { return OwnerWindow != nullptr ? OwnerWindow->PostLoadHook() : 0; }

void BrowserWindowLayer::ReportBrowserError(uint16_t code) {
  if (OwnerWindow != nullptr) OwnerWindow->ReportBrowserError(code);
}

// ---- the key set -----------------------------------------------------------------------------

namespace {

// One reader serves the browser windows of the whole program. If it cannot be made it stays null,
// and the next InitBrowserKeys tries again.
std::unique_ptr<kit::CommandReader> SharedReader;

// Leads the two-key sequences; the length byte 3 of such an entry counts this key, the second key
// and the command.
constexpr uint8_t CtrlQ = 0x11;

// Entries: a length byte n, n - 1 key bytes (0 and a scan code for an
// extended key) and the command; a length byte 0 ends the set.
constexpr uint8_t BrowseKeys[] = {
    3,
    0,
    0x00,
    kit::CmdQuit,  // Ctrl-Break
    3,
    0,
    0x3B,
    kit::CmdHelp,  // F1
    3,
    0,
    0x47,
    kit::CmdHome,  // Home: column offset 0
    3,
    0,
    0x48,
    kit::CmdUp,
    3,
    0,
    0x49,
    kit::CmdPageUp,
    3,
    0,
    0x4B,
    kit::CmdLeft,
    3,
    0,
    0x4D,
    kit::CmdRight,
    3,
    0,
    0x4F,
    kit::CmdEnd,
    3,
    0,
    0x50,
    kit::CmdDown,
    3,
    0,
    0x51,
    kit::CmdPageDown,
    3,
    0,
    0x76,
    kit::CmdLastPage,  // Ctrl-PgDn
    3,
    0,
    0x84,
    kit::CmdFirstPage,  // Ctrl-PgUp
    2,
    0x03,
    kit::CmdPageDown,  // Ctrl-C
    2,
    0x04,
    kit::CmdRight,  // Ctrl-D
    2,
    0x05,
    kit::CmdUp,  // Ctrl-E
    2,
    0x12,
    kit::CmdPageUp,  // Ctrl-R
    2,
    0x13,
    kit::CmdLeft,  // Ctrl-S
    2,
    0x17,
    kit::CmdUp,  // Ctrl-W
    2,
    0x18,
    kit::CmdDown,  // Ctrl-X
    2,
    0x1A,
    kit::CmdDown,  // Ctrl-Z
    2,
    0x1B,
    kit::CmdQuit,  // Esc
    3,
    CtrlQ,
    0x12,
    kit::CmdFirstPage,
    3,
    CtrlQ,
    0x03,
    kit::CmdLastPage,
    3,
    CtrlQ,
    0x04,
    kit::CmdEnd,
    3,
    CtrlQ,
    0x13,
    kit::CmdHome,
    2,
    0x0D,
    kit::CmdAccept,  // Enter
    2,
    0x01,
    kit::CmdWordLeft,  // Ctrl-A
    2,
    0x06,
    kit::CmdWordRight,  // Ctrl-F
    3,
    0,
    0x73,
    kit::CmdWordLeft,  // Ctrl-Left
    3,
    0,
    0x74,
    kit::CmdWordRight,  // Ctrl-Right
    2,
    '+',
    CmdBrowseReread,
    3,
    0,
    0xEF,
    kit::CmdMouseSel,  // left button released
    3,
    0,
    0xEE,
    kit::CmdQuit,  // right button released
    3,
    0,
    0xED,
    kit::CmdHelp,  // middle button released
    0,
};

}  // namespace

// The cursor row before the latest press inside a browser, or 0 after a mouse event outside. It is
// shared by all browser windows and lets MouseCommand tell a first click from a second.
uint16_t BrowsePressRow = 0;

std::vector<uint8_t> BrowseKeyTable() { return std::vector<uint8_t>(std::begin(BrowseKeys), std::end(BrowseKeys)); }

bool InitBrowserKeys() {
  if (SharedReader != nullptr) return true;
  SharedReader = kit::CommandReader::Create(BrowseKeys, sizeof BrowseKeys, BrowseKeyRoom, kit::roMouseKeys);
  return SharedReader != nullptr;
}

kit::CommandReader* BrowseCommandReader() {
  InitBrowserKeys();
  return SharedReader.get();
}

// ---- the window ---------------------------------------------------------------------------------

BrowserWindow::~BrowserWindow() {
  BrowserWindowLayer::Destroy(Layer);
  Layer = nullptr;
}

// On failure the reason is in kit's last create error. Until Layer is set near the end, l is the
// sole handle to the new layer, so each failing step after its creation has to destroy it.
bool BrowserWindow::Init(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors, Fileblock* block,
                         uint16_t linesPerRow, uint16_t rowCount, uint16_t keyNr, const KeyString& lowKey,
                         const KeyString& highKey, std::string_view headerText, std::string_view footerText,
                         void* recordBuffer, int32_t recordBufferLength, bool varRecords, uint32_t options) {
  BrowserWindowLayer* l = BrowserWindowLayer::Create(this, block, linesPerRow, rowCount, lowKey, highKey, true,
                                                     recordBuffer, recordBufferLength, varRecords);
  if (l == nullptr) {
    kit::SetLastCreateError(kit::err::NoMemory);
    return false;
  }
  kit::CommandReader* reader = BrowseCommandReader();
  if (reader == nullptr) {
    BrowserWindowLayer::Destroy(l);
    kit::SetLastCreateError(kit::err::NoMemory);
    return false;
  }
  if (!InteractiveWindow::Init(x1, y1, x2, y2, colors, options, reader)) {
    const uint16_t code = kit::LastCreateError();
    BrowserWindowLayer::Destroy(l);
    kit::SetLastCreateError(code);
    return false;
  }
  BrowseOptions = BrowseClickChooses;
  // Set once nothing can fail any more; before that, methods of this class reached from the base
  // Init find Layer null and skip the page work.
  Layer = l;
  Layer->KeyNumber = keyNr;
  ColumnOffset = 0;
  Header.assign(headerText.substr(0, 255));
  Footer.assign(footerText.substr(0, 255));
  // Vertical slider positions run from 0 to 63. FitRows passes this on to the scroll bars, so it
  // has to be set before that call.
  VerticalScale = 63;
  FitRows();
  // VisibleRows comes from FitRows, so the page size can be set only afterwards.
  Layer->SetPageRows(VisibleRows);
  RefreshMs = 0;
  RowColors[0] = colors[kit::scText];
  RowColors[1] = colors[kit::scSelected];
  RowColors[2] = colors[kit::scHeader];
  SetCursorKind(kit::cuHidden);
  kit::SetLastCreateError(0);
  return true;
}

// A text of blanks alone counts as absent and takes no line.
bool BrowserWindow::HasHeader() const { return !platform::TrimBlanks(Header).empty(); }
bool BrowserWindow::HasFooter() const { return !platform::TrimBlanks(Footer).empty(); }

void BrowserWindow::FitRows() {
  int rows = Height();
  FirstRowLine = 1;
  if (HasHeader()) {
    --rows;
    FirstRowLine = 2;
  }
  if (HasFooter()) --rows;
  // A window too low for its header and footer still shows one row.
  VisibleRows = uint16_t(std::max(rows, 1));
  HorizontalRange = Width() > 255 ? 0 : uint16_t(255 - Width());
  if (ColumnOffset > HorizontalRange) ColumnOffset = HorizontalRange;
  SetScrollRanges(0, HorizontalRange, 0, VerticalScale);
}

void BrowserWindow::SetHeaderFooter(std::string_view headerText, std::string_view footerText) {
  Header.assign(headerText.substr(0, 255));
  Footer.assign(footerText.substr(0, 255));
  if (Layer == nullptr) return;
  const uint16_t before = VisibleRows;
  FitRows();
  if (VisibleRows < before)
    Layer->ShrinkTo(VisibleRows);
  else if (VisibleRows > before)
    Layer->GrowTo(VisibleRows);
  if (IsTop()) DrawInterior();
}

void BrowserWindow::GotoKey(const KeyString& key, int32_t ref) {
  if (Layer == nullptr) return;
  Layer->GotoKey(Layer->KeyNumber, key, ref, Layer->CurrentRow, Layer->PageRows);
  if (IsTop()) DrawInterior();
  // The page is drawn even after a failure, but the bars follow only a successful move. Ok is
  // tested first because UpdateVerticalBar makes a layer call of its own, which sets it anew.
  if (Layer->Ok) {
    UpdateVerticalBar();
    UpdateHorizontalBar();
  }
}

// The answer is that of the check, not of the reread that may follow it. When the row differs,
// answers 0 to 2 lead to a reread, while 3 and 4 leave the page alone.
uint16_t BrowserWindow::RecheckCurrentRow(bool& same) {
  same = false;
  if (Layer == nullptr) return ErrorKindOther;
  const uint16_t r = Layer->RecheckRow(Layer->CurrentRow, true, true, same);
  if (!same && r <= ErrorKindLocked) {
    // The row no longer shows what is stored: the page is read again, so
    // it shows the records as they are now (RecordBuffer then holds the
    // last row's record, which nobody takes for the chosen one).
    bool changed = false;
    Layer->Reread(changed);
    if (IsTop()) DrawInterior();
    if (Layer->Ok) UpdateVerticalBar();
  }
  return r;
}

bool BrowserWindow::SetBounds(int x1, int y1, int x2, int y2) {
  const int before = Height();
  if (!InteractiveWindow::SetBounds(x1, y1, x2, y2)) return false;
  const uint16_t oldRows = VisibleRows;
  FitRows();
  // A change of width alone affects just the horizontal range. With a header, going from 20 lines
  // to 15 takes VisibleRows from 19 to 14 and calls ShrinkTo(14).
  if (Layer != nullptr && Height() != before) {
    if (VisibleRows < oldRows)
      Layer->ShrinkTo(VisibleRows);
    else if (VisibleRows > oldRows)
      Layer->GrowTo(VisibleRows);
  }
  if (IsTop()) DrawInterior();
  return true;
}

// ---- drawing -------------------------------------------------------------------------------------

void BrowserWindow::DrawLine(int line, std::string_view text, uint8_t attr, bool scrolls) {
  std::string s;
  // substr throws when its start lies past the end, so a text of 8 characters at offset 10 is
  // replaced by an empty one.
  if (scrolls) text = ColumnOffset < text.size() ? text.substr(ColumnOffset) : std::string_view();
  s.assign(text.substr(0, 255));
  // The blanks overwrite what an earlier, longer text left on the line.
  s.resize(255, ' ');
  WriteAtBeneath(1, line, s, attr);
}

// Rows outside 1 to VisibleRows are ignored, so a cursor row of 0 does no harm. Drawing row 1 also
// draws header and footer.
void BrowserWindow::DrawRow(uint16_t row) {
  if (Layer == nullptr || row < 1 || row > VisibleRows) return;
  const uint8_t headerAttr = kit::ColorOrMono(RowColors[2]);
  if (row == 1) {
    // The column titles scroll with the rows; the footer stays.
    if (HasHeader()) DrawLine(1, Header, headerAttr, true);
    if (HasFooter()) DrawLine(VisibleRows + FirstRowLine, Footer, headerAttr, false);
  }
  const bool cursor = row == Layer->CurrentRow;
  const uint8_t attr = kit::ColorOrMono(cursor ? RowColors[1] : RowColors[0]);
  const int line = row + FirstRowLine - 1;
  // The page holds at most RowCount rows: lines below it stay blank.
  if (row > Layer->PageRows || row > Layer->RowCount) {
    DrawLine(line, std::string_view(), kit::ColorOrMono(RowColors[0]), false);
    return;
  }
  // Only the first of a row's lines is drawn, whatever LinesPerRow is.
  DrawLine(line, Layer->RowAt(row).Lines[0].View(), attr, true);
}

void BrowserWindow::Show() {
  if (Layer != nullptr && !IsShown()) DrawInterior();
  InteractiveWindow::Show();
}

void BrowserWindow::DrawInterior() {
  if (Layer != nullptr)
    for (uint16_t i = 1; i <= VisibleRows; ++i) DrawRow(i);
  RedrawChildren();
}

void BrowserWindow::UpdateVerticalBar() {
  if (Layer == nullptr) return;
  uint16_t pos = 0;
  Layer->PositionOfKey(pos, VerticalScale, Layer->CurrentRowKey(), Layer->CurrentRowRef());
  if (!Layer->Ok) pos = 0;
  SetSliderValue(kit::frRR, pos);
}

void BrowserWindow::UpdateHorizontalBar() {
  if (HorizontalRange > 0) SetSliderValue(kit::frBB, ColumnOffset);
}

void BrowserWindow::SetColumnOffset(int offset) {
  // Callers may pass offsets past the ends: -1 at the left edge becomes 0, equals ColumnOffset and
  // causes no redraw.
  offset = std::clamp(offset, 0, int(HorizontalRange));
  if (offset == ColumnOffset) return;
  ColumnOffset = uint16_t(offset);
  DrawInterior();
  UpdateHorizontalBar();
}

// ---- commands ---------------------------------------------------------------------------------

void BrowserWindow::RowDown() {
  const uint16_t c = Layer->CurrentRow;
  const uint16_t l = Layer->LastFilledRow();
  if (c != l && l != 0) {
    // The cursor moves before the drawing, as DrawRow picks the colour by CurrentRow: row c turns
    // plain, the new one selected.
    Layer->SetCurrentRow(uint16_t(c + 1));
    DrawRow(c);
    DrawRow(Layer->CurrentRow);
  } else {
    uint16_t moved = 0;
    bool changed = false;
    Layer->GoPageForward(1, moved, true, 0, changed);
    if (!Layer->Ok) return;
    if (Layer->RereadDone) {
      DrawInterior();
    } else if (moved == 1) {
      // An unchanged last row means the page scrolled, so the whole of it is drawn. Otherwise a
      // row was added: with 5 filled rows in a page of 18, LastFilledRow becomes 6, the cursor
      // goes from 5 to 6, and just those two are drawn.
      if (Layer->PageRows > 1 && Layer->LastFilledRow() == l) {
        DrawInterior();
      } else if (Layer->PageRows > 1) {
        Layer->SetCurrentRow(uint16_t(c + 1));
        DrawRow(l);
        DrawRow(Layer->CurrentRow);
      } else {
        DrawRow(c);
      }
    } else {
      return;
    }
  }
  UpdateVerticalBar();
}

void BrowserWindow::RowUp() {
  const uint16_t c = Layer->CurrentRow;
  if (c > 1) {
    Layer->SetCurrentRow(uint16_t(c - 1));
    DrawRow(c);
    DrawRow(Layer->CurrentRow);
  } else {
    uint16_t moved = 0;
    bool changed = false;
    // The cursor stays on row 1 while an earlier record comes in there, so the other rows shift
    // and the page is drawn whole. When none comes in, the slider keeps its place.
    Layer->GoPageBack(1, moved, true, 0, changed);
    if (!Layer->Ok) return;
    if (Layer->RereadDone) DrawInterior();
    if (moved == 0) return;
    if (Layer->PageRows > 1)
      DrawInterior();
    else
      DrawRow(1);
  }
  UpdateVerticalBar();
}

// Serves both directions; forward false pages back. The snapshot is compared as well, so a page
// that differs is drawn even if moved is 0 and changed is false.
void BrowserWindow::PageDown(bool forward) {
  PageSnapshot s;
  Layer->TakePageSnapshot(s);
  uint16_t moved = 0;
  bool changed = false;
  // A page is what the row table holds, however tall the window.
  if (forward)
    Layer->GoPageForward(Layer->PageRows, moved, true, 1, changed);
  else
    Layer->GoPageBack(Layer->PageRows, moved, true, 1, changed);
  if (Layer->Ok && (Layer->RereadDone || moved > 0 || changed || Layer->PageChanged(s))) {
    DrawInterior();
    UpdateVerticalBar();
  }
}

void BrowserWindow::EndPage(bool first) {
  PageSnapshot s;
  Layer->TakePageSnapshot(s);
  bool changed = false;
  if (first)
    Layer->GoFirstPage(changed);
  else
    Layer->GoLastPage(changed);
  if (Layer->Ok && (changed || Layer->PageChanged(s))) {
    DrawInterior();
    UpdateVerticalBar();
  }
}

// Also runs for the timed refresh, where an unchanged page causes no redraw. Unlike paging, a page
// that differs is drawn even when Ok is false; only the slider needs Ok.
void BrowserWindow::RereadCommand() {
  PageSnapshot s;
  Layer->TakePageSnapshot(s);
  bool changed = false;
  Layer->Reread(changed);
  if (changed || Layer->PageChanged(s)) {
    if (IsTop()) DrawInterior();
    if (Layer->Ok) UpdateVerticalBar();
  }
}

// Waits here until a command is ready or RefreshMs has passed, and answers true only in the second
// case. With refresh off it returns at once, and the waiting is left to ReadCommand.
bool BrowserWindow::RefreshDue() {
  if (Layer == nullptr || RefreshMs == 0 || (BrowseOptions & BrowseNoRefresh) != 0) return false;
  // Only a database that other stations share can change under the page.
  if (!Layer->SharedFileblock || !BrowserEngineInUse().FileblockIsSharedKeepStatus(Layer->Block)) return false;
  if (reader_ == nullptr) return false;
  const uint64_t start = platform::MonotonicMs();
  for (;;) {
    if (reader_->CommandWaiting()) return false;
    const uint64_t now = platform::MonotonicMs();
    if (now - start >= RefreshMs) return true;
    // The back end returns as soon as input comes; the cap only bounds
    // one wait.
    const uint32_t wait = uint32_t(std::min<uint64_t>(RefreshMs - (now - start), 60000));
    kit::input::Pump(int(wait));
    if (kit::input::HasAny()) continue;
    // A back end that does not wait (headless) leaves the time to the clock.
    const uint64_t spent = platform::MonotonicMs() - now;
    if (spent < wait) platform::SleepMs(uint32_t(wait - spent));
  }
}

// Rewrites cmd into what AnswerCommand is to do next, for example a press on the up arrow into
// CmdUp, and answers whether the loop is to end.
bool BrowserWindow::MouseCommand(uint8_t& cmd) {
  using namespace kit;
  const uint16_t before = Layer->CurrentRow;
  const MouseEvent& e = reader_->LastMouse();
  uint8_t region = frOutside, spot = hsNone;
  LocateMouseEvent(e, region, spot);
  // A press outside is not the browser's (the loop drops the releases and drags of
  // presses that are not).
  if (!Contains(e.column, e.row)) {
    cmd = CmdNone;
    BrowsePressRow = 0;
    return false;
  }
  bool done = false;
  if (spot == hsNone) {
    if (region == frInside) {
      const int line = e.row - Y1() + 1;
      // The press row is the cursor row before this press moved it, so
      // the first click moves the cursor and a second one chooses.
      if (cmd == CmdMouseDown) BrowsePressRow = before;
      const bool onHeader = HasHeader() && line == 1;
      const bool onFooter = HasFooter() && line == VisibleRows + FirstRowLine;
      if (onHeader || onFooter) {
        if (cmd == CmdMouseSel) cmd = CmdNone;
      } else if (line >= FirstRowLine) {
        // With the cursor on 3, a click on 5 stores 3 at the press and moves the cursor, so the
        // release finds 3 against 5 and chooses nothing. The next click stores 5, the release
        // matches, and cmd becomes CmdAccept.
        Layer->SetCurrentRow(uint16_t(line + 1 - FirstRowLine));
        if (Layer->CurrentRow != before && Layer->CurrentRow != 0) {
          DrawRow(before);
          DrawRow(Layer->CurrentRow);
          UpdateVerticalBar();
        } else if (cmd == CmdMouseSel && BrowsePressRow != 0 && BrowsePressRow == before &&
                   (BrowseOptions & BrowseClickChooses) != 0) {
          cmd = CmdAccept;
        }
      }
      done = cmd == CmdAccept;
    } else if (cmd == CmdMouseDown || region != frOutside) {
      done = HasOption(wDoneOnOutside);
    }
  } else {
    // Arrows act on press and drag; a release becomes CmdNone, so one click does not move twice.
    const bool held = cmd == CmdMouseDown || cmd == CmdMouseDrag;
    switch (spot) {
      case hsUpArrow:
        cmd = held ? uint8_t(CmdUp) : uint8_t(CmdNone);
        break;
      case hsDownArrow:
        cmd = held ? uint8_t(CmdDown) : uint8_t(CmdNone);
        break;
      case hsLeftArrow:
        cmd = held ? uint8_t(CmdLeft) : uint8_t(CmdNone);
        break;
      case hsRightArrow:
        cmd = held ? uint8_t(CmdRight) : uint8_t(CmdNone);
        break;
      case hsScrollBar:
        if (held) {
          const int64_t v = ScrollValueAt(e);
          if (region == frLL || region == frRR) {
            KeyString key;
            int32_t ref = 0;
            // The bar position becomes a place in the row order: v of 21 on the scale of 63 asks
            // for the key a third of the way through. If the lookup fails, the page stays.
            Layer->KeyAtPosition(uint16_t(std::clamp<int64_t>(v, 0, VerticalScale)), VerticalScale, key, ref);
            if (Layer->Ok) GotoKey(key, ref);
          } else {
            SetColumnOffset(int(std::clamp<int64_t>(v, 0, HorizontalRange)));
          }
        }
        cmd = CmdNone;
        break;
      default:
        done = true;
        break;
    }
  }
  // Drags pile up faster than pages are read: one that waits is dropped.
  InputEvent next;
  // Only a drag at the head of the queue is taken out; a release or a key stays for the next
  // command.
  if (input::PeekAny(next) && next.kind == InputEvent::Kind::Mouse && next.mouse.action == MouseAction::Drag)
    input::ReadAny(next);
  return done;
}

bool BrowserWindow::StartLoop() {
  SetScrollRanges(0, HorizontalRange, 0, VerticalScale);
  if (!ReadyToStart() || Layer == nullptr) return false;
  // Earlier errors are dropped, so CommandError below reports what happened from here on.
  ResetErrors();
  Show();
  return !CommandError();
}

bool BrowserWindow::NextCommand(uint8_t& command) {
  BeforeCommand();
  if (RefreshDue()) {
    command = CmdBrowseReread;
    command_ = command;
  } else {
    command = ReadCommand();
  }
  return true;
}

// Mouse events are translated first, so one switch serves mouse and keyboard. done is set but not
// cleared again: a choice made by mouse ends the loop whatever StandingAnswer says.
kit::InteractiveWindow::Answer BrowserWindow::AnswerCommand(uint8_t command) {
  using namespace kit;
  uint8_t cmd = command;
  bool done = false;
  if (cmd == CmdMouseSel || cmd == CmdMouseDown || cmd == CmdMouseDrag) {
    done = MouseCommand(cmd);
    // Keeps command_ at the translated command, so a reader of it sees CmdAccept and not
    // CmdMouseSel.
    command_ = cmd;
  }
  switch (cmd) {
    case CmdNone:
      break;
    case CmdChar:
      CharTyped();
      break;
    case CmdAccept:
    case CmdQuit:
    case CmdError:
    case CmdHelp:
      if (StandingAnswer(cmd)) done = true;
      break;
    case CmdHome:
      SetColumnOffset(0);
      break;
    case CmdEnd:
      SetColumnOffset(HorizontalRange);
      break;
    case CmdLeft:
      SetColumnOffset(ColumnOffset - 1);
      break;
    case CmdRight:
      SetColumnOffset(ColumnOffset + 1);
      break;
    case CmdWordLeft:
      SetColumnOffset(ColumnOffset - 10);
      break;
    case CmdWordRight:
      SetColumnOffset(ColumnOffset + 10);
      break;
    case CmdUp:
      RowUp();
      break;
    case CmdDown:
      RowDown();
      break;
    case CmdPageUp:
      PageDown(false);
      break;
    case CmdPageDown:
      PageDown(true);
      break;
    case CmdFirstPage:
      EndPage(true);
      break;
    case CmdLastPage:
      EndPage(false);
      break;
    case CmdBrowseReread:
      RereadCommand();
      break;
    default:
      // Commands without a case above, among them mouse commands left untranslated, are put to
      // EndsOrHandles.
      if (EndsOrHandles(cmd)) done = true;
      break;
  }
  // After every command, the last one too.
  AfterCommand();
  return done ? Answer::End : Answer::GoOn;
}

}  // namespace browser
