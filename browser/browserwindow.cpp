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
#include "kit/textutil.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"

// ---- the browser object --------------------------------------------------------------------

BrowserWindowLayer* BrowserWindowLayer::Create(BrowserWindow* Owner, Fileblock* Block, uint16_t LinesPerRow,
                                               uint16_t RowCount, const KeyString& LowKey,
                                               const KeyString& HighKey, bool ReadHooks, void* RecordBuffer,
                                               int32_t RecordBufferLength, bool VarRecords) {
    void* Room = platform::heap::Allocate(sizeof(BrowserWindowLayer));
    if (Room == nullptr) return nullptr;
    BrowserWindowLayer* L = new (Room) BrowserWindowLayer(Block, RecordBuffer, RecordBufferLength, VarRecords);
    L->OwnerWindow = Owner;
    if (!L->InitKeyLayer(LinesPerRow, RowCount, LowKey, HighKey, ReadHooks)) {
        Destroy(L);
        return nullptr;
    }
    return L;
}

BrowserWindowLayer::~BrowserWindowLayer() { OwnerWindow = nullptr; }

void BrowserWindowLayer::Destroy(BrowserWindowLayer* L) { platform::heap::Delete(L); }

uint16_t BrowserWindowLayer::AcceptRecord(BrowserRow& Row, bool& Accept) {
    if (OwnerWindow == nullptr) {
        Accept = true;
        return 0;
    }
    return OwnerWindow->AcceptRecord(Row, Accept);
}

uint16_t BrowserWindowLayer::BuildRowText(BrowserRow& Row) {
    return OwnerWindow != nullptr ? OwnerWindow->BuildRowText(Row) : 0;
}

uint16_t BrowserWindowLayer::PreLoadHook() { return OwnerWindow != nullptr ? OwnerWindow->PreLoadHook() : 0; }

uint16_t BrowserWindowLayer::PostLoadHook() { return OwnerWindow != nullptr ? OwnerWindow->PostLoadHook() : 0; }

void BrowserWindowLayer::ReportBrowserError(uint16_t Code) {
    if (OwnerWindow != nullptr) OwnerWindow->ReportBrowserError(Code);
}

// ---- the key set -----------------------------------------------------------------------------

namespace {

std::unique_ptr<kit::CommandReader> SharedReader;

constexpr uint8_t CtrlQ = 0x11;

// Entries: a length byte n, n - 1 key bytes (0 and a scan code for an
// extended key) and the command; a length byte 0 ends the set.
constexpr uint8_t BrowseKeys[] = {
    3, 0, 0x00, kit::CmdQuit,          // Ctrl-Break
    3, 0, 0x3B, kit::CmdHelp,          // F1
    3, 0, 0x47, kit::CmdHome,          // Home: column offset 0
    3, 0, 0x48, kit::CmdUp,
    3, 0, 0x49, kit::CmdPageUp,
    3, 0, 0x4B, kit::CmdLeft,
    3, 0, 0x4D, kit::CmdRight,
    3, 0, 0x4F, kit::CmdEnd,
    3, 0, 0x50, kit::CmdDown,
    3, 0, 0x51, kit::CmdPageDown,
    3, 0, 0x76, kit::CmdLastPage,      // Ctrl-PgDn
    3, 0, 0x84, kit::CmdFirstPage,     // Ctrl-PgUp
    2, 0x03, kit::CmdPageDown,         // Ctrl-C
    2, 0x04, kit::CmdRight,            // Ctrl-D
    2, 0x05, kit::CmdUp,               // Ctrl-E
    2, 0x12, kit::CmdPageUp,           // Ctrl-R
    2, 0x13, kit::CmdLeft,             // Ctrl-S
    2, 0x17, kit::CmdUp,               // Ctrl-W
    2, 0x18, kit::CmdDown,             // Ctrl-X
    2, 0x1A, kit::CmdDown,             // Ctrl-Z
    2, 0x1B, kit::CmdQuit,             // Esc
    3, CtrlQ, 0x12, kit::CmdFirstPage,
    3, CtrlQ, 0x03, kit::CmdLastPage,
    3, CtrlQ, 0x04, kit::CmdEnd,
    3, CtrlQ, 0x13, kit::CmdHome,
    2, 0x0D, kit::CmdAccept,           // Enter
    2, 0x01, kit::CmdWordLeft,         // Ctrl-A
    2, 0x06, kit::CmdWordRight,        // Ctrl-F
    3, 0, 0x73, kit::CmdWordLeft,      // Ctrl-Left
    3, 0, 0x74, kit::CmdWordRight,     // Ctrl-Right
    2, '+', CmdBrowseReread,
    3, 0, 0xEF, kit::CmdMouseSel,      // left button released
    3, 0, 0xEE, kit::CmdQuit,          // right button released
    3, 0, 0xED, kit::CmdHelp,          // middle button released
    0,
};

}  // namespace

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

bool BrowserWindow::Init(int X1, int Y1, int X2, int Y2, const kit::ColorScheme& Colors, Fileblock* Block,
                         uint16_t LinesPerRow, uint16_t RowCount, uint16_t KeyNr, const KeyString& LowKey,
                         const KeyString& HighKey, std::string_view HeaderText, std::string_view FooterText,
                         void* RecordBuffer, int32_t RecordBufferLength, bool VarRecords, uint32_t Options) {
    BrowserWindowLayer* L = BrowserWindowLayer::Create(this, Block, LinesPerRow, RowCount, LowKey, HighKey, true,
                                                       RecordBuffer, RecordBufferLength, VarRecords);
    if (L == nullptr) {
        kit::SetLastCreateError(kit::err::NoMemory);
        return false;
    }
    kit::CommandReader* Reader = BrowseCommandReader();
    if (Reader == nullptr) {
        BrowserWindowLayer::Destroy(L);
        kit::SetLastCreateError(kit::err::NoMemory);
        return false;
    }
    if (!InteractiveWindow::Init(X1, Y1, X2, Y2, Colors, Options, Reader)) {
        const uint16_t Code = kit::LastCreateError();
        BrowserWindowLayer::Destroy(L);
        kit::SetLastCreateError(Code);
        return false;
    }
    BrowseOptions = BrowseClickChooses;
    Layer = L;
    Layer->KeyNumber = KeyNr;
    ColumnOffset = 0;
    Header.assign(HeaderText.substr(0, 255));
    Footer.assign(FooterText.substr(0, 255));
    VerticalScale = 63;
    FitRows();
    Layer->SetPageRows(VisibleRows);
    RefreshMs = 0;
    RowColors[0] = Colors[kit::scText];
    RowColors[1] = Colors[kit::scSelected];
    RowColors[2] = Colors[kit::scHeader];
    SetCursorKind(kit::cuHidden);
    kit::SetLastCreateError(0);
    return true;
}

bool BrowserWindow::HasHeader() const { return !kit::TrimBlanks(Header).empty(); }
bool BrowserWindow::HasFooter() const { return !kit::TrimBlanks(Footer).empty(); }

void BrowserWindow::FitRows() {
    int Rows = Height();
    FirstRowLine = 1;
    if (HasHeader()) {
        --Rows;
        FirstRowLine = 2;
    }
    if (HasFooter()) --Rows;
    // A window too low for its header and footer still shows one row.
    VisibleRows = uint16_t(std::max(Rows, 1));
    HorizontalRange = Width() > 255 ? 0 : uint16_t(255 - Width());
    if (ColumnOffset > HorizontalRange) ColumnOffset = HorizontalRange;
    SetScrollRanges(0, HorizontalRange, 0, VerticalScale);
}

void BrowserWindow::SetHeaderFooter(std::string_view HeaderText, std::string_view FooterText) {
    Header.assign(HeaderText.substr(0, 255));
    Footer.assign(FooterText.substr(0, 255));
    if (Layer == nullptr) return;
    const uint16_t Before = VisibleRows;
    FitRows();
    if (VisibleRows < Before)
        Layer->ShrinkTo(VisibleRows);
    else if (VisibleRows > Before)
        Layer->GrowTo(VisibleRows);
    if (IsTop()) DrawInterior();
}

void BrowserWindow::GotoKey(const KeyString& Key, int32_t Ref) {
    if (Layer == nullptr) return;
    Layer->GotoKey(Layer->KeyNumber, Key, Ref, Layer->CurrentRow, Layer->PageRows);
    if (IsTop()) DrawInterior();
    if (Layer->Ok) {
        UpdateVerticalBar();
        UpdateHorizontalBar();
    }
}

uint16_t BrowserWindow::RecheckCurrentRow(bool& Same) {
    Same = false;
    if (Layer == nullptr) return ErrorKindOther;
    const uint16_t R = Layer->RecheckRow(Layer->CurrentRow, true, true, Same);
    if (!Same && R <= ErrorKindLocked) {
        // The row no longer shows what is stored: the page is read again, so
        // it shows the records as they are now (RecordBuffer then holds the
        // last row's record, which nobody takes for the chosen one).
        bool Changed = false;
        Layer->Reread(Changed);
        if (IsTop()) DrawInterior();
        if (Layer->Ok) UpdateVerticalBar();
    }
    return R;
}

bool BrowserWindow::SetBounds(int x1, int y1, int x2, int y2) {
    const int Before = Height();
    if (!InteractiveWindow::SetBounds(x1, y1, x2, y2)) return false;
    const uint16_t OldRows = VisibleRows;
    FitRows();
    if (Layer != nullptr && Height() != Before) {
        if (VisibleRows < OldRows)
            Layer->ShrinkTo(VisibleRows);
        else if (VisibleRows > OldRows)
            Layer->GrowTo(VisibleRows);
    }
    if (IsTop()) DrawInterior();
    return true;
}

// ---- drawing -------------------------------------------------------------------------------------

void BrowserWindow::DrawLine(int Line, std::string_view Text, uint8_t Attr, bool Scrolls) {
    std::string S;
    if (Scrolls) Text = ColumnOffset < Text.size() ? Text.substr(ColumnOffset) : std::string_view();
    S.assign(Text.substr(0, 255));
    S.resize(255, ' ');
    WriteAtBeneath(1, Line, S, Attr);
}

void BrowserWindow::DrawRow(uint16_t Row) {
    if (Layer == nullptr || Row < 1 || Row > VisibleRows) return;
    const uint8_t HeaderAttr = kit::ColorOrMono(RowColors[2]);
    if (Row == 1) {
        // The column titles scroll with the rows; the footer stays.
        if (HasHeader()) DrawLine(1, Header, HeaderAttr, true);
        if (HasFooter()) DrawLine(VisibleRows + FirstRowLine, Footer, HeaderAttr, false);
    }
    const bool Cursor = Row == Layer->CurrentRow;
    const uint8_t Attr = kit::ColorOrMono(Cursor ? RowColors[1] : RowColors[0]);
    const int Line = Row + FirstRowLine - 1;
    // The page holds at most RowCount rows: lines below it stay blank.
    if (Row > Layer->PageRows || Row > Layer->RowCount) {
        DrawLine(Line, std::string_view(), kit::ColorOrMono(RowColors[0]), false);
        return;
    }
    DrawLine(Line, Layer->RowAt(Row).Lines[0].view(), Attr, true);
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
    uint16_t Pos = 0;
    Layer->PositionOfKey(Pos, VerticalScale, Layer->CurrentRowKey(), Layer->CurrentRowRef());
    if (!Layer->Ok) Pos = 0;
    SetSliderValue(kit::frRR, Pos);
}

void BrowserWindow::UpdateHorizontalBar() {
    if (HorizontalRange > 0) SetSliderValue(kit::frBB, ColumnOffset);
}

void BrowserWindow::SetColumnOffset(int Offset) {
    Offset = std::clamp(Offset, 0, int(HorizontalRange));
    if (Offset == ColumnOffset) return;
    ColumnOffset = uint16_t(Offset);
    DrawInterior();
    UpdateHorizontalBar();
}

// ---- commands ---------------------------------------------------------------------------------

void BrowserWindow::RowDown() {
    const uint16_t C = Layer->CurrentRow;
    const uint16_t L = Layer->LastFilledRow();
    if (C != L && L != 0) {
        Layer->SetCurrentRow(uint16_t(C + 1));
        DrawRow(C);
        DrawRow(Layer->CurrentRow);
    } else {
        uint16_t Moved = 0;
        bool Changed = false;
        Layer->GoPageForward(1, Moved, true, 0, Changed);
        if (!Layer->Ok) return;
        if (Layer->RereadDone) {
            DrawInterior();
        } else if (Moved == 1) {
            if (Layer->PageRows > 1 && Layer->LastFilledRow() == L) {
                DrawInterior();
            } else if (Layer->PageRows > 1) {
                Layer->SetCurrentRow(uint16_t(C + 1));
                DrawRow(L);
                DrawRow(Layer->CurrentRow);
            } else {
                DrawRow(C);
            }
        } else {
            return;
        }
    }
    UpdateVerticalBar();
}

void BrowserWindow::RowUp() {
    const uint16_t C = Layer->CurrentRow;
    if (C > 1) {
        Layer->SetCurrentRow(uint16_t(C - 1));
        DrawRow(C);
        DrawRow(Layer->CurrentRow);
    } else {
        uint16_t Moved = 0;
        bool Changed = false;
        Layer->GoPageBack(1, Moved, true, 0, Changed);
        if (!Layer->Ok) return;
        if (Layer->RereadDone) DrawInterior();
        if (Moved == 0) return;
        if (Layer->PageRows > 1)
            DrawInterior();
        else
            DrawRow(1);
    }
    UpdateVerticalBar();
}

void BrowserWindow::PageDown(bool Forward) {
    PageSnapshot S;
    Layer->TakePageSnapshot(S);
    uint16_t Moved = 0;
    bool Changed = false;
    // A page is what the row table holds, however tall the window.
    if (Forward)
        Layer->GoPageForward(Layer->PageRows, Moved, true, 1, Changed);
    else
        Layer->GoPageBack(Layer->PageRows, Moved, true, 1, Changed);
    if (Layer->Ok && (Layer->RereadDone || Moved > 0 || Changed || Layer->PageChanged(S))) {
        DrawInterior();
        UpdateVerticalBar();
    }
}

void BrowserWindow::EndPage(bool First) {
    PageSnapshot S;
    Layer->TakePageSnapshot(S);
    bool Changed = false;
    if (First)
        Layer->GoFirstPage(Changed);
    else
        Layer->GoLastPage(Changed);
    if (Layer->Ok && (Changed || Layer->PageChanged(S))) {
        DrawInterior();
        UpdateVerticalBar();
    }
}

void BrowserWindow::RereadCommand() {
    PageSnapshot S;
    Layer->TakePageSnapshot(S);
    bool Changed = false;
    Layer->Reread(Changed);
    if (Changed || Layer->PageChanged(S)) {
        if (IsTop()) DrawInterior();
        if (Layer->Ok) UpdateVerticalBar();
    }
}

bool BrowserWindow::RefreshDue() {
    if (Layer == nullptr || RefreshMs == 0 || (BrowseOptions & BrowseNoRefresh) != 0) return false;
    // Only a database that other stations share can change under the page.
    if (!Layer->SharedFileblock || !BrowserEngine.FileblockIsSharedKeepStatus(Layer->Block)) return false;
    if (reader_ == nullptr) return false;
    const uint64_t Start = platform::MonotonicMs();
    for (;;) {
        if (reader_->CommandWaiting()) return false;
        const uint64_t Now = platform::MonotonicMs();
        if (Now - Start >= RefreshMs) return true;
        // The back end returns as soon as input comes; the cap only bounds
        // one wait.
        const uint32_t Wait = uint32_t(std::min<uint64_t>(RefreshMs - (Now - Start), 60000));
        kit::input::Pump(int(Wait));
        if (kit::input::HasAny()) continue;
        // A back end that does not wait (headless) leaves the time to the clock.
        const uint64_t Spent = platform::MonotonicMs() - Now;
        if (Spent < Wait) platform::SleepMs(uint32_t(Wait - Spent));
    }
}

bool BrowserWindow::MouseCommand(uint8_t& Cmd) {
    using namespace kit;
    const uint16_t Before = Layer->CurrentRow;
    const MouseEvent& E = reader_->LastMouse();
    uint8_t Region = frOutside, Spot = hsNone;
    LocateMouseEvent(E, Region, Spot);
    if (FilterMouseCommand(E)) {
        const bool Done = Cmd == CmdMouseSel;
        Cmd = CmdNone;
        BrowsePressRow = 0;
        return Done;
    }
    bool Done = false;
    if (Spot == hsNone) {
        if (Region == frInside) {
            const int Line = E.row - Y1() + 1;
            // The press row is the cursor row before this press moved it, so
            // the first click moves the cursor and a second one chooses.
            if (Cmd == CmdMouseDown) BrowsePressRow = Before;
            const bool OnHeader = HasHeader() && Line == 1;
            const bool OnFooter = HasFooter() && Line == VisibleRows + FirstRowLine;
            if (OnHeader || OnFooter) {
                if (Cmd == CmdMouseSel) Cmd = CmdNone;
            } else if (Line >= FirstRowLine) {
                Layer->SetCurrentRow(uint16_t(Line + 1 - FirstRowLine));
                if (Layer->CurrentRow != Before && Layer->CurrentRow != 0) {
                    DrawRow(Before);
                    DrawRow(Layer->CurrentRow);
                    UpdateVerticalBar();
                } else if (Cmd == CmdMouseSel && BrowsePressRow != 0 && BrowsePressRow == Before &&
                           (BrowseOptions & BrowseClickChooses) != 0) {
                    Cmd = CmdAccept;
                }
            }
            Done = Cmd == CmdAccept;
        } else if (Cmd == CmdMouseDown || Region != frOutside) {
            Done = HasOption(wDoneOnOutside);
        }
    } else {
        const bool Held = Cmd == CmdMouseDown || Cmd == CmdMouseDrag;
        switch (Spot) {
            case hsUpArrow: Cmd = Held ? uint8_t(CmdUp) : uint8_t(CmdNone); break;
            case hsDownArrow: Cmd = Held ? uint8_t(CmdDown) : uint8_t(CmdNone); break;
            case hsLeftArrow: Cmd = Held ? uint8_t(CmdLeft) : uint8_t(CmdNone); break;
            case hsRightArrow: Cmd = Held ? uint8_t(CmdRight) : uint8_t(CmdNone); break;
            case hsScrollBar:
                if (Held) {
                    const int64_t V = ScrollValueAt(E);
                    if (Region == frLL || Region == frRR) {
                        KeyString Key;
                        int32_t Ref = 0;
                        Layer->KeyAtPosition(uint16_t(std::clamp<int64_t>(V, 0, VerticalScale)), VerticalScale, Key,
                                             Ref);
                        if (Layer->Ok) GotoKey(Key, Ref);
                    } else {
                        SetColumnOffset(int(std::clamp<int64_t>(V, 0, HorizontalRange)));
                    }
                }
                Cmd = CmdNone;
                break;
            default: Done = true; break;
        }
    }
    // Drags pile up faster than pages are read: one that waits is dropped.
    InputEvent Next;
    if (input::PeekAny(Next) && Next.kind == InputEvent::Kind::Mouse && Next.mouse.action == MouseAction::Drag)
        input::ReadAny(Next);
    return Done;
}

void BrowserWindow::CommandLoop() {
    using namespace kit;
    SetScrollRanges(0, HorizontalRange, 0, VerticalScale);
    command_ = CmdError;
    if (CommandError() || Layer == nullptr) return;
    ResetErrors();
    Show();
    if (CommandError()) return;
    bool Done = false;
    while (!Done) {
        BeforeCommand();
        uint8_t Cmd;
        if (RefreshDue()) {
            Cmd = CmdBrowseReread;
            command_ = Cmd;
        } else {
            Cmd = ReadCommand();
        }
        if (Cmd == CmdMouseSel || Cmd == CmdMouseDown || Cmd == CmdMouseDrag) {
            Done = MouseCommand(Cmd);
            command_ = Cmd;
        }
        switch (Cmd) {
            case CmdNone: break;
            case CmdChar: CharTyped(); break;
            case CmdAccept:
            case CmdQuit:
            case CmdError: Done = true; break;
            case CmdHome: SetColumnOffset(0); break;
            case CmdEnd: SetColumnOffset(HorizontalRange); break;
            case CmdLeft: SetColumnOffset(ColumnOffset - 1); break;
            case CmdRight: SetColumnOffset(ColumnOffset + 1); break;
            case CmdWordLeft: SetColumnOffset(ColumnOffset - 10); break;
            case CmdWordRight: SetColumnOffset(ColumnOffset + 10); break;
            case CmdUp: RowUp(); break;
            case CmdDown: RowDown(); break;
            case CmdPageUp: PageDown(false); break;
            case CmdPageDown: PageDown(true); break;
            case CmdFirstPage: EndPage(true); break;
            case CmdLastPage: EndPage(false); break;
            case CmdHelp: AskHelp(HelpIndex()); break;
            case CmdBrowseReread: RereadCommand(); break;
            default:
                if (Cmd >= CmdUser0 || IsExitCommand(Cmd)) Done = true;
                break;
        }
        AfterCommand();
    }
    SaveCursorState();
}
