// Pick lists: a window of items (1-based) laid out by a layout procedure,
// with a current item, optional marks, item colours, typed search and
// exit commands.
//
// The loop: arrows, PgUp, PgDn, Home, End, Ctrl-Home and Ctrl-End move;
// Enter chooses (CmdAccept); Escape or a right release gives CmdQuit; the space bar marks
// or unmarks the current item when marking is on; typed characters jump to
// the next item whose text starts with what was typed (Backspace takes the
// last one back); a click on an item makes it current and a second click
// on it chooses it. Commands from 200 up and those of the exit set
// (SetExitCommands) end the loop too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/interactivewindow.h"

namespace kit {

class PickList;

// ItemText modes.
enum PickTextMode : uint8_t { pmDisplay = 0, pmSearch = 1, pmOther = 2 };

// Where an item goes: the first item shown, the item, and the interior's
// rows and columns in; row and column (1-based) out, false when not shown.
using PickLayout = bool (*)(const PickList& list, size_t first, size_t item, int& row, int& col);
// One column, one item a row.
bool VerticalLayout(const PickList& list, size_t first, size_t item, int& row, int& col);
// Columns of ItemWidth: down the first column, then on in the next.
bool SnakingLayout(const PickList& list, size_t first, size_t item, int& row, int& col);

enum PickOption : uint32_t {
  poShrink = 0x00000020,      // the window shrinks to fit its items
  poMultiple = 0x00000010,    // items can be marked
  poSearch = 0x00000800,      // typed characters search
  poPickedProc = 0x00001000,  // the picked procedure is called on every move
};

class PickList : public InteractiveWindow {
 public:
  PickList() = default;
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, int itemWidth,
            size_t itemCount, PickLayout layout = VerticalLayout, CommandReader* reader = nullptr);
  static std::unique_ptr<PickList> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                                          int itemWidth, size_t itemCount, PickLayout layout = VerticalLayout);

  // The text of an item (1-based). The base gives "Item n".
  virtual std::string ItemText(size_t item, uint8_t mode) const;

  // The default pick options of new lists (the shrinking option among them).
  static void SetDefaultPickOptions(uint32_t o);
  static uint32_t DefaultPickOptions();
  void PickOptionsOn(uint32_t o) { pickOptions_ |= o; }
  void PickOptionsOff(uint32_t o) { pickOptions_ &= ~o; }
  bool HasPickOption(uint32_t o) const { return (pickOptions_ & o) != 0; }

  void SetItemCount(size_t n);
  size_t ItemCount() const { return count_; }
  int ItemWidth() const { return itemWidth_; }
  size_t ChosenItem() const { return current_; }  // 0 when the list is empty
  void SetChosenItem(size_t item);
  size_t FirstShown() const { return first_; }
  // Items the window shows at once.
  size_t PageItems() const;

  // Marks (when poMultiple is on).
  bool IsMarked(size_t item) const;
  void SetMarked(size_t item, bool on);
  size_t MarkedCount() const;
  // Where the marker character goes, left of an item: on marked items,
  // on the current item (each 0 = no).
  void SetPickMarks(uint8_t onMarked, uint8_t onCurrent) {
    markOnMarked_ = onMarked != 0;
    markOnCurrent_ = onCurrent != 0;
  }
  void SetMarkerChar(uint8_t c) { marker_ = c; }
  uint8_t MarkerChar() const { return marker_; }
  void SetFillChar(uint8_t c) { fill_ = c; }

  // Item colours: normal, current, marked.
  void SetItemColors(ColorPair normal, ColorPair selected, ColorPair marked);

  // Typed search: the test for keys that search (printable ones by default)
  // and what has been typed so far.
  using SearchTest = bool (*)(uint16_t key);
  static bool PrintableKey(uint16_t key);
  void SetSearchTest(SearchTest t) { searchTest_ = t; }
  const std::string& SearchText() const { return search_; }

  // Called when the current item is picked or moved to.
  using PickedProc = std::function<void(PickList&)>;
  void SetPickedProc(PickedProc p) { picked_ = std::move(p); }

  bool HandleCommand(uint8_t command) override;
  void DrawInterior() override;
  void Show() override;
  bool SetBounds(int x1, int y1, int x2, int y2) override;

 protected:
  bool StartLoop() override;
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  void EndLoop() override;
  // A press or drag: on an item, the scroll bar or outside.
  Answer AnswerMouse(uint8_t command);
  // Enter or a second click: chooses the current item when Choose agrees.
  Answer ChooseCurrent();
  // The colours of an item that is not the current one.
  virtual ColorPair ItemColor(size_t item) const { return IsMarked(item) ? marked_ : normal_; }
  // A typed character for the search; true when it was taken.
  virtual bool SearchChar(uint8_t ch);
  // Enter on the current item; true ends the loop (CmdAccept).
  virtual bool Choose() { return current_ != 0; }
  void MoveTo(size_t item);
  void Scroll();
  size_t ItemAt(int screenCol, int screenRow) const;
  void CallPicked();
  // The current item on the vertical scroll bar's range, and back.
  int64_t ItemToBar(size_t item);
  size_t BarToItem(int64_t value);
  int64_t barLow_ = 0, barHigh_ = 0;

  size_t count_ = 0;
  size_t current_ = 0;
  size_t first_ = 1;
  int itemWidth_ = 10;
  PickLayout layout_ = VerticalLayout;
  uint32_t pickOptions_ = 0;
  std::vector<uint8_t> marks_;
  bool markOnMarked_ = false, markOnCurrent_ = false;
  uint8_t marker_ = 0x10;
  uint8_t fill_ = ' ';
  ColorPair normal_{}, selected_{}, marked_{};
  SearchTest searchTest_ = PrintableKey;
  std::string search_;
  PickedProc picked_;
  size_t lastPress_ = 0;
};

}  // namespace kit
