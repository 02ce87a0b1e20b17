/*
 * Exercises windows on an in-memory screen, from creation, framing and headers to stacking,
 * moving, errors and the cursor. A test opens a HeadlessSession of a given size, places windows on
 * it, shows them, and compares characters and attributes. What is read through the session needs a
 * Flush first, while TheScreen() gives the composed cells and the cursor directly. Coordinates
 * count from 1, and Init takes the inclusive corners of the interior, so a frame lies one cell
 * further out. The screen, the colour mode and the last create error are shared by the windows of
 * a test.
 */
#include "kit/window.h"

#include <gtest/gtest.h>

#include "kit/headless.h"
#include "kit/interactivewindow.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/scrollmarks.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"

namespace kit {
namespace {

// Each entry is a pair of attributes, the first for colour screens and the second for mono. The
// three set here differ from one another in both halves, so a check can tell text, frame and
// header apart.
ColorScheme TestScheme() {
  ColorScheme s = DefaultColorScheme();
  s[scText] = {0x17, 0x07};
  s[scFrame] = {0x1F, 0x0F};
  s[scHeader] = {0x1E, 0x70};
  return s;
}

// Rows of the dump, from 1.
std::string DumpRow(HeadlessSession& s, int row) {
  // Trailing blanks are removed so that an expected row can end at the window's right edge,
  // whatever the width of the screen.
  std::string r = s->RowUtf8(row);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

TEST(KitWindow, FramedWindowWithHeaderAndShadow) {
  HeadlessSession s(20, 8);
  RawWindow w;
  // The interior is columns 3 to 10 and rows 2 to 4, which puts the frame at columns 2 to 11 and
  // rows 1 to 5.
  ASSERT_TRUE(w.Init(3, 2, 10, 4, TestScheme()));
  EXPECT_EQ(w.FrameX1(), 2);
  EXPECT_EQ(w.FrameY2(), 5);
  w.Frame().PutHeader(" T ", hpTopCenter);
  w.Frame().PutHeader("x", hpBottomRight);
  w.SetShadow(true);
  w.DrawFrame();
  w.WriteAt(1, 1, "Hello, world", 0x1A);  // cut at the interior's edge
  w.Show();
  s.Flush();
  EXPECT_EQ(s->Dump(),
            " ┌── T ───┐\n"
            " │Hello, w│\n"
            " │        │\n"
            " │        │\n"
            " └───────x┘");
  // Colours: frame, header, interior, written text, shadow (right two columns, bottom row).
  EXPECT_EQ(s->Attr(2, 1), 0x1F);
  EXPECT_EQ(s->Attr(6, 1), 0x1E);
  EXPECT_EQ(s->Attr(10, 5), 0x1E);
  EXPECT_EQ(s->Attr(3, 3), 0x17);
  EXPECT_EQ(s->Attr(3, 2), 0x1A);
  // AttrRow gives two hex digits per cell, so column 12 starts at offset (12 - 1) * 2 = 22.
  EXPECT_EQ(s->AttrRow(2).substr(22, 6), "080807");  // columns 12, 13 dark, 14 untouched
  // Columns 1 to 7 of the row under the frame. The frame starts at column 2, so the shadow begins
  // at column 4.
  EXPECT_EQ(s->AttrRow(6).substr(0, 14), "07070708080808");
  EXPECT_EQ(s->Attr(13, 6), ShadowAttr);
  EXPECT_EQ(s->Attr(14, 6), 0x07);
  EXPECT_EQ(s->Attr(2, 6), 0x07);  // the shadow starts two columns in
}

TEST(KitWindow, MonoScreenUsesTheMonoAttributes) {
  HeadlessSession s(20, 8);
  // The windows are given the same scheme as on a colour screen; this switch alone makes them use
  // the second half of the pairs.
  SetColorScreen(false);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 10, 4, TestScheme()));
  w.Frame().PutHeader("T", hpTopLeft);
  w.DrawFrame();
  w.Show();
  s.Flush();
  EXPECT_EQ(s->Attr(2, 1), 0x0F);
  EXPECT_EQ(s->Attr(3, 1), 0x70);
  EXPECT_EQ(s->Attr(3, 2), 0x07);
}

TEST(KitWindow, BadCoordinatesFailWithLastCreateError) {
  HeadlessSession s(20, 8);
  std::unique_ptr<RawWindow> w = RawWindow::Create(1, 2, 10, 4, TestScheme());  // the frame would be at column 0
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(LastCreateError(), err::BadCoordinates);
  // DefaultWindowOptions has no frame in it, so column 1 is free for the interior. Leaving the
  // options out, as above, gives a framed window.
  w = RawWindow::Create(1, 2, 10, 4, TestScheme(), DefaultWindowOptions);  // unframed fits
  ASSERT_NE(w, nullptr);
  // A successful Create also clears the code left by the failed one.
  EXPECT_EQ(LastCreateError(), 0);
  w.reset();
  // The right edge, 4, lies left of the left edge, 5.
  EXPECT_EQ(RawWindow::Create(5, 5, 4, 6, TestScheme()), nullptr);
}

TEST(KitWindow, NoMemoryFailsWithCode8AndKeepsTheWindow) {
  HeadlessSession s(40, 12);
  {
    // A budget of 0 makes allocations fail until the block ends; the window below needs memory
    // again.
    platform::heap::BudgetScope none(0);
    EXPECT_EQ(RawWindow::Create(5, 3, 20, 8, TestScheme()), nullptr);
    EXPECT_EQ(LastCreateError(), err::NoMemory);
  }
  RawWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 8, TestScheme(), DefaultWindowOptions | wFramed | wResizeable));
  w.WriteAt(1, 1, "still here", 0x17);
  {
    platform::heap::BudgetScope none(0);
    // Growing needs a larger buffer. When that fails, the old size of 20 - 5 + 1 = 16 columns and
    // the text must both survive.
    EXPECT_FALSE(w.ResizeWindow(4, 2));
    EXPECT_EQ(w.WindowError(), err::NoMemory);
  }
  EXPECT_EQ(w.Width(), 16);
  EXPECT_EQ(w.InteriorCell(1, 1), (Cell{'s', 0x17}));
}

// The base layer with a pattern of characters and attributes.
void FillBase() {
  // Character and attribute depend on both row and column, so cells restored one place off would
  // not match. Cell (1, 1) gets 'a' + 8 = 'i' and 0x22.
  for (int r = 1; r <= ScreenRows(); ++r)
    for (int c = 1; c <= ScreenColumns(); ++c)
      TheScreen().PutChar(c, r, static_cast<uint8_t>('a' + (r * 7 + c) % 26),
                          static_cast<uint8_t>((r + c) % 16 + 0x20));
}

TEST(KitWindow, HidingRestoresExactlyWhatLayBeneath) {
  HeadlessSession s(30, 12);
  FillBase();
  // The composed screen before any window is shown, which the last check expects back cell for
  // cell.
  std::vector<Cell> before = TheScreen().Composed();
  RawWindow a, b;
  ASSERT_TRUE(a.Init(3, 3, 12, 7, TestScheme()));
  ASSERT_TRUE(b.Init(8, 5, 20, 9, TestScheme()));
  a.SetShadow(true);
  b.SetShadow(true);
  a.WriteAt(1, 1, "window a", 0x17);
  b.WriteAt(1, 1, "window b", 0x17);
  a.Show();
  b.Show();
  EXPECT_TRUE(b.IsTop());
  EXPECT_FALSE(a.IsTop());
  std::vector<Cell> bothShown = TheScreen().Composed();

  // Hiding the lower window leaves the upper one as it was.
  a.Hide();
  EXPECT_FALSE(a.IsShown());
  // Composed cells run row by row, so (c, r) on a 30-column screen is at (r - 1) * 30 + c - 1. The
  // whole of b, frame included, has to be unchanged.
  for (int r = b.FrameY1(); r <= b.FrameY2(); ++r)
    for (int c = b.FrameX1(); c <= b.FrameX2(); ++c)
      EXPECT_EQ(TheScreen().CellAt(c, r), bothShown[static_cast<size_t>((r - 1) * 30 + c - 1)]);
  // Inside a but left of b's frame at column 7, so the base must show again here.
  EXPECT_EQ(TheScreen().CellAt(3, 3), before[2 * 30 + 2]);

  // Showing it again brings it to the top; hiding both gives the screen back.
  a.Show();
  EXPECT_TRUE(a.IsTop());
  // b is now the lower window, so this is once more a removal from beneath, this time with a on
  // top.
  b.Hide();
  a.Hide();
  EXPECT_EQ(TheScreen().Composed(), before);
}

TEST(KitWindow, WritesReachACoveredWindow) {
  HeadlessSession s(30, 12);
  RawWindow under, over;
  ASSERT_TRUE(under.Init(2, 2, 20, 6, TestScheme()));
  ASSERT_TRUE(over.Init(10, 3, 25, 8, TestScheme()));
  under.Show();
  over.Show();
  // Interior cell (1, 2) is screen cell (2, 3), so the 16 letters run over columns 2 to 17, and
  // the other window's frame begins at column 9.
  under.WriteAtBeneath(1, 2, "abcdefghijklmnop", 0x1E);
  s.Flush();
  // The part outside the cover shows at once ...
  EXPECT_EQ(s->Region(2, 3, 8, 3), "abcdefg");
  EXPECT_EQ(s->Char(9, 3), 0xB3);  // ... the rest lies under the other window
  over.Hide();
  s.Flush();
  // No second write was made: the covered letters were kept in the window's own cells and appear
  // once the cover is gone.
  EXPECT_EQ(s->Region(2, 3, 17, 3), "abcdefghijklmnop");
  EXPECT_EQ(s->Attr(17, 3), 0x1E);
}

TEST(KitWindow, DirectScreenWritesGoIntoTheWindowOnTop) {
  HeadlessSession s(30, 12);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 10, 4, TestScheme()));
  w.Show();
  TheScreen().PutText(1, 3, "XYZ", 0x70);  // column 1 is the base, 2 the frame, 3 inside
  s.Flush();
  EXPECT_EQ(s->Region(1, 3, 3, 3), "XYZ");
  // Screen cell (3, 3) is interior cell (1, 2). The text was split cell by cell among the layers
  // on top at each column.
  EXPECT_EQ(w.InteriorCell(1, 2), (Cell{'Z', 0x70}));
  w.Hide();
  s.Flush();
  EXPECT_EQ(s->Region(1, 3, 3, 3), "X  ");  // the base had only the X
}

TEST(KitWindow, ScrollBarsDrawAndLocate) {
  HeadlessSession s(30, 12);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 12, 7, TestScheme()));  // frame 2..13 x 1..8
  w.Frame().AddScrollBar(frRR);
  w.Frame().AddScrollBar(frBB);
  // The horizontal range comes first, then the vertical one: 0 to 100 for the bottom bar, 0 to 3
  // for the right one.
  w.SetScrollRanges(0, 100, 0, 3);
  w.Show();
  s.Flush();
  // Right side: up arrow, 4 track cells with the slider at the value, down arrow.
  EXPECT_EQ(s->Region(13, 1, 13, 8), "┐\n↑\n■\n▒\n▒\n▒\n↓\n┘");
  w.SetSliderValue(frRR, 3);
  w.SetSliderValue(frBB, 100);
  s.Flush();
  EXPECT_EQ(s->Region(13, 3, 13, 6), "▒\n▒\n▒\n■");
  // The bottom bar has 8 track cells, columns 4 to 11, between arrows at 3 and 12. The maximum
  // puts the slider on the last one.
  EXPECT_EQ(s->Region(2, 8, 13, 8), "└←▒▒▒▒▒▒▒■→┘");

  // LocateCell answers with two values: the part of the window that was hit and the control at
  // that cell, hsNone where there is none.
  uint8_t region, spot;
  w.LocateCell(13, 2, region, spot);
  EXPECT_EQ(region, frRR);
  EXPECT_EQ(spot, hsUpArrow);
  w.LocateCell(13, 7, region, spot);
  EXPECT_EQ(spot, hsDownArrow);
  w.LocateCell(13, 4, region, spot);
  EXPECT_EQ(spot, hsScrollBar);
  w.LocateCell(3, 8, region, spot);
  EXPECT_EQ(region, frBB);
  EXPECT_EQ(spot, hsLeftArrow);
  w.LocateCell(5, 5, region, spot);
  EXPECT_EQ(region, frInside);
  EXPECT_EQ(spot, hsNone);
  w.LocateCell(20, 5, region, spot);
  EXPECT_EQ(region, frOutside);

  // A click on track cell 2 of 4 stands for two thirds of the range.
  EXPECT_EQ(w.ScrollValueAt(MouseEvent{MouseAction::Press, mbLeft, 13, 5}), 2);
  // Track cells count from 0, and the last one stands for the maximum. Row 5 is cell 2, so 2 * 3 /
  // 3 = 2; row 3 is cell 0. The event's position also decides which bar is meant, as column 11 on
  // the bottom line shows.
  EXPECT_EQ(w.ScrollValueAt(MouseEvent{MouseAction::Press, mbLeft, 13, 3}), 0);
  EXPECT_EQ(w.ScrollValueAt(MouseEvent{MouseAction::Press, mbLeft, 11, 8}), 100);
}

TEST(KitWindow, ScrollMarksShowAndBlank) {
  HeadlessSession s(20, 8);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 12, 4, TestScheme()));  // frame 2..13 x 1..5
  w.Show();
  ScrollMarks marks;
  // The two flags ask for the up and the down mark. They sit two cells left of the right-hand
  // corners, in the header colour.
  marks.Draw(w, true, false);
  s.Flush();
  EXPECT_EQ(s->Region(10, 1, 13, 1), "─↑─┐");
  EXPECT_EQ(s->Region(10, 5, 13, 5), "───┘");
  EXPECT_EQ(s->Attr(11, 1), 0x1E);
  // Draw also puts the frame line back where a mark is no longer wanted, so the arrow from the
  // call before disappears without a DrawFrame.
  marks.Draw(w, false, true);
  s.Flush();
  EXPECT_EQ(s->Region(10, 1, 13, 1), "───┐");
  EXPECT_EQ(s->Region(10, 5, 13, 5), "─↓─┘");
  marks.Draw(w, true, true, false);  // nothing to scroll: no marks
  s.Flush();
  EXPECT_EQ(s->Region(10, 5, 13, 5), "───┘");
  // The blanked cell has the frame's colour again, not just its character.
  EXPECT_EQ(s->Attr(11, 5), 0x1F);
}

TEST(KitWindow, ScrollBarOverAHugeRange) {
  ScrollBar b(frRR);
  // 19 * 0x7FFFFFFF does not fit in 32 bits, so converting between cell and value needs wider
  // arithmetic or another order of steps. Both ends have to come out exact.
  b.SetRange(0, 0x7FFFFFFF);
  b.SetValue(0x7FFFFFFF);
  EXPECT_EQ(b.SliderCell(20), 19);
  EXPECT_EQ(b.ValueAtCell(19, 20), 0x7FFFFFFF);
  EXPECT_EQ(b.ValueAtCell(0, 20), 0);
  // Values outside the range are clamped to its nearest end.
  b.SetValue(-5);
  EXPECT_EQ(b.Value(), 0);
}

TEST(KitWindow, ShadedFrameAndDoubleLines) {
  HeadlessSession s(20, 8);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 6, 3, TestScheme()));
  w.Frame().SetChars(DoubleFrame);
  // The shade colours the right side and the bottom line, including the top-right corner but not
  // the bottom-left one.
  w.Frame().SetShade({0x18, 0x07});
  w.DrawFrame();
  w.Show();
  s.Flush();
  EXPECT_EQ(s->Region(2, 1, 7, 4), "╔════╗\n║    ║\n║    ║\n╚════╝");
  EXPECT_EQ(s->AttrRow(1).substr(2, 12), "1F1F1F1F1F18");  // top light, top-right shaded
  EXPECT_EQ(s->Attr(2, 2), 0x1F);
  EXPECT_EQ(s->Attr(7, 2), 0x18);
  EXPECT_EQ(s->Attr(2, 4), 0x1F);  // bottom-left in the frame colours
  EXPECT_EQ(s->Attr(3, 4), 0x18);
}

TEST(KitWindow, HeadersChangeMoveHideAndKeepTheirIndex) {
  HeadlessSession s(30, 8);
  RawWindow w;
  ASSERT_TRUE(w.Init(2, 2, 21, 4, TestScheme()));  // frame 1..22
  WindowFrame& f = w.Frame();
  // PutHeader returns the index by which a header is changed later. Indexes count up from 0 in the
  // order of the calls.
  uint8_t title = f.PutHeader(" Title ", hpTopCenter);
  // Counted from the corner cell at column 22, -5 puts the text at column 17. The last argument is
  // this header's own colour pair, used instead of the scheme's.
  uint8_t status = f.PutHeader("ok", hpFromBottomRight, -5, 0, {0x4F, 0x0F});
  uint8_t tee = f.PutHeader("\xC3", hpCustom, 0, 2);
  EXPECT_EQ(title, 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(tee, 2);
  w.DrawFrame();
  w.Show();
  s.Flush();
  EXPECT_EQ(DumpRow(s, 1), "┌────── Title ───────┐");
  EXPECT_EQ(DumpRow(s, 3), "├                    │");
  EXPECT_EQ(DumpRow(s, 5), "└───────────────ok───┘");
  EXPECT_EQ(s->Attr(17, 5), 0x4F);

  EXPECT_TRUE(f.ChangeHeaderText(title, " T "));  // shorter: the frame must be redrawn
  // The same length covers the old text fully, so no redraw is asked for. ChangeHeaderText draws
  // nothing itself, which is why DrawFrame follows.
  EXPECT_FALSE(f.ChangeHeaderText(status, "no"));
  f.SetHeaderHidden(status, true);
  w.DrawFrame();
  s.Flush();
  EXPECT_EQ(DumpRow(s, 1), "┌──────── T ─────────┐");
  EXPECT_EQ(DumpRow(s, 5), "└────────────────────┘");
  // Index 3 shows that the hidden header still holds its place, and that an empty one takes up an
  // index too.
  EXPECT_EQ(f.PutHeader("", hpTopLeft), 3);
  // RetitleHeader does its own drawing, so there is no DrawFrame here or after the next call.
  w.RetitleHeader(title, " Other ");  // longer: only the header is drawn
  s.Flush();
  EXPECT_EQ(DumpRow(s, 1), "┌────── Other ───────┐");
  w.RetitleHeader(title, "");  // shorter: the frame is redrawn
  s.Flush();
  EXPECT_EQ(DumpRow(s, 1), "┌────────────────────┐");
}

// A header on the top or bottom line longer than the room between the
// corners is cut at its end; the corners stay.
TEST(KitWindow, ALongHeaderStaysBetweenTheCorners) {
  // dx moves the header from its place, and line is the frame row expected, corners included.
  struct Case {
    HeaderPos pos;
    int dx;
    const char* text;
    const char* line;
  };
  // There are 6 cells between the corners. With dx 3 a left header loses three of them and shows
  // "abc"; a centred "abc" has 3 cells to spare, one on its left and two on its right.
  const Case cases[] = {
      {hpTopCenter, 0, "abcdefghij", "┌abcdef┐"},    {hpTopLeft, 0, "abcdefghij", "┌abcdef┐"},
      {hpTopRight, 0, "abcdefghij", "┌abcdef┐"},     {hpTopLeft, 3, "abcdefghij", "┌───abc┐"},
      {hpBottomCenter, 0, "abcdefghij", "└abcdef┘"}, {hpBottomRight, 0, "abcdefghij", "└abcdef┘"},
      {hpTopCenter, 0, "abcdef", "┌abcdef┐"},        {hpTopCenter, 0, "abc", "┌─abc──┐"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.pos));
    // A new session per case, so nothing drawn by the case before can be mistaken for a header
    // that ran over.
    HeadlessSession s(20, 8);
    RawWindow w;
    ASSERT_TRUE(w.Init(3, 2, 8, 4, TestScheme()));  // frame 2..9 x 1..5
    w.Frame().PutHeader(c.text, c.pos, c.dx, 0);
    w.DrawFrame();
    w.Show();
    s.Flush();
    const bool top = c.pos == hpTopCenter || c.pos == hpTopLeft || c.pos == hpTopRight;
    EXPECT_EQ(s->Region(2, top ? 1 : 5, 9, top ? 1 : 5), c.line);
    EXPECT_EQ(s->Region(1, 1, 1, 5), " \n \n \n \n ");  // nothing left of the frame
  }
}

TEST(KitWindow, CornerPlacesCountFromTheCornerCell) {
  HeadlessSession s(20, 8);
  RawWindow w;
  ASSERT_TRUE(w.Init(3, 2, 8, 4, TestScheme()));  // frame 2..9 x 1..5
  WindowFrame& f = w.Frame();
  f.PutHeader("\x18", hpFromTopRight, 0, 0);
  f.PutHeader("\xF0", hpFromBottomRight, 0, 0);
  // One row up from the bottom-left corner cell (2, 5), which is on the left side at row 4. These
  // places can thus reach corners and sides, whereas hpTopLeft starts beside the corner.
  f.PutHeader("L", hpFromBottomLeft, 0, -1);
  f.PutHeader("c", hpCustom, 1, 0);
  // The header draws the sign and the hot spot makes the cell answer to the mouse. They are set
  // separately, so both need the same place.
  f.PutHotSpotAt(hsZoom, hpFromTopRight, 0, 0);
  f.PutHotSpotAt(hsResize, hpFromBottomRight, 0, 0);
  w.DrawFrame();
  w.Show();
  s.Flush();
  EXPECT_EQ(s->Region(2, 1, 9, 5), "┌c─────↑\n│      │\n│      │\nL      │\n└──────≡");
  uint8_t region, spot;
  w.LocateCell(9, 1, region, spot);
  EXPECT_EQ(region, frTR);
  EXPECT_EQ(spot, hsZoom);
  w.LocateCell(9, 5, region, spot);
  EXPECT_EQ(region, frBR);
  EXPECT_EQ(spot, hsResize);
  // Right beside the corner: the spot is one cell wide.
  w.LocateCell(8, 5, region, spot);
  EXPECT_EQ(spot, hsNone);
}

TEST(KitWindow, ScrollRowsAndClear) {
  HeadlessSession s(20, 8);
  RawWindow w;
  ASSERT_TRUE(w.Init(2, 2, 6, 5, TestScheme()));
  for (int r = 1; r <= 4; ++r) w.WriteAt(1, r, std::string(5, static_cast<char>('0' + r)), 0x17);
  // A positive count moves the rows up: row 1 is lost and row 4 is left blank.
  w.ScrollRows(1, 4, 1);
  w.Show();
  s.Flush();
  EXPECT_EQ(s->Region(2, 2, 6, 5), "22222\n33333\n44444\n     ");
  // A negative count moves rows down, within rows 2 to 4 here. 33333 goes from row 2 to row 4,
  // 44444 is pushed out, and row 1 is outside the range and stays.
  w.ScrollRows(2, 4, -2);
  s.Flush();
  EXPECT_EQ(s->Region(2, 2, 6, 5), "22222\n     \n     \n33333");
  w.ClearInterior();
  s.Flush();
  EXPECT_EQ(s->Region(2, 2, 6, 5), "     \n     \n     \n     ");
}

TEST(KitWindow, MovingAndResizingKeepWithinTheLimits) {
  HeadlessSession s(40, 12);
  RawWindow w;
  // The frame is columns 4 to 15 and rows 2 to 7, so 12 by 6. The limits below are for the frame,
  // not the interior.
  ASSERT_TRUE(w.Init(5, 3, 14, 6, TestScheme(), DefaultWindowOptions | wFramed | wResizeable));
  w.WriteAt(1, 1, "keep", 0x17);
  w.Show();
  EXPECT_TRUE(w.MoveWindow(3, 1));
  EXPECT_EQ(w.X1(), 8);
  EXPECT_EQ(w.Y1(), 4);
  EXPECT_FALSE(w.MoveWindow(-10, 0));  // off the screen
  // A refused move leaves the window where it was.
  EXPECT_EQ(w.X1(), 8);

  w.Frame().SetPositionLimits(1, 2, 40, 11);
  EXPECT_FALSE(w.MoveTo(7, 1));  // row 1 is outside the limits
  // MoveTo places the frame's corner, not the interior's, as FrameX1 shows after the second Zoom.
  EXPECT_TRUE(w.MoveTo(7, 2));

  w.Frame().SetFrameLimits(8, 4, 30, 10);
  EXPECT_FALSE(w.ResizeWindow(-5, 0));  // narrower than 8
  // 12 - 4 = 8 columns and 6 - 1 = 5 rows, so the width is exactly the smallest allowed.
  EXPECT_TRUE(w.ResizeWindow(-4, -1));
  EXPECT_EQ(w.FrameWidth(), 8);
  EXPECT_EQ(w.FrameHeight(), 5);
  EXPECT_EQ(w.InteriorCell(1, 1), (Cell{'k', 0x17}));  // the contents stay

  // Zoom goes to the first corner of the position limits and takes the largest size allowed: 30
  // columns, although 40 would fit, and 10 rows. A second call returns to the old place and size.
  ASSERT_TRUE(w.Zoom());
  EXPECT_EQ(w.FrameX1(), 1);
  EXPECT_EQ(w.FrameY1(), 2);
  EXPECT_EQ(w.FrameWidth(), 30);
  EXPECT_EQ(w.FrameHeight(), 10);
  ASSERT_TRUE(w.Zoom());
  EXPECT_EQ(w.FrameX1(), 7);
  EXPECT_EQ(w.FrameWidth(), 8);
  s.Flush();
  EXPECT_EQ(s->Region(7, 2, 14, 3), "┌──────┐\n│keep  │");
}

TEST(KitWindow, ChildrenMoveAndHideWithTheirParent) {
  HeadlessSession s(40, 12);
  RawWindow parent, child;
  ASSERT_TRUE(parent.Init(3, 2, 30, 9, TestScheme()));
  ASSERT_TRUE(child.Init(5, 4, 10, 5, TestScheme()));
  // After this the child follows its parent's moves by the same distance, 2 columns and 1 row
  // below, but it still has to be shown by its own call.
  parent.AddChild(&child);
  child.WriteAt(1, 1, "kid", 0x17);
  parent.Show();
  child.Show();
  EXPECT_TRUE(child.IsTop());
  ASSERT_TRUE(parent.MoveWindow(2, 1));
  EXPECT_EQ(child.X1(), 7);
  EXPECT_EQ(child.Y1(), 5);
  s.Flush();
  EXPECT_EQ(s->Region(7, 5, 9, 5), "kid");
  // No Hide call is made for the child; its text must go with the parent.
  parent.Hide();
  s.Flush();
  EXPECT_EQ(s->Region(7, 5, 9, 5), "   ");
}

TEST(KitWindow, OpeningAnimationEndsWithTheWindow) {
  HeadlessSession s(40, 12);
  RawWindow plain, exploding;
  ASSERT_TRUE(plain.Init(5, 3, 30, 9, TestScheme()));
  plain.Frame().PutHeader(" A ", hpTopCenter);
  plain.DrawFrame();
  plain.Show();
  s.Flush();
  // The same window without the animation gives the picture that the animated one has to end with.
  std::string expected = s->Dump();
  plain.Hide();
  int presents = s->Presents();

  ASSERT_TRUE(exploding.Init(5, 3, 30, 9, TestScheme()));
  exploding.Frame().PutHeader(" A ", hpTopCenter);
  exploding.DrawFrame();
  // The second argument is the delay per step in milliseconds, which the sum of the sleeps is
  // checked against.
  exploding.SetExplode(true, 3);
  platform::FakeClock clock;
  // Has to be in force before Show, where the animation runs. Declared after the clock, it also
  // ends before the clock does.
  platform::ClockScope scope(clock);
  exploding.Show();
  EXPECT_GT(clock.Sleeps(), 2u);  // each step waited its delay, on the test's clock
  EXPECT_EQ(clock.Slept(), clock.Sleeps() * 3u);
  EXPECT_GT(s->Presents(), presents + 2);  // the growing box was shown step by step
  s.Flush();
  EXPECT_EQ(s->Dump(), expected);
}

// Raises the code by one, so a test can tell from the pending value whether the handler was
// called.
void CountingHandler(uint16_t& code, const std::string& message) {
  static_cast<void>(message);
  ++code;  // the handler may change the code
}

TEST(KitWindow, ErrorsStayPendingByClass) {
  HeadlessSession s(40, 12);
  RawWindow w;
  ASSERT_TRUE(w.Init(5, 3, 20, 9, TestScheme()));
  w.ErrorRaised(err::NoMemory);  // no handler: pending
  EXPECT_EQ(w.PeekError(), 8);
  // WindowError returns the pending code and clears it, while PeekError leaves it in place.
  EXPECT_EQ(w.WindowError(), 8);
  EXPECT_EQ(w.PeekError(), 0);
  w.SetErrorHandler(&CountingHandler);
  w.ErrorRaised(8, "x");  // class 0 stays pending, as the handler left it
  EXPECT_EQ(w.PeekError(), 9);
  // Drops the 9 still pending, so the 0 checked next comes from the error raised after this.
  w.ResetErrors();
  w.ErrorRaised(err::TooManyFiles, "Too many files");  // class 2: cleared after the handler
  EXPECT_EQ(w.PeekError(), 0);
  w.ErrorRaised(20000);  // remainder 0: the handler does not see it
  // Had the handler been called, this would be 20001.
  EXPECT_EQ(w.PeekError(), 20000);
}

TEST(KitWindow, CursorFollowsTheTopWindow) {
  HeadlessSession s(40, 12);
  RawWindow a, b;
  ASSERT_TRUE(a.Init(5, 3, 20, 9, TestScheme()));
  ASSERT_TRUE(b.Init(10, 5, 30, 10, TestScheme()));
  // The cursor is given in interior cells: column 5 + 2 - 1 = 6 and row 3 + 3 - 1 = 5 on the
  // screen.
  a.PlaceCursor(2, 3);
  a.Show();
  EXPECT_EQ(TheScreen().Cursor().column, 6);
  EXPECT_EQ(TheScreen().Cursor().row, 5);
  b.SetCursorKind(cuHidden);
  b.Show();
  EXPECT_EQ(TheScreen().Cursor().kind, cuHidden);
  b.Hide();
  // Each window keeps its own cursor kind and place, so a's return unchanged once it is on top
  // again.
  EXPECT_EQ(TheScreen().Cursor().kind, cuNormal);
  EXPECT_EQ(TheScreen().Cursor().column, 6);
}

}  // namespace
}  // namespace kit
