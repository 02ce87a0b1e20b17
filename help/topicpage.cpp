/*
 * Cuts a loaded topic into pages, draws one page at a time and moves a selection among the
 * cross-references on it. LayoutPages walks the raw text once to fill pages_ and xrefs_; drawing,
 * hit tests and stepping work from the places stored there. Page turns and topic changes only set
 * currentPage_, selected_ or currentTopic_, and UpdateView then compares these with drawnPage_ and
 * loadedTopic_ and loads, lays out and paints what differs. Moving the selection within a page
 * instead repaints the two cross-references at once. Pages and cross-references count from 1, so
 * their array index is one less.
 */
#include "help/topicpage.h"

#include <new>

#include "kit/errors.h"
#include "kit/mouse.h"

namespace help {

std::unique_ptr<TopicPageWindow> TopicPageWindow::Create(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors,
                                                         uint32_t options, const std::string& fileName,
                                                         kit::PickLayout layout, uint16_t helpOptions) {
  auto w = std::make_unique<TopicPageWindow>();
  // Push and Pop hand the history bare pointers, so the entry size given here must be that of this
  // class's own HistoryEntry.
  if (!w->InitHelp(x1, y1, x2, y2, colors, options, fileName, layout, helpOptions, sizeof(HistoryEntry)))
    return kit::DiscardFailed(w);
  w->layoutHeight_ = w->Height();
  return w;
}

// start is where the open page begins and scan is the reading place. Both carry the attribute
// state, so a page that begins inside emphasised text can be drawn without reading the pages
// before it.
void TopicPageWindow::LayoutPages() {
  pageCount_ = 0;
  xrefCount_ = 0;
  layoutHeight_ = Height();
  const int h = Height();
  TextPosition start, scan;
  int column = margin_, row = 0;
  auto closePage = [&]() {
    // With all MaxTopicPages slots used the layout stops, and the text that follows gets no page
    // of its own.
    if (pageCount_ == MaxTopicPages) return false;
    pages_[pageCount_++] = start;
    start = scan;
    return true;
  };
  for (;;) {
    const uint8_t c = TextAt(scan.Offset);
    if (c == TextAttr1 || c == TextAttr2 || c == TextAttr3 || c == TextXrefMark) {
      scan.ToggleAttribute(c);
      ++scan.Offset;
    } else if (c == TextXref) {
      if (xrefCount_ < MaxTopicXrefs) {
        XrefPlace& x = xrefs_[xrefCount_++];
        // The page being filled is not closed yet, hence the one added to the count.
        x.Page = static_cast<uint8_t>(pageCount_ + 1);
        x.Row = static_cast<uint8_t>(row);
        x.Column = static_cast<uint8_t>(column < 255 ? column : 255);
        // The code and its two target bytes, low byte first, are followed by the opening mark.
        // With the code at offset 10 the target is at 11 and 12, the mark at 13 and the visible
        // text at 14.
        x.Offset = static_cast<uint16_t>(scan.Offset + 4);
        x.Target = static_cast<uint16_t>(TextAt(scan.Offset + 1u) | (TextAt(scan.Offset + 2u) << 8));
      }
      scan.Offset = static_cast<uint16_t>(scan.Offset + 3);
    } else if (c == TextLineEnd) {
      column = margin_;
      ++row;
      ++scan.Offset;
      // In a window 3 rows high the third line end makes row 3, which exceeds 2, so the page
      // closes and the next begins just after that line end.
      if (row > h - 1) {
        row = 0;
        if (!closePage()) return;
      }
    } else if (c == TextPageBreak) {
      // A break at the very start of a page is skipped. Otherwise a page that was just closed for
      // being full, with a break right behind it, would be followed by an empty one.
      if (scan.Offset == start.Offset) {
        ++scan.Offset;
        ++start.Offset;
      } else {
        column = margin_;
        row = 0;
        ++scan.Offset;
        if (!closePage()) return;
      }
    } else if (c == TextEnd) {
      // What remains forms the last page. Nothing is added when the previous page ended exactly
      // here.
      if (scan.Offset != start.Offset) closePage();
      return;
    } else {
      ++column;
      ++scan.Offset;
    }
    if (scan.Offset >= file_.TextBufferSize()) {
      if (scan.Offset != start.Offset) closePage();
      return;
    }
  }
}

// The page's end is the start of the next one: for page 2 that is pages_[2]. The last page has no
// successor and gets 0xFFFF, so its drawing stops at an end or break code instead.
uint32_t TopicPageWindow::PageEnd() const { return currentPage_ < pageCount_ ? pages_[currentPage_].Offset : 0xFFFFu; }

int TopicPageWindow::FirstXrefOnPage() const {
  // The layout stores cross-references in text order, so the first match is also the first one on
  // the page.
  for (int i = 0; i < xrefCount_; ++i)
    if (xrefs_[i].Page == currentPage_) return i + 1;
  return 0;
}

void TopicPageWindow::PlaceCursorOnSelection() {
  if (selected_ > 0)
    PlaceCursor(xrefs_[selected_ - 1].Column + 1, xrefs_[selected_ - 1].Row + 1);
  else
    PlaceCursor(margin_ + 1, 1);
}

void TopicPageWindow::DrawTopic() {
  if (Height() != layoutHeight_) {
    LayoutPages();
    // A topic without pages brings the page down to 0, which the test below answers by clearing
    // the interior.
    if (currentPage_ > pageCount_) currentPage_ = pageCount_;
    // The pages are cut anew: the selection may now stand on another page.
    if (selected_ > xrefCount_ || (selected_ > 0 && xrefs_[selected_ - 1].Page != currentPage_))
      selected_ = FirstXrefOnPage();
  }
  if (pageCount_ == 0 || currentPage_ < 1) {
    ClearInterior();
    return;
  }
  const bool mouse = kit::HideMouseSaving();
  // A working copy, since the walk changes both the offset and the attribute stack.
  TextPosition pos = pages_[currentPage_ - 1];
  uint8_t attr = Attribute(pos.Top());
  const uint8_t blank = TextAttr();
  const int width = Width(), lastRow = Height() - 1;
  // With width 40 and margin 1 the last text column is 38, counted from 0. Characters beyond it
  // still advance column but are not written.
  const int lastColumn = width - 1 - margin_;
  int column = margin_, row = 0;
  const uint32_t end = PageEnd();
  auto blankRest = [&]() {
    if (row <= lastRow && column < width) FillAt(column + 1, row + 1, ' ', width - column, blank);
  };
  if (margin_ > 0) FillAt(1, 1, ' ', margin_, blank);
  while (pos.Offset < end) {
    const uint8_t c = TextAt(pos.Offset);
    if (c == TextAttr1 || c == TextAttr2 || c == TextAttr3) {
      pos.ToggleAttribute(c);
      attr = Attribute(pos.Top());
      ++pos.Offset;
    } else if (c == TextXref) {
      pos.Offset = static_cast<uint16_t>(pos.Offset + 3);
    } else if (c == TextXrefMark) {
      pos.ToggleAttribute(c);
      // The mark both opens and closes a cross-reference, and after the toggle the top of the
      // stack tells which. The stored offset is that of the first visible character, one past the
      // opening mark.
      if (pos.Top() == TextXrefMark)
        attr = Attribute(selected_ > 0 && xrefs_[selected_ - 1].Offset == pos.Offset + 1 ? 4 : 5);
      else
        attr = Attribute(pos.Top());
      ++pos.Offset;
    } else if (c == TextLineEnd) {
      blankRest();
      column = margin_;
      ++row;
      ++pos.Offset;
      if (row <= lastRow && margin_ > 0) FillAt(1, row + 1, ' ', margin_, blank);
    } else if (c == TextPageBreak || c == TextEnd) {
      if (row <= lastRow) {
        // The code ends the page in the middle of a row, so the rest of that row is blanked here
        // and the loop below starts on the next one.
        blankRest();
        ++row;
      }
      break;
    } else {
      if (column <= lastColumn && row <= lastRow)
        WriteAt(column + 1, row + 1, std::string(1, static_cast<char>(c)), attr);
      ++column;
      ++pos.Offset;
    }
  }
  for (; row <= lastRow; ++row) FillAt(1, row + 1, ' ', width, blank);
  // During a loop UpdateView sets the sliders after drawing; outside it this is the place that
  // does.
  if (!(helpOptions_ & hoLoopRunning)) {
    UpdateScrollRanges();
    UpdateSliders();
  }
  PlaceCursorOnSelection();
  kit::RestoreMouseVisibility(mouse);
}

void TopicPageWindow::DrawXref(int n) {
  if (n < 1 || n > xrefCount_) return;
  const XrefPlace& x = xrefs_[n - 1];
  if (x.Page != currentPage_) return;
  // The colour depends on selected_ as it stands now, so callers change selected_ first and then
  // draw the old and the new cross-reference.
  const uint8_t attr = Attribute(n == selected_ ? 4 : 5);
  const int lastColumn = Width() - 1 - margin_;
  int column = x.Column, row = x.Row;
  const uint32_t end = PageEnd();
  if (n == selected_) PlaceCursor(column + 1, row + 1);
  for (uint32_t o = x.Offset; o < end; ++o) {
    const uint8_t c = TextAt(o);
    if (c == TextXrefMark || c == TextPageBreak || c == TextEnd) break;
    if (c == TextLineEnd) {
      column = margin_;
      ++row;
      continue;
    }
    // Attribute codes take no column, and skipping them gives the whole cross-reference one
    // colour.
    if (c == TextAttr1 || c == TextAttr2 || c == TextAttr3) continue;
    if (column <= lastColumn && row < Height())
      WriteAt(column + 1, row + 1, std::string(1, static_cast<char>(c)), attr);
    ++column;
  }
}

// Takes interior coordinates from 0 and repeats DrawXref's walk, so a cross-reference that wraps
// is hit on each of its rows but not in the margins.
bool TopicPageWindow::XrefAt(int n, int column, int row) const {
  const XrefPlace& x = xrefs_[n - 1];
  if (x.Page != currentPage_) return false;
  const int lastColumn = Width() - 1 - margin_;
  int col = x.Column, r = x.Row;
  const uint32_t end = PageEnd();
  for (uint32_t o = x.Offset; o < end; ++o) {
    const uint8_t c = TextAt(o);
    if (c == TextXrefMark || c == TextPageBreak || c == TextEnd) break;
    if (c == TextLineEnd) {
      col = margin_;
      ++r;
      continue;
    }
    if (c == TextAttr1 || c == TextAttr2 || c == TextAttr3) continue;
    if (col <= lastColumn && col == column && r == row) return true;
    ++col;
  }
  return false;
}

int TopicPageWindow::XrefAtPosition(int column, int row) const {
  for (int n = 1; n <= xrefCount_; ++n)
    if (XrefAt(n, column, row)) return n;
  return 0;
}

// Goes round the whole list and stops at the next entry on the current page. With 5 entries, 2 to
// 4 on the page and 4 selected, a step of +1 passes 5 and 1 and stops at 2. False means that the
// selection came back to where it was.
bool TopicPageWindow::StepXref(int delta) {
  if (selected_ == 0 || xrefCount_ == 0) return false;
  const int start = selected_;
  int s = selected_;
  do {
    s += delta;
    if (s > xrefCount_) s = 1;
    if (s < 1) s = xrefCount_;
  } while (xrefs_[s - 1].Page != currentPage_ && s != start);
  selected_ = s;
  return s != start;
}

void TopicPageWindow::SelectNextXref(int delta) {
  const int old = selected_;
  if (StepXref(delta)) {
    const bool mouse = kit::HideMouseSaving();
    DrawXref(old);
    DrawXref(selected_);
    kit::RestoreMouseVisibility(mouse);
  }
}

void TopicPageWindow::SelectXrefVertically(int delta) {
  if (selected_ == 0) return;
  const int old = selected_;
  const int row = xrefs_[old - 1].Row, column = xrefs_[old - 1].Column;
  // Each walk passes every cross-reference once at most, also when the selection does
  // not stand on the page shown.
  int steps = xrefCount_;
  do {
    if (!StepXref(delta)) break;
  } while (xrefs_[selected_ - 1].Row == row && selected_ != old && --steps > 0);
  // Walking down enters a row at its left end, walking up at its right end; multiplying by delta
  // lets one comparison serve both. Going down from column 20 to a row with entries at 5, 15 and
  // 30 ends on 30, the first at or past the old column.
  if (selected_ != old && xrefs_[selected_ - 1].Row != row && delta * xrefs_[selected_ - 1].Column < delta * column) {
    // On the new row, go on towards the old column while the row holds more.
    for (steps = xrefCount_; steps > 0; --steps) {
      const int here = selected_;
      const int newRow = xrefs_[here - 1].Row;
      if (!StepXref(delta)) break;
      const XrefPlace& next = xrefs_[selected_ - 1];
      if (next.Row != newRow || selected_ == old) {
        // The step left the row, so the last entry on it stays selected.
        selected_ = here;
        break;
      }
      if (delta * next.Column >= delta * column) break;
    }
  }
  if (selected_ != old) {
    const bool mouse = kit::HideMouseSaving();
    DrawXref(old);
    DrawXref(selected_);
    kit::RestoreMouseVisibility(mouse);
  }
}

// No selection gives -1, because 0 is a real target: the index.
int TopicPageWindow::SelectedXrefTopic() { return selected_ > 0 ? xrefs_[selected_ - 1].Target : -1; }

bool TopicPageWindow::FollowXref() {
  if (selected_ == 0) return false;
  const uint16_t target = xrefs_[selected_ - 1].Target;
  if (target == 0) return ShowIndexFromTopic();
  // The place must be pushed before SelectTopic overwrites topic, page and selection.
  PushPosition();
  SelectTopic(target);
  return false;
}

void TopicPageWindow::SelectTopic(uint16_t topic) {
  currentTopic_ = topic;
  currentPage_ = 1;
  // No page has number 0, so UpdateView repaints even if the page number, or the topic itself, is
  // unchanged.
  drawnPage_ = 0;
  selected_ = 0;
}

void TopicPageWindow::PushTopic(uint16_t topic) {
  const HistoryEntry e{topic, 1, 0};
  history_.Push(&e);
}

void TopicPageWindow::PushPosition() {
  // At most 20 pages and 50 cross-references exist, so both numbers fit a byte.
  const HistoryEntry e{currentTopic_, static_cast<uint8_t>(currentPage_), static_cast<uint8_t>(selected_)};
  history_.Push(&e);
}

void TopicPageWindow::PopPosition() {
  HistoryEntry e{};
  if (!history_.Pop(&e)) return;
  currentTopic_ = e.topic;
  currentPage_ = e.page;
  selected_ = e.selected;
  drawnPage_ = 0;
}

uint16_t TopicPageWindow::PushTopicAt(uint16_t topic, uint16_t offset, uint16_t column) {
  (void)column;
  if (topic != currentTopic_) {
    currentTopic_ = topic;
    const uint16_t e = LoadCurrentTopic();
    if (e != 0) return e;
    loadedTopic_ = currentTopic_;
    LayoutPages();
  }
  uint8_t page = 1;
  // The last page starting at or before the offset wins: with starts at 0, 400 and 900, offset 450
  // gives page 2.
  for (int p = 0; p < pageCount_; ++p)
    if (pages_[p].Offset <= offset) page = static_cast<uint8_t>(p + 1);
  const HistoryEntry e{topic, page, 0};
  history_.Push(&e);
  return 0;
}

void TopicPageWindow::UpdateScrollRanges() { SetScrollRanges(0, 0, 1, pageCount_ > 0 ? pageCount_ : 1); }

void TopicPageWindow::UpdateSliders() { SetSliderValues(0, currentPage_); }

bool TopicPageWindow::UpdateView() {
  if (currentTopic_ != loadedTopic_) {
    if (LoadCurrentTopic() != 0) return false;
    LayoutPages();
    UpdateScrollRanges();
    if (headerIndex_ != kit::NoHeader) {
      std::string text;
      if (!TopicHeaderText(text)) return false;
      SetHeaderText(text);
    }
    drawnPage_ = 0;
    loadedTopic_ = currentTopic_;
    // A position from the history may come from a layout for another window height, so it is
    // checked against the new counts.
    if (currentPage_ > pageCount_) currentPage_ = pageCount_ > 0 ? pageCount_ : 1;
    if (selected_ > xrefCount_) selected_ = 0;
  }
  if (currentPage_ != drawnPage_) {
    // A restored selection is kept; a page reached without one starts on its first
    // cross-reference.
    if (selected_ == 0) selected_ = FirstXrefOnPage();
    if (!IsShown()) {
      Show();
      if (WindowError() != 0) return false;
    }
    DrawTopic();
    UpdateSliders();
    drawnPage_ = currentPage_;
  }
  return true;
}

void TopicPageWindow::GoToPage(int page) {
  // Paging beyond either end is ignored, so callers may pass currentPage_ plus or minus one
  // unchecked.
  if (page < 1 || page > pageCount_ || page == currentPage_) return;
  currentPage_ = page;
  selected_ = 0;
}

bool TopicPageWindow::PageCommand() {
  switch (CurrentCommand()) {
    case kit::CmdUp:
    case kit::CmdScrollUp:
      SelectXrefVertically(-1);
      break;
    case kit::CmdDown:
    case kit::CmdScrollDown:
      SelectXrefVertically(+1);
      break;
    case kit::CmdLeft:
    case CmdPrevXref:
      SelectNextXref(-1);
      break;
    case kit::CmdRight:
    case CmdNextXref:
      SelectNextXref(+1);
      break;
    case kit::CmdPageUp:
      GoToPage(currentPage_ - 1);
      break;
    case kit::CmdPageDown:
      GoToPage(currentPage_ + 1);
      break;
    case kit::CmdHome:
    case kit::CmdFirstPage:
      GoToPage(1);
      break;
    case kit::CmdEnd:
    case kit::CmdLastPage:
      GoToPage(pageCount_);
      break;
    case kit::CmdAccept:
      return FollowXref();
    case kit::CmdMouseSel:
    case kit::CmdMouseDown:
    case kit::CmdMouseDrag:
      return PageMouseCommand();
    case CmdHelpBack:
      if (history_.HoldsEntry()) PopPosition();
      break;
    case CmdHelpIndex:
      if (helpOptions_ & hoIndexCommand) return ShowIndexFromTopic();
      break;
    default:
      if (CurrentCommand() == kit::CmdQuit || CurrentCommand() >= kit::CmdUser0) {
        // The place is pushed before the loop ends, so the history holds it for the next run.
        PushPosition();
        return true;
      }
      break;
  }
  return false;
}

bool TopicPageWindow::PageMouseCommand() {
  const uint8_t command = CurrentCommand();
  const kit::MouseEvent& event = Reader()->LastMouse();
  if (!Contains(event.column, event.row)) return false;  // a press outside is not the window's
  uint8_t region = 0, spot = 0;
  LocateMouseEvent(event, region, spot);
  if (region == kit::frInside && spot == kit::hsNone) {
    const int n = XrefAtPosition(event.column - X1(), event.row - Y1());
    if (n == 0) return false;
    if (n != selected_) {
      const int old = selected_;
      selected_ = n;
      DrawXref(old);
      DrawXref(n);
      // Marks a press that moved the selection, so that the CmdMouseSel after it only clears the
      // mark. A second click on the same cross-reference finds no mark and follows it.
      if (command != kit::CmdMouseSel) helpOptions_ |= hoJustSelected;
    }
    if (command == kit::CmdMouseSel) {
      if (helpOptions_ & hoJustSelected)
        helpOptions_ &= static_cast<uint16_t>(~hoJustSelected);
      else
        return FollowXref();
    }
    return false;
  }
  if (spot >= 6) {
    if (command == kit::CmdMouseDrag) return false;
    PushPosition();
    return true;
  }
  if (spot >= kit::hsUpArrow && spot <= kit::hsScrollBar && command != kit::CmdMouseSel) {
    if (spot == kit::hsUpArrow) GoToPage(currentPage_ - 1);
    if (spot == kit::hsDownArrow) GoToPage(currentPage_ + 1);
    // The vertical range runs over page numbers, so the bar's value is a page.
    if (spot == kit::hsScrollBar) GoToPage(static_cast<int>(ScrollValueAt(event)));
  }
  return false;
}

}  // namespace help
