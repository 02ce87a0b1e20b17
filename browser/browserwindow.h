// The record browser's window: one line per record of an index, in key
// order between two key limits, with a cursor row, an optional header line
// above the rows and footer line below them, a vertical scroll bar showing
// where the cursor entry lies in the whole index and a horizontal one for
// lines wider than the window. It re-reads its page every RefreshMs on a
// shared database while no command waits, and ends when the user chooses a
// row (Enter, or a second click on the cursor row) or leaves.
//
// The re-read's delay is measured on the monotonic clock, so a wait across
// midnight is as long as any other.
//
// A program derives its own window from BrowserWindow and supplies
// BuildRowText (each row's text from the record in RecordBuffer) and
// CharTyped (a typed character). Use: InitBrowserKeys once; per browse Init,
// SetKeyNumber, GotoKey, SetRefreshDelay, SetHeaderFooter, then Run until
// CurrentCommand is CmdAccept, CmdQuit or CmdError; on CmdAccept,
// RecheckCurrentRow and CurrentRef.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/keylayer.h"
#include "kit/interactivewindow.h"

class BrowserWindow;

// The browser object as it is made: its hooks go to the window.
class BrowserWindowLayer : public BrowserKeyLayer {
public:
    // Null without memory.
    static BrowserWindowLayer* Create(BrowserWindow* OwnerWindow, Fileblock* Block, uint16_t LinesPerRow,
                                      uint16_t RowCount, const KeyString& LowKey, const KeyString& HighKey,
                                      bool ReadHooks, void* RecordBuffer, int32_t RecordBufferLength,
                                      bool VarRecords);
    ~BrowserWindowLayer() override;
    // Frees one made by Create (null is ignored).
    static void Destroy(BrowserWindowLayer* Layer);

    uint16_t AcceptRecord(BrowserRow& Row, bool& Accept) override;
    uint16_t BuildRowText(BrowserRow& Row) override;
    uint16_t PreLoadHook() override;
    uint16_t PostLoadHook() override;
    void ReportBrowserError(uint16_t Code) override;

    BrowserWindow* OwnerWindow = nullptr;

private:
    using BrowserKeyLayer::BrowserKeyLayer;
};

// BrowseOptions.
constexpr uint16_t BrowseClickChooses = 1;  // a second click on the cursor row chooses it
constexpr uint16_t BrowseNoRefresh = 2;     // no timed re-read
// The command of the timed re-read (also the "+" key).
constexpr uint8_t CmdBrowseReread = 199;
constexpr uint16_t BrowseKeyRoom = 220;

// The browse key set in the kit's key-set form, end byte included.
std::vector<uint8_t> BrowseKeyTable();
// Builds the command reader all browser windows share; true when it is there.
bool InitBrowserKeys();
kit::CommandReader* BrowseCommandReader();
// The row the last press found the cursor on (0 = none), shared by all
// browser windows.
extern uint16_t BrowsePressRow;

class BrowserWindow : public kit::InteractiveWindow {
public:
    BrowserWindow() = default;
    ~BrowserWindow() override;

    // Builds the browser object and the window (not shown). false on
    // failure, with the code in the kit's LastCreateError (8: no memory).
    // RecordBufferLength is the size of RecordBuffer; a record never goes
    // past it.
    bool Init(int X1, int Y1, int X2, int Y2, const kit::ColorScheme& Colors, Fileblock* Block,
              uint16_t LinesPerRow, uint16_t RowCount, uint16_t KeyNr, const KeyString& LowKey,
              const KeyString& HighKey, std::string_view Header, std::string_view Footer, void* RecordBuffer,
              int32_t RecordBufferLength, bool VarRecords, uint32_t Options);

    // ---- virtual operations ------------------------------------------------------
    virtual uint16_t PreLoadHook() { return 0; }
    virtual uint16_t PostLoadHook() { return 0; }
    virtual void AfterCommand() {}
    virtual void BeforeCommand() {}
    virtual uint16_t BuildRowText(BrowserRow& Row) = 0;
    virtual uint16_t AcceptRecord(BrowserRow& Row, bool& Accept) {
        (void)Row;
        Accept = true;
        return 0;
    }
    virtual void ReportBrowserError(uint16_t Code) { (void)Code; }
    // CmdChar: LastKey() holds the character.
    virtual void CharTyped() = 0;
    virtual bool BrowserOk() { return Layer != nullptr && Layer->Ok; }
    virtual bool RefreshDue();

    void CommandLoop() override;
    // Shows the window with its rows drawn.
    void Show() override;
    bool SetBounds(int x1, int y1, int x2, int y2) override;
    void DrawInterior() override;

    // ---- the application's operations ------------------------------------------------
    void SetRefreshDelay(uint32_t Milliseconds) { RefreshMs = Milliseconds; }
    void SetHeaderFooter(std::string_view Header, std::string_view Footer);
    // Puts the entry on the cursor row and rebuilds the page around it.
    void GotoKey(const KeyString& Key, int32_t Ref);
    // Reads the cursor row's record into RecordBuffer (with lock retries);
    // Same tells whether it still gives the row's text. When it does not, the
    // page is read again and RecordBuffer holds no chosen record.
    uint16_t RecheckCurrentRow(bool& Same);
    uint16_t KeyNumber() const { return Layer != nullptr ? Layer->KeyNumber : 0; }
    void SetKeyNumber(uint16_t KeyNr) {
        if (Layer != nullptr) Layer->KeyNumber = KeyNr;
    }
    int32_t CurrentRef() { return Layer != nullptr ? Layer->CurrentRowRef() : 0; }

    BrowserWindowLayer* Layer = nullptr;
    uint16_t BrowseOptions = BrowseClickChooses;
    uint16_t VisibleRows = 0;
    uint16_t HorizontalRange = 0;
    uint16_t FirstRowLine = 1;
    uint16_t VerticalScale = 63;
    uint16_t ColumnOffset = 0;
    kit::ColorPair RowColors[3] = {};  // rows, the cursor row, header and footer
    std::string Header;
    std::string Footer;
    uint32_t RefreshMs = 0;

protected:
    bool HasHeader() const;
    bool HasFooter() const;
    void FitRows();
    void DrawRow(uint16_t Row);
    void DrawLine(int Line, const std::string_view Text, uint8_t Attr, bool Scrolls);
    void UpdateVerticalBar();
    void UpdateHorizontalBar();
    void SetColumnOffset(int Offset);
    void RowDown();
    void RowUp();
    void PageDown(bool Forward);
    void EndPage(bool First);
    void RereadCommand();
    // A mouse command (CmdMouseSel, CmdMouseDown, CmdMouseDrag): may change it; true ends the loop.
    bool MouseCommand(uint8_t& Cmd);
};
