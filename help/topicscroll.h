// The scrolling help window: a topic as one text that scrolls line by line and column
// by column under a text cursor; Tab and Shift-Tab jump between cross-references and
// Enter or a second click follows the one under the cursor.
//
// Cursor positions are screen cells; text takes the interior's columns from
// X1 + margin to X2 - margin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "help/helpwindow.h"

namespace help {

constexpr int MaxFirstColumnValue = 30000;

class TopicScrollWindow : public HelpWindow {
 public:
  static std::unique_ptr<TopicScrollWindow> Create(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors,
                                                   uint32_t options, const std::string& fileName,
                                                   kit::PickLayout layout, uint16_t helpOptions);

  int SelectedXrefTopic() override;
  uint16_t PushTopicAt(uint16_t topic, uint16_t offset, uint16_t column) override;
  void UpdateScrollRanges() override;
  void UpdateSliders() override;
  uint16_t CursorTextOffset() override;
  void SelectTopic(uint16_t topic) override;
  void PushTopic(uint16_t topic) override;
  void PushPosition() override;
  void PopPosition() override;
  void DrawTopic() override;
  void InvalidateView() override {
    drawnFirstColumn_ = 0;
    pendingScroll_ = 0;
  }
  bool UpdateView() override;
  bool TopicCommand() override { return ScrollCommand(); }

  // The view, for callers and tests: the first shown line (0-based), the first shown
  // character of each line (1-based), the cursor on the screen.
  int TopLine() const { return top_; }
  int FirstColumn() const { return firstColumn_; }
  int CursorX() const { return cx_; }
  int CursorY() const { return cy_; }
  int LineCount() const { return static_cast<int>(lines_.size()); }
  // The target under an interior cell (0-based), -1 when it shows no cross-reference.
  int XrefTargetAt(int column, int row) const;

 private:
  struct Char {
    uint8_t ch;
    uint8_t code;    // attribute code in force
    bool xrefStart;  // first character of a cross-reference's text
    int xref;        // cross-reference number, 0 = none
    int target;      // its target, -1 = none
    uint16_t offset;
  };
  struct Line {
    TextPosition start;
    std::vector<Char> chars;
  };
  struct HistoryEntry {
    uint16_t topic;
    uint16_t top;
    int16_t firstColumn;
    uint8_t column, row;  // interior, 1-based
  };

  // False after raising 8 when the line table does not fit in memory.
  bool BuildLines();
  void BuildLineTable();
  bool BottomValid() const { return top_ + Height() - 1 < LineCount(); }
  int CursorLine() const { return top_ + (cy_ - Y1()); }
  bool CursorLineValid() const { return CursorLine() < LineCount(); }
  int LineLength(int line) const;
  int CursorCharNumber() const { return firstColumn_ + (cx_ - FirstTextColumn()); }
  int FirstTextColumn() const { return X1() + margin_; }
  int LastTextColumn() const { return X2() - margin_; }
  void DrawLine(int row, int line);
  void ForceRedraw() { drawnFirstColumn_ = 0; }

  void PlaceCursorColumn(int n);
  void PlaceCursorAt(int column, int row);
  void CursorLeft();
  void CursorRight();
  void CursorUp();
  void CursorDown();
  void LineUp();
  void LineDown();
  void WindowBottomRow();
  void LineEnd();
  void PageUpScroll();
  void PageDownScroll();
  void TextStart();
  void TextEnd();
  void WordLeft();
  void WordRight();
  void NextXref();
  void PrevXref();
  void MoveCursorToChar(int line, int n);
  bool FollowCursorXref();
  bool FollowTarget(int target);
  bool ScrollCommand();
  bool ScrollMouseCommand();

  std::vector<Line> lines_;
  int top_ = 0;
  int firstColumn_ = 1;
  int drawnFirstColumn_ = 0;
  int pendingScroll_ = 0;
  int layoutHeight_ = 0;
  // The text cursor in screen cells, valid for the interior's corner at originX_, originY_:
  // a window moved, resized or zoomed takes the cursor along with its text.
  int cx_ = 1, cy_ = 1;
  int originX_ = 1, originY_ = 1;
  void FollowWindowMove();
  void SetOrigin() {
    originX_ = X1();
    originY_ = Y1();
  }
};

}  // namespace help
