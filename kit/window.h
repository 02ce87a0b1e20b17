// Raw windows over the window stack. A window keeps its own image (frame
// and interior), so the stack can compose the screen from the base layer
// and the shown windows: hiding a window restores exactly what lay beneath,
// and a window can be written while others cover it.
//
// Coordinates: X1, Y1, X2, Y2 are the interior's screen columns and rows
// (1-based, inclusive); writes take interior columns and rows from 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/backend.h"
#include "kit/colors.h"
#include "kit/errors.h"
#include "kit/frame.h"
#include "kit/screen.h"

namespace kit {

enum WindowOption : uint32_t {
  wFramed = 0x00000001,        // the framed option
  wClear = 0x00000002,         // the interior is cleared when created
  wSaveContents = 0x00000004,  // (always kept: windows hold their image)
  wUserContents = 0x00000008,
  wNoCursor = 0x00000020,
  wAltFrame = 0x00000040,
  wResizeable = 0x00000100,     // can be resized and zoomed
  wDoneOnOutside = 0x00000200,  // a press outside the interior ends the loop
  wFullMouse = 0x00000400,
  wBordersFixed = 0x00001000,
};
constexpr uint32_t DefaultWindowOptions = wClear | wSaveContents;

class RawWindow : public FrameCanvas {
 public:
  RawWindow();
  ~RawWindow() override;
  RawWindow(const RawWindow&) = delete;
  RawWindow& operator=(const RawWindow&) = delete;

  // Sets up the window (not shown). False on failure, with the code in
  // LastCreateError() and as the pending error.
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors,
            uint32_t options = DefaultWindowOptions | wFramed);
  // new + Init; null on failure (LastCreateError tells why).
  static std::unique_ptr<RawWindow> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                           uint32_t options = DefaultWindowOptions | wFramed);

  // --- geometry ---
  int X1() const { return x1_; }
  int Y1() const { return y1_; }
  int X2() const { return x2_; }
  int Y2() const { return y2_; }
  int Width() const { return x2_ - x1_ + 1; }
  int Height() const { return y2_ - y1_ + 1; }
  bool IsFramed() const { return (options_ & wFramed) != 0; }
  int Border() const { return IsFramed() ? 1 : 0; }
  // Frame corners on the screen (the interior when unframed).
  int FrameX1() const { return x1_ - Border(); }
  int FrameY1() const { return y1_ - Border(); }
  int FrameX2() const { return x2_ + Border(); }
  int FrameY2() const { return y2_ + Border(); }
  int FrameWidth() const override { return FrameX2() - FrameX1() + 1; }
  int FrameHeight() const override { return FrameY2() - FrameY1() + 1; }

  // --- options ---
  uint32_t Options() const { return options_; }
  void OptionsOn(uint32_t o) { options_ |= o; }
  void OptionsOff(uint32_t o) { options_ &= ~o; }
  bool HasOption(uint32_t o) const { return (options_ & o) != 0; }

  // --- the stack ---
  // Shows the window on top (a shown window is brought to the top).
  virtual void Show();
  virtual void Hide();
  bool IsShown() const { return shown_; }
  bool IsTop() const;  // the current window
  bool IsCurrent() const { return IsTop(); }
  // The opening animation: the frame grows from the centre, delayMs per step.
  void SetExplode(bool on, int delayMs = 3) {
    explode_ = on;
    explodeDelay_ = delayMs;
  }
  bool Explodes() const { return explode_; }

  // Child windows lie over their parent, show and hide with it and move with it.
  void AddChild(RawWindow* child);
  void RemoveChild(RawWindow* child);
  RawWindow* Parent() const { return parent_; }
  const std::vector<RawWindow*>& Children() const { return children_; }
  void RedrawChildren();

  // --- the frame ---
  WindowFrame& Frame() { return *frame_; }
  WindowFrame& PrimaryFrame() { return *frame_; }
  // Swaps the window's frame with another frame object.
  void ExchangeFrame(std::unique_ptr<WindowFrame>& other);
  void DrawFrame();
  void DrawHeader(uint8_t index);
  // Changes a header's text and redraws it (the whole frame when needed).
  void RetitleHeader(uint8_t index, std::string_view text);
  void SetShadow(bool on);  // redraws the screen around it
  void RemoveShadows() { SetShadow(false); }
  // Writes on the frame in frame coordinates (clipped to the frame).
  void WriteOnFrame(int col, int row, std::string_view text, uint8_t attr);
  void PutFrameCell(int col, int row, uint8_t ch, uint8_t attr) override;
  // Scroll bar values (side frRR = 7, frBB = 5).
  void SetScrollRanges(int64_t hLow, int64_t hHigh, int64_t vLow, int64_t vHigh);
  void SetSliderValue(uint8_t side, int64_t value);
  void SetSliderValues(int64_t h, int64_t v);

  // --- drawing in the interior ---
  void WriteAt(int col, int row, std::string_view text, uint8_t attr);
  // The same; a window is always written, covered or not.
  void WriteAtBeneath(int col, int row, std::string_view text, uint8_t attr) { WriteAt(col, row, text, attr); }
  void FillAt(int col, int row, uint8_t ch, int count, uint8_t attr);
  void FillAtBeneath(int col, int row, uint8_t ch, int count, uint8_t attr) { FillAt(col, row, ch, count, attr); }
  void WriteCentered(int row, std::string_view text, uint8_t attr);
  void ClearInterior();
  // Scrolls rows top..bottom up by n (down when n < 0), blanking the new rows.
  void ScrollRows(int top, int bottom, int n);
  Cell InteriorCell(int col, int row) const;
  // The program's drawing of the interior (after a resize, a redraw).
  virtual void DrawInterior() {}
  // Frame, interior and children.
  void Redraw();

  // --- colours ---
  const ColorScheme& Colors() const { return colors_; }
  ColorScheme& Colors() { return colors_; }
  // Text attribute for clearing and plain text.
  void SetTextAttr(ColorPair attr) { text_ = attr; }
  ColorPair TextColors() const { return text_; }
  uint8_t TextAttr() const { return ColorOrMono(text_); }

  // --- cursor ---
  void SetCursorKind(CursorKind kind) { cursorKind_ = kind; }
  CursorKind CursorKindOf() const { return cursorKind_; }
  // Interior-relative, 1-based; shows it when the window is on top.
  void PlaceCursor(int col, int row);
  int CursorColumn() const { return cursorCol_; }
  int CursorRow() const { return cursorRow_; }
  void MoveCursorTo(int screenCol, int screenRow) { PlaceCursor(screenCol - x1_ + 1, screenRow - y1_ + 1); }
  // Puts the window's cursor on the screen.
  void SaveCursorState();
  void RestoreCursorState();

  // --- moving and resizing ---
  // New interior bounds; false (nothing changed) outside the limits.
  virtual bool SetBounds(int x1, int y1, int x2, int y2);
  bool MoveWindow(int dx, int dy);
  bool MoveTo(int frameX1, int frameY1);
  bool ResizeWindow(int dw, int dh);
  // Full size within the limits, or back to the size before.
  bool Zoom();
  bool IsZoomed() const { return zoomed_; }
  // Follows the mouse from a press on the frame until the release.
  void DragWithMouse(const MouseEvent& press);
  void ResizeWithMouse(const MouseEvent& press);

  // --- mouse ---
  // The frame region and hot-spot code of a screen cell.
  void LocateCell(int column, int row, uint8_t& region, uint8_t& hotSpot) const;
  void LocateMouseEvent(const MouseEvent& event, uint8_t& region, uint8_t& hotSpot) const {
    LocateCell(event.column, event.row, region, hotSpot);
  }
  bool Contains(int column, int row) const;  // the frame's rectangle
  // The scroll-bar value for the event's row or column on the bar there.
  int64_t ScrollValueAt(const MouseEvent& event) const;

  // --- errors ---
  uint16_t PeekError() const { return error_; }
  uint16_t WindowError() {
    uint16_t e = error_;
    error_ = 0;
    return e;
  }
  uint16_t GetLastError() { return WindowError(); }
  void ClearErrors() { error_ = 0; }
  void ResetErrors() { error_ = 0; }
  // Reports an error: the handler sees codes not divisible by 10000; the
  // error stays pending when its class is 0 or no handler is set.
  void ErrorRaised(uint16_t code, const std::string& message = "");
  void SetErrorHandler(ErrorHandler handler) { handler_ = handler; }
  ErrorHandler GetErrorHandler() const { return handler_; }

  // --- the program's values ---
  uint16_t HelpIndex() const { return helpIndex_; }
  void SetHelpIndex(uint16_t i) { helpIndex_ = i; }
  void* WindowTag() const { return tag_; }
  void SetWindowTag(void* tag) { tag_ = tag; }

  // --- for the stack ---
  // Composes this window (and its children) onto the screen's cells.
  void ComposeOnto(std::vector<Cell>& cells, int columns, int rows) const;
  // Writes a direct screen write into this window's image when it covers the cell.
  bool TakeScreenWrite(int column, int row, const Cell& cell);

 protected:
  Cell& ImageAt(int fcol, int frow) {
    return image_.get()[static_cast<size_t>((frow - 1) * FrameWidth() + (fcol - 1))];
  }
  const Cell& ImageAt(int fcol, int frow) const {
    return image_.get()[static_cast<size_t>((frow - 1) * FrameWidth() + (fcol - 1))];
  }
  bool ResizeImage(int x1, int y1, int x2, int y2);
  void Changed();  // the screen must be composed again
  bool FitsLimits(int fx1, int fy1, int fx2, int fy2) const;

  int x1_ = 1, y1_ = 1, x2_ = 1, y2_ = 1;
  uint32_t options_ = 0;
  ColorScheme colors_{};
  ColorPair text_{};
  // The image lives on the program's heap, so a heap budget reaches it.
  struct HeapFree {
    void operator()(Cell* p) const;
  };
  std::unique_ptr<Cell, HeapFree> image_;
  std::unique_ptr<WindowFrame> frame_;
  bool shown_ = false;
  bool explode_ = false;
  int explodeDelay_ = 3;
  // The opening animation's current rectangle (frame coordinates size); 0 = none.
  int explodeW_ = 0, explodeH_ = 0;
  bool zoomed_ = false;
  int zx1_ = 0, zy1_ = 0, zx2_ = 0, zy2_ = 0;
  CursorKind cursorKind_ = cuNormal;
  int cursorCol_ = 1, cursorRow_ = 1;
  uint16_t error_ = 0;
  ErrorHandler handler_ = nullptr;
  uint16_t helpIndex_ = 0;
  void* tag_ = nullptr;
  RawWindow* parent_ = nullptr;
  std::vector<RawWindow*> children_;
};

// The window stack, bottom first.
namespace stack {
const std::vector<RawWindow*>& Windows();
RawWindow* Top();
// Composes the base layer and every shown window into cells.
void Compose(std::vector<Cell>& cells, int columns, int rows);
// The topmost shown window whose frame (or shadow when withShadow) covers a cell.
RawWindow* WindowAt(int column, int row);
void Clear();  // forgets every window (tests)
}  // namespace stack

}  // namespace kit
