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

namespace browser {

class BrowserWindow;

// The browser object as it is made: its hooks go to the window.
class BrowserWindowLayer : public BrowserKeyLayer {
 public:
  // Null without memory.
  static BrowserWindowLayer* Create(BrowserWindow* ownerWindow, engine::Fileblock* block, uint16_t linesPerRow,
                                    uint16_t rowCount, const KeyString& lowKey, const KeyString& highKey,
                                    bool readHooks, void* recordBuffer, int32_t recordBufferLength, bool varRecords);
  ~BrowserWindowLayer() override;
  // Frees one made by Create (null is ignored).
  static void Destroy(BrowserWindowLayer* layer);

  uint16_t AcceptRecord(BrowserRow& row, bool& accept) override;
  uint16_t BuildRowText(BrowserRow& row) override;
  uint16_t PreLoadHook() override;
  uint16_t PostLoadHook() override;
  void ReportBrowserError(uint16_t code) override;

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
  bool Init(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors, engine::Fileblock* block,
            uint16_t linesPerRow, uint16_t rowCount, uint16_t keyNr, const KeyString& lowKey, const KeyString& highKey,
            std::string_view header, std::string_view footer, void* recordBuffer, int32_t recordBufferLength,
            bool varRecords, uint32_t options);

  // ---- virtual operations ------------------------------------------------------
  virtual uint16_t PreLoadHook() { return 0; }
  virtual uint16_t PostLoadHook() { return 0; }
  virtual void AfterCommand() {}
  virtual void BeforeCommand() {}
  virtual uint16_t BuildRowText(BrowserRow& row) = 0;
  virtual uint16_t AcceptRecord(BrowserRow& row, bool& accept) {
    (void)row;
    accept = true;
    return 0;
  }
  virtual void ReportBrowserError(uint16_t code) { (void)code; }
  // CmdChar: LastKey() holds the character.
  virtual void CharTyped() = 0;
  virtual bool BrowserOk() { return Layer != nullptr && Layer->Ok; }
  virtual bool RefreshDue();

  // Shows the window with its rows drawn.
  void Show() override;
  bool SetBounds(int x1, int y1, int x2, int y2) override;
  void DrawInterior() override;

  // ---- the application's operations ------------------------------------------------
  void SetRefreshDelay(uint32_t milliseconds) { RefreshMs = milliseconds; }
  void SetHeaderFooter(std::string_view header, std::string_view footer);
  // Puts the entry on the cursor row and rebuilds the page around it.
  void GotoKey(const KeyString& key, int32_t ref);
  // Reads the cursor row's record into RecordBuffer (with lock retries);
  // Same tells whether it still gives the row's text. When it does not, the
  // page is read again and RecordBuffer holds no chosen record.
  uint16_t RecheckCurrentRow(bool& same);
  uint16_t KeyNumber() const { return Layer != nullptr ? Layer->KeyNumber : 0; }
  void SetKeyNumber(uint16_t keyNr) {
    if (Layer != nullptr) Layer->KeyNumber = keyNr;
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
  bool StartLoop() override;
  // BeforeCommand, then the timed re-read when it is due, else the reader's command.
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  bool HasHeader() const;
  bool HasFooter() const;
  void FitRows();
  void DrawRow(uint16_t row);
  void DrawLine(int line, const std::string_view text, uint8_t attr, bool scrolls);
  void UpdateVerticalBar();
  void UpdateHorizontalBar();
  void SetColumnOffset(int offset);
  void RowDown();
  void RowUp();
  void PageDown(bool forward);
  void EndPage(bool first);
  void RereadCommand();
  // A mouse command (CmdMouseSel, CmdMouseDown, CmdMouseDrag): may change it; true ends the loop.
  bool MouseCommand(uint8_t& cmd);
};

}  // namespace browser
