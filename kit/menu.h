// Menu windows: a vertical list of items, each with a text, a hot
// character, a 32-bit key and its row, and separator lines.
//
// The loop: Up and Down (wrapping), Home and End, a hot character (plain or
// with Alt) chooses its item at once, Enter chooses the current one
// (CmdAccept; ChosenKey tells which), Escape, a right-button release or the
// close box give CmdQuit; a press selects an item and its release chooses it;
// presses on the frame's drag bar, zoom and resize marks are carried out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/interactivewindow.h"

namespace kit {

struct MenuItem {
  std::string text;
  int hotPos = 0;  // 1-based place of the hot character; 0 = none
  uint32_t key = 0;
  int row = 1;  // interior row
  bool separator = false;
  uint8_t sepLeft = 0xC3, sepFill = 0xC4, sepRight = 0xB4;
  int sepPair = scFrame;  // the scheme pair the separator is drawn in
  uint8_t HotChar() const;
};

class MenuWindow : public InteractiveWindow {
 public:
  // Menus go down; the orientation is kept for the callers' arguments.
  enum Orientation : uint8_t { Vertical = 0 };

  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
            Orientation orientation = Vertical, CommandReader* reader = nullptr);
  static std::unique_ptr<MenuWindow> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                                            Orientation orientation = Vertical);

  // Menu options: kept for the program; the behaviour above holds for all.
  void MenuOptionsOn(uint32_t o) { menuOptions_ |= o; }
  void MenuOptionsOff(uint32_t o) { menuOptions_ &= ~o; }
  uint32_t MenuOptions() const { return menuOptions_; }

  // False, with the pending error set, when the row lies outside the menu.
  bool AddItem(std::string_view text, int hotPos, uint32_t key, int row);
  bool AddSeparator(int row, uint8_t left, uint8_t fill, uint8_t right, int schemePair);
  // Ends the item level: the window's size follows its items (a blank
  // column on each side of the longest text, down to the last row).
  void CloseLevel();
  size_t ItemCount() const { return items_.size(); }
  const MenuItem& Item(size_t i) const { return items_[i]; }

  // The current item (an index into the items), and its key.
  int CurrentItem() const { return current_; }
  void SetCurrentItem(int i);
  uint32_t ChosenKey() const;

  void DrawInterior() override;
  void Show() override;

 protected:
  bool StartLoop() override;
  bool NextCommand(uint8_t& command) override;
  Answer AnswerCommand(uint8_t command) override;
  void EndLoop() override;

 private:
  // A press, drag or release; a hot character.
  Answer AnswerMouse(uint8_t command);
  Answer AnswerHotChar(uint8_t command);
  int Step(int from, int step) const;
  int ItemAtRow(int row) const;
  std::vector<MenuItem> items_;
  uint32_t menuOptions_ = 0;
  Orientation orientation_ = Vertical;
  int current_ = -1;
  int pressed_ = -1;
};

}  // namespace kit
