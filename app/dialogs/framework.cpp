/*
 * Builds, decorates and runs the framed windows and dialogs of the program. The creation functions
 * take a colour scheme derived from BaseScheme, initialise the kit window, colour its frame, and
 * report a failure in a message box before they return false or null. Marks such as the close box
 * are stored in the window's frame as headers with matching hot spots, so they are drawn again
 * along with the frame. Fields and buttons are added to a created dialog by the Add functions, and
 * RunDialog then loops until a command ends it, turning a click on the close mark into a quit.
 * FileOpenDialog has a loop of its own, because an accepted name may still be refused.
 */
#include "app/dialogs/framework.h"

#include <memory>
#include <string_view>

#include "app/dialogs/messagebox.h"
#include "app/paths.h"
#include "app/screenutils.h"
#include "app/settings.h"
#include "app/values.h"
#include "kit/fileutil.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/mouse.h"
#include "kit/screen.h"
#include "kit/widgetkeys.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace app {

namespace {

using kit::ColorPair;
using kit::ColorScheme;

// The shared part of every scheme: grey dialog controls.
ColorScheme BaseScheme(ColorPair text, ColorPair frame, ColorPair shade, ColorPair caption) {
  ColorScheme s = kit::DefaultColorScheme();
  // Every pair gets the text colours first, so one that is not set below still matches the
  // dialog's background. The specific pairs must follow this loop or it would overwrite them.
  for (int i = 0; i < kit::ColorSchemePairs; ++i) s[i] = text;
  s[kit::scText] = text;
  // The high half of the attribute is the background and is kept, the low half is the foreground
  // and is replaced: text 0x70 gives highlight 0x7F, and on the red progress scheme 0x40 gives
  // 0x4F.
  s[kit::scHighlight] = {static_cast<uint8_t>((text.color & 0xF0) | 0x0F), 0x0F};
  s[kit::scFrameDefault] = frame;
  s[kit::scHeader] = caption;
  s[kit::scShadowPair] = {0x08, 0x08};
  s[kit::scSelected] = {0x1F, 0x70};
  s[kit::scPrompt] = text;
  s[kit::scList] = text;
  s[kit::scScrollBar] = frame;
  s[kit::scSlider] = {0x1F, 0x70};
  s[kit::scHotSpot] = frame;
  s[kit::scBlock] = {0x3F, 0x70};
  s[kit::scMarker] = {0x1F, 0x0F};
  s[kit::scUnselectable] = {static_cast<uint8_t>((text.color & 0xF0) | 0x08), 0x07};
  s[kit::scHotChar] = {static_cast<uint8_t>((text.color & 0xF0) | 0x04), 0x0F};
  s[kit::scSelectedHotChar] = {0x1E, 0x78};
  s[kit::scField] = {0x1F, 0x70};
  s[kit::scMenuText] = text;
  s[kit::scMenuSelected] = {0x1F, 0x70};
  s[kit::scMenuHot] = {static_cast<uint8_t>((text.color & 0xF0) | 0x04), 0x0F};
  s[kit::scMenuSelectedHot] = {0x1E, 0x78};
  s[kit::scMenuFrame] = frame;
  s[kit::scMenuHeader] = caption;
  s[kit::scMenuSeparator] = frame;
  s[kit::scMarkedField] = {0x4F, 0x0F};
  // Built on the frame's background instead of the text's, because the mark sits in the frame
  // line: frame 0x7F gives 0x7A.
  s[kit::scCloseMark] = {static_cast<uint8_t>((frame.color & 0xF0) | 0x0A), 0x0F};
  s[kit::scFrameShade] = shade;
  s[kit::scFrame] = frame;
  return s;
}

// The four pairs are text, frame, shade and caption, each as {color, mono}. The light frame 0x7F
// and the dark shade 0x78 share the grey background, which is what makes the border look raised.
ColorScheme MakeDialogColors() { return BaseScheme({0x70, 0x07}, {0x7F, 0x0F}, {0x78, 0x07}, {0x70, 0x70}); }
ColorScheme MakePopupColors() {
  ColorScheme s = BaseScheme({0x70, 0x07}, {0x7F, 0x0F}, {0x78, 0x07}, {0x71, 0x70});
  // Help text: highlighted words as the hot keys they name, cross-references as links,
  // the selected one and the index's selection as every other selection.
  s[kit::scHelpText] = {0x74, 0x0F};
  s[kit::scHelpBold] = {0x75, 0x0F};
  s[kit::scHelpReverse] = {0x72, 0x0F};
  s[kit::scHelpXref] = {0x71, 0x01};
  s[kit::scHelpSelectedXref] = {0x1F, 0x70};
  s[kit::scPickSelected] = {0x1F, 0x70};
  return s;
}
ColorScheme MakeMessageBoxColors() {
  ColorScheme s = BaseScheme({0x70, 0x07}, {0x7F, 0x0F}, {0x78, 0x07}, {0x74, 0x70});
  return s;
}
ColorScheme MakeWaitColors() {
  // The mono text attribute is reverse video here (0x70, not the 0x07 of the other grey schemes),
  // and BaseScheme spreads it to the pairs that copy the text.
  ColorScheme s = BaseScheme({0x70, 0x70}, {0x7F, 0x0F}, {0x78, 0x07}, {0x70, 0x70});
  s[kit::scSelected] = {0x1F, 0x70};
  return s;
}
ColorScheme MakeProgressColors() { return BaseScheme({0x40, 0x07}, {0x4F, 0x0F}, {0x48, 0x07}, {0x4E, 0x0F}); }
ColorScheme MakeProgressBarColors() {
  ColorScheme s = BaseScheme({0x10, 0x07}, {0x1F, 0x0F}, {0x18, 0x07}, {0x1E, 0x70});
  // These replace pairs BaseScheme has already filled, so they have to come after the call.
  s[kit::scSelected] = {0x70, 0x70};
  s[kit::scPickItem] = {0x1F, 0x07};
  s[kit::scPickSelected] = {0x70, 0x70};
  return s;
}
ColorScheme MakeDesktopColors() {
  // The desktop's frame and headers take the mono attribute of the dialogs' captions.
  return BaseScheme({0x07, 0x07}, {0x07, 0x70}, {0x07, 0x70}, {0x07, 0x70});
}

// Reduces a pair of the scheme to the single attribute byte that the cell-writing calls take.
uint8_t Attr(const ColorScheme& s, int pair) { return kit::ColorOrMono(s[pair]); }

std::string Number(uint32_t n) { return platform::IntegerText(n); }

}  // namespace

// These objects are filled by calls at static initialisation, so a global in another source file
// must not read them in its own initialiser: the order between source files is not fixed.
const kit::ColorScheme DialogColors = MakeDialogColors();
const kit::ColorScheme PopupColors = MakePopupColors();
const kit::ColorScheme MessageBoxColors = MakeMessageBoxColors();
const kit::ColorScheme WaitColors = MakeWaitColors();
const kit::ColorScheme ProgressColors = MakeProgressColors();
const kit::ColorScheme ProgressBarColors = MakeProgressBarColors();
const kit::ColorScheme DesktopColors = MakeDesktopColors();

// ---- decorations -------------------------------------------------------------

void ApplyFrameColors(kit::RawWindow& window, const kit::ColorScheme& scheme) {
  // Works on the frame object only; nothing of the new characters and colours is shown until the
  // DrawFrame at the end. Headers carry their own colours, so those put earlier are not recoloured
  // here.
  kit::WindowFrame& f = window.Frame();
  f.SetChars(kit::SingleFrame);
  f.SetFrameColors(scheme[FramePair]);
  f.SetShade(scheme[FrameShadePair]);
  f.SetHeaderColors(scheme[CaptionPair]);
  window.DrawFrame();
}

void AddCloseBox(kit::RawWindow& window, const kit::ColorScheme& scheme, uint8_t code) {
  kit::WindowFrame& f = window.Frame();
  // Headers, so that every redraw of the frame keeps them.
  f.PutHeader("[ ]", kit::hpCustom, 1, 0, scheme[FramePair]);
  // Header offsets count from 0 and the hot spot's coordinates from 1, so the mark at offset 2,
  // row 0 and the hot spot at 3, 1 are the same cell: the blank between the brackets that start at
  // offset 1.
  f.PutHeader("\xFE", kit::hpCustom, 2, 0, scheme[CloseMarkPair]);
  f.PutHotSpot(code, 3, 1);
  window.DrawFrame();
}

void AddFrameRule(kit::RawWindow& window, int row, const kit::ColorScheme& scheme) {
  // A row outside the interior is ignored without a message, so a caller may pass a computed row
  // unchecked.
  if (row < 1 || row > window.Height()) return;
  kit::WindowFrame& f = window.Frame();
  f.PutHeader("\xC3", kit::hpCustom, 0, row, scheme[FramePair]);
  // The right joint takes the shade colours because it replaces a cell of the dark right edge; the
  // left one takes the light frame colours.
  f.PutHeader("\xB4", kit::hpCustom, window.FrameWidth() - 1, row, scheme[FrameShadePair]);
  // Only the two joints are headers. The line between them is written into the interior, so later
  // output to that row overwrites it.
  window.FillAt(1, row, 0xC4, window.Width(), Attr(scheme, FramePair));
  window.DrawFrame();
}

void DrawInsetBox(kit::RawWindow& window, int col1, int row1, int col2, int row2, uint8_t lightAttr, uint8_t darkAttr) {
  // Both corners are inclusive, and a box needs at least two columns and two rows. At exactly 2 by
  // 2 the edge loops below run zero times and only the four corners are drawn.
  if (col2 <= col1 || row2 <= row1) return;
  for (int r = row1; r <= row2; ++r)
    for (int c = col1; c <= col2; ++c) window.PutFrameCell(c, r, ' ', lightAttr);
  // The top and left edges are light and the bottom and right edges dark. The edge loops leave out
  // the corners, which are put last with their own characters: the lower left one light, the upper
  // right one dark.
  for (int c = col1 + 1; c < col2; ++c) {
    window.PutFrameCell(c, row1, 0xC4, lightAttr);
    window.PutFrameCell(c, row2, 0xC4, darkAttr);
  }
  for (int r = row1 + 1; r < row2; ++r) {
    window.PutFrameCell(col1, r, 0xB3, lightAttr);
    window.PutFrameCell(col2, r, 0xB3, darkAttr);
  }
  window.PutFrameCell(col1, row1, 0xDA, lightAttr);
  window.PutFrameCell(col1, row2, 0xC0, lightAttr);
  window.PutFrameCell(col2, row1, 0xBF, darkAttr);
  window.PutFrameCell(col2, row2, 0xD9, darkAttr);
}

// Splits the frame with two vertical rules near the right side and centres the caption over the
// wider left part. Returns the caption's header index, by which it can be addressed later, or
// NoHeader when the caption is empty.
uint8_t CaptionTab(kit::RawWindow& window, const std::string& caption, int indent, const kit::ColorScheme& scheme) {
  kit::WindowFrame& f = window.Frame();
  const int fw = window.FrameWidth();
  const int fh = window.FrameHeight();
  // With a frame 60 wide and an indent of 20, the shaded rule falls in column 34 and the light one
  // in column 36. Columns count from 1 here, so each PutHeader call below subtracts 1.
  const int outer = fw - (indent + 6);  // the shaded rule
  const int inner = fw - (indent + 4);  // the panel's own rule, two columns right of it
  auto groove = [&](int col, ColorPair colors, uint8_t top, uint8_t bottom, bool blankAfter) {
    // A large indent can push a rule off the frame; that rule is then left out and the other is
    // still drawn.
    if (col < 1 || col > fw) return;
    std::string topText(1, static_cast<char>(top));
    std::string bottomText(1, static_cast<char>(bottom));
    // The blank covers the one column between the two rules, breaking the horizontal frame line
    // there so that the parts look like separate panels.
    if (blankAfter) {
      topText += ' ';
      bottomText += ' ';
    }
    f.PutHeader(topText, kit::hpCustom, col - 1, 0, colors);
    f.PutHeader(bottomText, kit::hpCustom, col - 1, fh - 1, colors);
    // Rows 2 to fh - 1 only, since the first and last rows already hold the corner pieces put
    // above.
    for (int r = 2; r < fh; ++r) f.PutHeader("\xB3", kit::hpCustom, col - 1, r - 1, colors);
  };
  groove(outer, scheme[FrameShadePair], 0xBF, 0xD9, true);
  groove(inner, scheme[FramePair], 0xDA, 0xC0, false);
  uint8_t index = kit::NoHeader;
  if (!caption.empty()) {
    // Centres over the columns left of the shaded rule: frame 60, indent 20 and a caption of 10
    // characters give 34 / 2 - 5 = column 12, so the text fills columns 12 to 21.
    const int col = ((fw - (indent + 6)) / 2) - static_cast<int>(caption.size() / 2);
    index = f.PutHeader(caption, kit::hpCustom, col - 1, 0, scheme[CaptionPair]);
  }
  window.DrawFrame();
  return index;
}

void DecorateWindow(kit::RawWindow& window, const std::string& title, const kit::ColorScheme& scheme,
                    const WindowDecoration& decoration) {
  // Each decoration is independent of the others. Where one adds both a mark and a hot spot, the
  // two use the same anchor and offsets, so that the clickable cell is the visible one; change
  // them together.
  kit::WindowFrame& f = window.Frame();
  if (!title.empty()) f.PutHeader(title, kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  if (decoration.shadow) window.SetShadow(true);
  if (decoration.scrollBar) f.AddScrollBar(kit::frRR);
  if (decoration.closeBox) AddCloseBox(window, scheme);
  if (decoration.zoom) {
    f.PutHeader("\x18", kit::hpFromTopRight, 0, 0, scheme[FramePair]);
    f.PutHotSpotAt(kit::hsZoom, kit::hpFromTopRight, 0, 0);
  }
  if (decoration.dragBar) f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
  if (decoration.explode) window.SetExplode(true, decoration.explodeDelay);
  if (decoration.resize) {
    f.PutHeader("\xF0", kit::hpFromBottomRight, 0, 0, scheme[FrameShadePair]);
    f.PutHotSpotAt(kit::hsResize, kit::hpFromBottomRight, 0, 0);
  }
  // AddCloseBox draws the frame itself, but the zoom, drag and resize parts come after it and need
  // this draw.
  window.DrawFrame();
}

void DecorateRecordWindow(kit::RawWindow& window, const std::string& title, const kit::ColorScheme& scheme) {
  window.SetShadow(true);
  ApplyFrameColors(window, scheme);
  kit::WindowFrame& f = window.Frame();
  const bool resizable = window.HasOption(kit::wResizeable);
  if (resizable) {
    // The smallest width follows the title as passed, blanks included: a title of 12 characters
    // gives at least 20 columns, and the height never goes below 4. The largest size is the whole
    // screen.
    f.SetFrameLimits(static_cast<int>(title.size()) + 8, 4, kit::ScreenColumns(), kit::ScreenRows());
    f.AddScrollBar(kit::frRR);
    f.AddScrollBar(kit::frBB);
  }
  // A title of blanks only counts as none. Otherwise the header gets exactly one blank on each
  // side, whatever padding the caller used.
  const std::string trimmed = platform::TrimBlanks(title);
  if (!trimmed.empty()) f.PutHeader(" " + trimmed + " ", kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  if (resizable) {
    f.PutHeader("\x18", kit::hpFromTopRight, 0, 0, scheme[FramePair]);
    f.PutHotSpotAt(kit::hsZoom, kit::hpFromTopRight, 0, 0);
    f.PutHeader("\xD9", kit::hpFromBottomRight, 0, 0, scheme[FrameShadePair]);
    f.PutHotSpotAt(kit::hsResize, kit::hpFromBottomRight, 0, 0);
  }
  AddCloseBox(window, scheme);
  f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
  window.DrawFrame();
}

// ---- creation --------------------------------------------------------------

void CenterRect(int rows, int columns, int& x1, int& x2, int& y1, int& y2, bool framed) {
  // On an 80 by 25 screen, 14 rows and 46 columns give x from 18 to 63 and y from 6 to 19. Integer
  // division puts an odd spare row or column after the rectangle.
  const int sc = kit::ScreenColumns();
  const int sr = kit::ScreenRows();
  // The rectangle is the interior. With a frame it must leave one cell free on each side, so on 80
  // columns it may run from 2 to 79.
  const int lo = framed ? 2 : 1;
  x1 = (sc - columns) / 2 + 1;
  x2 = x1 + columns - 1;
  y1 = (sr - rows) / 2 + 1;
  y2 = y1 + rows - 1;
  // A width that does not fit is replaced by the full usable range, so the result can be narrower
  // than asked: 79 framed columns on an 80-column screen become 2 to 79, which is 78. Callers
  // should lay out from the window's real size. Rows are treated alike.
  if (x1 < lo || x2 > sc - (lo - 1)) {
    x1 = lo;
    x2 = sc - (lo - 1);
  }
  if (y1 < lo || y2 > sr - (lo - 1)) {
    y1 = lo;
    y2 = sr - (lo - 1);
  }
}

std::unique_ptr<kit::RawWindow> CreateRawWindow(int x1, int y1, int x2, int y2, uint8_t textAttr, bool shadow,
                                                const kit::ColorScheme& scheme) {
  // The scheme is copied because only this window's text colour changes; the mono attribute of the
  // text still comes from the scheme.
  kit::ColorScheme s = scheme;
  s[kit::scText].color = textAttr;
  std::unique_ptr<kit::RawWindow> w =
      kit::RawWindow::Create(x1, y1, x2, y2, s, kit::DefaultWindowOptions | kit::wFramed);
  if (w == nullptr) {
    MessageBox(" Error! ", "Failed to initialize Raw Window.");
    return nullptr;
  }
  w->SetTextAttr(s[kit::scText]);
  w->ClearInterior();
  if (shadow) w->SetShadow(true);
  w->Frame().SetChars(kit::SingleFrame);
  w->Frame().SetFrameColors(s[FramePair]);
  ApplyFrameColors(*w, s);
  // An error after creation is reported and cleared, but the window is still returned. Null
  // therefore means only that Create failed, and the user has been told by then.
  if (w->PeekError() != 0) {
    w->ClearErrors();
    MessageBox(" Error! ", "Error setting Raw Window controls.");
  }
  return w;
}

bool CreatePopupAt(kit::DialogBox& dialog, int x1, int y1, int x2, int y2, const kit::ColorScheme& scheme,
                   const std::string& title, const PopupOptions& options) {
  FlushKeyboard();
  // On failure the message is shown here, so a caller only has to stop when it gets false. The
  // dialog must not be given fields in that case.
  if (!dialog.Init(x1, y1, x2, y2, scheme, kit::DefaultWindowOptions | kit::wFramed, scheme.dialog)) {
    MessageBox(" Error! ", "Init error: " + Number(kit::LastCreateError()));
    return false;
  }
  ApplyFrameColors(dialog, scheme);
  dialog.SetErrorHandler(KitErrorHandler);
  dialog.SetShadow(true);
  if (!title.empty()) dialog.Frame().PutHeader(title, kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  if (options.closeBox) AddCloseBox(dialog, scheme);
  if (options.dragBar) dialog.Frame().PutSideHotSpot(kit::hsDragBar, kit::frTT);
  if (options.explode) dialog.SetExplode(true, options.explodeDelay);
  dialog.SetDialogFlag(0x20, true);
  dialog.ClearControlDefaults(0x1E0);
  // The hook acts only on the two cluster commands, so the dialog's reader also needs
  // AddClusterArrowKeys before Up and Down have this effect.
  dialog.SetFieldExitProc(ClusterArrowHook);
  dialog.DrawFrame();
  return true;
}

bool CreatePopup(kit::DialogBox& dialog, int rows, int columns, const kit::ColorScheme& scheme,
                 const std::string& title, const PopupOptions& options) {
  int x1, x2, y1, y2;
  CenterRect(rows, columns, x1, x2, y1, y2, true);
  return CreatePopupAt(dialog, x1, y1, x2, y2, scheme, title, options);
}

void StandardDialog::DrawFieldHook() { DrawFieldDelimiters(*this); }

bool InitDialog(StandardDialog& dialog, int rows, int columns, const kit::ColorScheme& scheme,
                const std::string& title) {
  FlushKeyboard();
  StandardDialog* d = &dialog;
  // The colours are kept in the dialog because DecorateStandardDialog, UseMarkColors and the
  // delimiter drawing read them later. Zero delimiters mean no brackets until SetFieldDelimiters
  // is called.
  d->Colors = scheme;
  d->LeftDelimiter = 0;
  d->RightDelimiter = 0;
  int x1, x2, y1, y2;
  CenterRect(rows, columns, x1, x2, y1, y2, true);
  if (!d->Init(x1, y1, x2, y2, scheme, kit::DefaultWindowOptions | kit::wFramed, scheme.dialog)) {
    MessageBox(" Error! ", "Could not create dialog box.  Error: " + Number(kit::LastCreateError()));
    return false;
  }
  ApplyFrameColors(*d, scheme);
  d->SetErrorHandler(KitErrorHandler);
  if (!title.empty()) d->Frame().PutHeader(title, kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  d->SetDialogFlag(0x20, true);
  d->ClearControlDefaults(0x1E0);
  d->SetFieldExitProc(ClusterArrowHook);
  // Unlike CreatePopupAt, no shadow, close box, drag bar or explosion is set here;
  // DecorateStandardDialog adds those.
  d->DrawFrame();
  return true;
}

std::unique_ptr<StandardDialog> CreateDialog(int rows, int columns, const kit::ColorScheme& scheme,
                                             const std::string& title) {
  auto d = std::make_unique<StandardDialog>();
  // InitDialog has already shown the error, and the half-built dialog is destroyed on return.
  if (!InitDialog(*d, rows, columns, scheme, title)) return nullptr;
  return d;
}

void DecorateStandardDialog(StandardDialog& dialog) {
  dialog.SetShadow(true);
  // Uses the scheme that InitDialog stored, so the dialog must have been initialised first.
  AddCloseBox(dialog, dialog.Colors);
  dialog.Frame().PutSideHotSpot(kit::hsDragBar, kit::frTT);
  dialog.SetExplode(true, ExplodeDelay);
}

bool CheckDialogCreated(kit::RawWindow& dialog) {
  // The answer is true when there was an error, so a caller leaves on true. The code is read
  // before ClearErrors, which would otherwise lose it for the message.
  const uint16_t code = dialog.PeekError();
  if (code == 0) return false;
  dialog.ClearErrors();
  MessageBox(" Error! ", "The dialog box could not be created!  Error = " + Number(code));
  return true;
}

void SetFieldDelimiters(StandardDialog& dialog, char left, char right) {
  dialog.LeftDelimiter = left;
  dialog.RightDelimiter = right;
}

bool HasFieldDelimiters(const StandardDialog& dialog) {
  // Both characters are required: with just one of them set, no brackets are drawn at all.
  return dialog.LeftDelimiter != 0 && dialog.RightDelimiter != 0;
}

void UseMarkColors(StandardDialog& dialog) {
  dialog.SetFieldColors(dialog.Colors[MarkedFieldPair]);
  dialog.MarkForRedraw();
  // Drawn at once, whereas UseNormalColors only marks the dialog, so its change appears with the
  // next draw.
  dialog.DrawDialog();
}

void UseNormalColors(StandardDialog& dialog) {
  dialog.SetFieldColors(dialog.Colors[NormalFieldPair]);
  dialog.MarkForRedraw();
}

void DrawFieldDelimiters(StandardDialog& dialog) {
  if (!HasFieldDelimiters(dialog)) return;
  for (size_t i = 0; i < dialog.ControlCount(); ++i) {
    const kit::Control& c = dialog.ControlAt(i);
    // A blanked field's area is drawn empty, and so are its brackets.
    if (!c.IsEditField() || c.IsDialogControl() || c.HasFlag(kit::cfNoDelimiters) || c.HasFlag(kit::cfSuppressed) ||
        c.HasFlag(kit::cfBlanked))
      continue;
    // A field with its own mark option stands out even while the rest of the dialog uses normal
    // colours; the others follow the dialog's current field colours.
    const kit::ColorPair colors =
        (c.EntryOptions() & kit::eoMarkColors) != 0 ? dialog.Colors[MarkedFieldPair] : dialog.FieldColors();
    const uint8_t attr = kit::ColorOrMono(colors);
    // The brackets lie just outside the field: one at column 13 with width 34 gets them in columns
    // 12 and 47, so those cells must be left free in the layout.
    const int left = c.Column() - 1;
    const int right = c.Column() + c.Width();
    const bool always = kit::DrawingToVirtualScreen();
    // On the real screen a bracket outside the interior is skipped: a field in column 1 would have
    // its left one in column 0. Each side is tested separately, so the other bracket still
    // appears.
    if (always || (left >= 1 && left <= dialog.Width()))
      dialog.WriteAt(left, c.Row(), std::string(1, dialog.LeftDelimiter), attr);
    if (always || (right >= 1 && right <= dialog.Width()))
      dialog.WriteAt(right, c.Row(), std::string(1, dialog.RightDelimiter), attr);
  }
}

// ---- buttons and keys ------------------------------------------------------

void AddOkCancelButtons(kit::DialogBox& dialog, uint16_t helpIndex, uint8_t okCommand, uint8_t cancelCommand) {
  const int width = dialog.Width();
  // At the limit of 22, c is 2 and the buttons take columns 2 to 9 and 13 to 20. In a narrower
  // dialog neither button is added.
  if (width < 22) {
    MessageBox(" Error! ", "Dialog box is not wide enough to display both standard push buttons.");
    return;
  }
  // The two buttons and the gap of three span 19 columns: a width of 46 gives c = 14, with Ok in
  // 14 to 21 and Cancel in 25 to 32.
  const int c = width / 2 - 9;
  const int row = dialog.Height() - 1;
  dialog.PutButton("O&k", row, c, 8, helpIndex, okCommand, true);
  dialog.PutButton("&Cancel", row, c + 11, 8, helpIndex, cancelCommand);
}

void AddClusterArrowKeys(kit::CommandReader& reader) {
  reader.AddCommandKey(kit::key::Up, CmdClusterUp);
  reader.AddCommandKey(kit::key::Down, CmdClusterDown);
}

void ClusterArrowHook(kit::DialogBox& dialog) {
  // Runs as the field exit procedure and leaves every command but the two cluster arrows
  // untouched.
  const uint8_t command = dialog.CurrentCommand();
  if (command != CmdClusterUp && command != CmdClusterDown) return;
  const bool up = command == CmdClusterUp;
  const int n = dialog.CurrentField();
  // The current field may be no valid index, so the range is tested before ControlAt is called.
  const bool onDialogControl = n >= 0 && static_cast<size_t>(n) < dialog.ControlCount() &&
                               dialog.ControlAt(static_cast<size_t>(n)).IsDialogControl();
  if (onDialogControl) {
    // A control such as a button cluster gets the arrow itself, to move within it. The command is
    // then cleared, so that the dialog does not also act on it.
    dialog.PassToControl(up ? kit::CmdUp : kit::CmdDown, up ? kit::key::Up : kit::key::Down);
    dialog.SetCurrentCommand(kit::CmdNone);  // the dialog goes on
  } else {
    // On an ordinary field the arrow leaves it: Up becomes the previous field and Down the next.
    dialog.SetCurrentCommand(up ? kit::CmdPrevField : kit::CmdNextField);
  }
}

// ---- typed edit fields -------------------------------------------------------

int AddCharEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, char lo, char hi,
                char& c) {
  (void)width;  // one character
  // The bounds are taken as unsigned, so characters above 127 sort after the others where char is
  // signed. Equal bounds mean no limit and open the range to 0 to 255, as in the other typed
  // fields below; a range of one single value cannot be asked for.
  uint8_t l = static_cast<uint8_t>(lo), h = static_cast<uint8_t>(hi);
  if (l == h) {
    l = 0;
    h = 255;
  }
  return dialog.PutCharField(prompt, promptRow, promptCol, row, col, picture.empty() ? "X" : picture, helpIndex, l, h,
                             c);
}

int AddRealEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, double lo, double hi,
                int decimals, Real48& r) {
  if (lo == hi) {
    lo = -1.5E38;
    hi = 1.5E38;
  }
  // The field reads and writes r through this address, so r must stay alive and in place as long
  // as the dialog uses the field. Each value entered is converted to Real48, and what is shown
  // afterwards has that type's precision.
  Real48* target = &r;
  return dialog.PutRealField(
      prompt, promptRow, promptCol, row, col, picture, width, helpIndex, lo, hi, decimals,
      [target] { return Real48ToDouble(*target); }, [target](double v) { *target = Real48FromDouble(v); });
}

int AddByteEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, uint8_t lo, uint8_t hi,
                uint8_t& b) {
  if (lo == hi) {
    lo = 0;
    hi = 255;
  }
  return dialog.PutByteField(prompt, promptRow, promptCol, row, col, picture, width, helpIndex, lo, hi, b);
}

int AddWordEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, uint16_t lo, uint16_t hi,
                uint16_t& w) {
  if (lo == hi) {
    lo = 0;
    hi = 65535;
  }
  return dialog.PutWordField(prompt, promptRow, promptCol, row, col, picture, width, helpIndex, lo, hi, w);
}

// ---- running ---------------------------------------------------------------

void KitErrorHandler(uint16_t& code, const std::string& message) {
  // The code is only read, not changed. Code 5 with the message "Bad date" shows "Bad date  Error
  // = 5"; without a message it shows "Error = 5".
  const std::string text = message.empty() ? "Error = " + Number(code) : message + "  Error = " + Number(code);
  MessageBox(" Error! ", text);
}

uint8_t RunDialog(kit::InteractiveWindow& dialog) {
  for (;;) {
    const uint8_t command = dialog.Run();
    if (command == kit::CmdMouseDown || command == kit::CmdMouseSel) {
      // Only the close mark ends the dialog, and the caller sees it as CmdQuit. After any other
      // frame click the dialog runs on.
      if (dialog.HandleFrameClick() == kit::hsClose) return kit::CmdQuit;
      continue;
    }
    // Commands below CmdUser0 other than these three do not reach the caller; the loop simply runs
    // the dialog again. The dialog is not hidden here, so its values can still be read and hiding
    // it is left to the caller.
    if (command == kit::CmdAccept || command == kit::CmdQuit || command == kit::CmdError || command >= kit::CmdUser0)
      return command;
  }
}

// ---- the file dialog ---------------------------------------------------------

namespace {

// The name line alone, until the program's file-name dialog is given.
class PlainFileNameDialog : public FileNameDialogBase {
 public:
  bool Setup(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options, const kit::DialogColorSet& colors,
             const std::string& mask) {
    const std::string full = kit::FullPath(mask.empty() ? std::string("*.*") : mask);
    dir_ = platform::DirectoryWithSlashOf(full);
    name_ = platform::FileNameOf(full);
    if (!Init(x1, y1, x1 + 46, y1 + 14, scheme, options, colors)) return false;
    PutTextField("File &name:", 2, 2, 2, 13, 'X', 34, MaxPathLength, 0, name_);
    PutLabel("Directory:", 4, 2);
    PutLabel(platform::PadOrCut(dir_, 34), 4, 13);
    PutButton("O&k", 7, 38, 8, 0, kit::CmdAccept, true);
    PutButton("&Cancel", 10, 38, 8, 0, kit::CmdQuit);
    // The error is only peeked at, so it is still there for MakePlainFileNameDialog to pass on.
    return PeekError() == 0;
  }
  std::string GetFileName() const override {
    const std::string typed = platform::TrimBlanks(name_);
    if (typed.find(platform::PathSeparator) == std::string::npos) return dir_ + typed;
    return platform::IsAbsolutePath(typed) ? typed : kit::FullPath(dir_ + typed);
  }

 private:
  std::string dir_;
  std::string name_;
};

std::unique_ptr<FileNameDialogBase> MakePlainFileNameDialog(int x1, int y1, const kit::ColorScheme& scheme,
                                                            uint32_t options, const kit::DialogColorSet& dialogColors,
                                                            int mode, const std::string& mask) {
  (void)mode;
  auto d = std::make_unique<PlainFileNameDialog>();
  if (!d->Setup(x1, y1, scheme, options, dialogColors, mask)) {
    // A failed Init has its code in LastCreateError, but a failed control leaves one only in the
    // dialog. It is copied before the dialog is discarded, and a code already set is not replaced.
    if (kit::LastCreateError() == 0) kit::SetLastCreateError(d->PeekError());
    return kit::DiscardFailed(d);
  }
  return d;
}

bool HasWildcard(const std::string& name) {
  return name.find('*') != std::string::npos || name.find('?') != std::string::npos;
}

}  // namespace

std::string FileOpenDialog(const std::string& title, const std::string& mask, const kit::ColorScheme& scheme,
                           FileNameDialogMaker maker) {
  if (maker == nullptr) maker = MakePlainFileNameDialog;
  // The notice is a courtesy: when its window cannot be created, the dialog is still opened, hence
  // the null tests.
  std::unique_ptr<kit::RawWindow> wait = CreateRawWindow(20, 10, 61, 10, 112, true, WaitColors);
  if (wait != nullptr) {
    wait->Show();
    kit::SetHiddenCursor();
    wait->WriteCentered(1, "Reading directory...  Please wait.", 112);
    kit::TheScreen().Flush();
  }
  auto closeWait = [&] {
    if (wait != nullptr) {
      wait->Hide();
      wait.reset();
    }
  };

  int x1, x2, y1, y2;
  CenterRect(14, 46, x1, x2, y1, y2, true);
  // Cleared so that a code left by an earlier window is not taken for this maker's failure.
  kit::SetLastCreateError(0);
  std::unique_ptr<FileNameDialogBase> dialog = maker(x1, y1, scheme, 0x0B, scheme.dialog, 0, mask);
  if (dialog == nullptr) {
    // Saved before the wait window is closed, so that closing it cannot affect the code reported.
    // With code 0 the empty result is returned without a message.
    const uint16_t code = kit::LastCreateError();
    closeWait();
    if (code == kit::err::NoMemory)
      MessageBox(" Error! ", "Error initializing dialog box: Too many files!");
    else if (code != 0)
      MessageBox(" Error! ", "Error initializing dialog box: " + Number(code));
    return "";
  }

  // This dialog gets a reader of its own with the standard dialog keys; the help procedure is
  // copied from the shared dialog reader so that help works here too.
  std::unique_ptr<kit::CommandReader> reader = kit::NewReader(kit::DialogKeySet(), kit::DialogKeyRoom);
  reader->InstallHelpProcedure(kit::DialogReader().HelpProcedure());
  dialog->SetReader(reader.get());
  dialog->SetErrorHandler(KitErrorHandler);
  dialog->SetExplode(true, ExplodeDelay);
  dialog->SetShadow(true);
  ApplyFrameColors(*dialog, scheme);
  if (!title.empty()) dialog->Frame().PutHeader(title, kit::hpTopCenter, 0, 0, scheme[CaptionPair]);
  AddCloseBox(*dialog, scheme);
  dialog->Frame().PutSideHotSpot(kit::hsDragBar, kit::frTT);
  // The notice stays up through the whole set-up and goes just before the dialog first runs.
  closeWait();

  std::string result;
  for (;;) {
    const uint8_t command = dialog->Run();
    if (command == kit::CmdAccept) {
      std::string name = dialog->GetFileName();
      if (platform::FileNameOf(name).empty()) continue;
      // A name typed without an extension takes the mask's: CUSTOMER with the mask *.TXT becomes
      // CUSTOMER.TXT. This comes before the existence test, so the completed name is the one
      // looked up.
      if (!platform::HasExtension(name)) name = platform::WithExtension(name, platform::ExtensionOf(mask));
      // Only an existing file without wildcards ends the loop. Anything else brings the dialog
      // back without a message.
      if (!HasWildcard(name) && kit::FileExists(name)) {
        result = name;
        break;
      }
      continue;
    }
    if (command == kit::CmdMouseDown || command == kit::CmdMouseSel) {
      if (dialog->HandleFrameClick() == kit::hsClose) break;
      continue;
    }
    if (command == kit::CmdQuit || command == kit::CmdError) break;
  }
  if (dialog->IsTop()) dialog->Hide();
  // Empty when the user cancelled, closed the dialog, or an error ended it; otherwise the name of
  // a file that existed when it was accepted.
  return result;
}

}  // namespace app
