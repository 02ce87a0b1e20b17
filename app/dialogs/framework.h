// The program's layer over the window kit: colour schemes, window
// decorations, centred dialogs and pop-ups that report their own failures,
// StandardDialog with field delimiters, the standard buttons, Up and Down
// inside clusters, typed edit fields, the kit error procedure and the
// dialog that picks an existing file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/colors.h"
#include "kit/command.h"
#include "kit/dialog.h"
#include "kit/window.h"

namespace app {

struct Real48;

// ---- colour schemes --------------------------------------------------------

extern const kit::ColorScheme DialogColors;       // main menu, About box, dialogs
extern const kit::ColorScheme PopupColors;        // frames of message boxes, file dialog, memo, help
extern const kit::ColorScheme MessageBoxColors;   // message boxes
extern const kit::ColorScheme WaitColors;         // wait windows, browser
extern const kit::ColorScheme ProgressColors;     // the progress window's bar
extern const kit::ColorScheme ProgressBarColors;  // the progress window's info part
extern const kit::ColorScheme DesktopColors;      // the desktop

// Pairs read by number.
constexpr int CaptionPair = 3;
constexpr int NormalFieldPair = 17;
constexpr int MarkedFieldPair = 42;
constexpr int CloseMarkPair = 43;
constexpr int FrameShadePair = 44;
constexpr int FramePair = 45;

// Hot-spot code of a message box's close box.
constexpr uint8_t MessageCloseCode = 255;
// Commands of the cluster arrow keys.
constexpr uint8_t CmdClusterUp = 245;
constexpr uint8_t CmdClusterDown = 246;

// ---- decorations -------------------------------------------------------------

// Single-line frame in FramePair, the right and bottom sides in FrameShadePair.
void ApplyFrameColors(kit::RawWindow& window, const kit::ColorScheme& scheme);
// "[ ]" at the top line's columns 2 to 4, the mark FEh at column 3, one hot
// spot there (hsClose: the window's CmdQuit, unless another code is given).
void AddCloseBox(kit::RawWindow& window, const kit::ColorScheme& scheme, uint8_t code = kit::hsClose);
// A rule across the window at interior row `row`, with its tee on the right side.
void AddFrameRule(kit::RawWindow& window, int row, const kit::ColorScheme& scheme);
// A two-tone single-line box in frame coordinates.
void DrawInsetBox(kit::RawWindow& window, int col1, int row1, int col2, int row2, uint8_t lightAttr, uint8_t darkAttr);
// A panel on the right marked off by a groove; the caption's header index.
uint8_t CaptionTab(kit::RawWindow& window, const std::string& caption, int indent, const kit::ColorScheme& scheme);
// What DecorateWindow puts on a window besides its title.
struct WindowDecoration {
  bool explode = false;
  int explodeDelay = 0;
  bool shadow = false;
  bool scrollBar = false;
  bool dragBar = false;
  bool closeBox = false;
  bool resize = false;
  bool zoom = false;
};
void DecorateWindow(kit::RawWindow& window, const std::string& title, const kit::ColorScheme& scheme,
                    const WindowDecoration& decoration);
void DecorateRecordWindow(kit::RawWindow& window, const std::string& title, const kit::ColorScheme& scheme);

// ---- creation --------------------------------------------------------------

// A centred rectangle of rows x columns; the whole range (rows and columns 2
// to the last but one when framed) when it does not fit.
void CenterRect(int rows, int columns, int& x1, int& x2, int& y1, int& y2, bool framed);

// A raw window ready to be shown, or null after " Error! " "Failed to
// initialize Raw Window.". Its text colour is textAttr.
std::unique_ptr<kit::RawWindow> CreateRawWindow(int x1, int y1, int x2, int y2, uint8_t textAttr, bool shadow,
                                                const kit::ColorScheme& scheme);

// Sets up an allocated dialog box (any class) as a pop-up at the corners;
// false after " Error! " "Init error: <code>" (the object is the caller's).
// What a popup has besides its shadow and title.
struct PopupOptions {
  bool explode = false;
  int explodeDelay = 0;
  bool dragBar = false;
  bool closeBox = false;
};
bool CreatePopupAt(kit::DialogBox& dialog, int x1, int y1, int x2, int y2, const kit::ColorScheme& scheme,
                   const std::string& title, const PopupOptions& options);
// The same, centred (framed).
bool CreatePopup(kit::DialogBox& dialog, int rows, int columns, const kit::ColorScheme& scheme,
                 const std::string& title, const PopupOptions& options);

// The program's usual dialog.
class StandardDialog : public kit::DialogBox {
 public:
  kit::ColorScheme Colors{};
  char LeftDelimiter = 0;
  char RightDelimiter = 0;
  void DrawFieldHook() override;
};

// Makes dialog (of any class derived from StandardDialog) a centred dialog;
// false after " Error! " "Could not create dialog box.  Error: <code>".
bool InitDialog(StandardDialog& dialog, int rows, int columns, const kit::ColorScheme& scheme,
                const std::string& title);
// A new centred StandardDialog, or null after the same box.
std::unique_ptr<StandardDialog> CreateDialog(int rows, int columns, const kit::ColorScheme& scheme,
                                             const std::string& title);
// Shadow, close box, drag bar, opening animation.
void DecorateStandardDialog(StandardDialog& dialog);
// True after showing " Error! " "The dialog box could not be created!  Error = <code>".
bool CheckDialogCreated(kit::RawWindow& dialog);

void SetFieldDelimiters(StandardDialog& dialog, char left, char right);
bool HasFieldDelimiters(const StandardDialog& dialog);
void UseMarkColors(StandardDialog& dialog);
void UseNormalColors(StandardDialog& dialog);
// The delimiters, each only where its column lies inside the window.
void DrawFieldDelimiters(StandardDialog& dialog);

// ---- buttons and keys ------------------------------------------------------

void AddOkCancelButtons(kit::DialogBox& dialog, uint16_t helpIndex, uint8_t okCommand = 3, uint8_t cancelCommand = 4);
// Up gives CmdClusterUp and Down CmdClusterDown in the reader's key set.
void AddClusterArrowKeys(kit::CommandReader& reader);
// The field-exit procedure that turns CmdClusterUp and CmdClusterDown into
// moves: inside a cluster (or on a button or window control) Up and Down, on
// an edit field the previous and next field.
void ClusterArrowHook(kit::DialogBox& dialog);

// ---- typed edit fields (the control's number, -1 when it was refused) -------

int AddCharEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, char lo, char hi, char& c);
int AddRealEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, double lo, double hi,
                int decimals, Real48& r);
int AddByteEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, uint8_t lo, uint8_t hi,
                uint8_t& b);
int AddWordEdit(kit::DialogBox& dialog, const std::string& prompt, int promptRow, int promptCol,
                const std::string& picture, int row, int col, int width, uint16_t helpIndex, uint16_t lo, uint16_t hi,
                uint16_t& w);

// ---- running ---------------------------------------------------------------

// The kit error procedure of every window of this layer:
// " Error! " "<message>  Error = <code>" or "Error = <code>".
void KitErrorHandler(uint16_t& code, const std::string& message);

// The standard run loop: runs until accept (CmdAccept), cancel (CmdQuit,
// CmdError, the close box) or a command from 200 up, carrying out presses on
// the frame. The command.
uint8_t RunDialog(kit::InteractiveWindow& dialog);

// The file-name dialog FileOpenDialog runs: a kit dialog box whose
// GetFileName is the full name chosen once it ended with CmdAccept.
class FileNameDialogBase : public kit::DialogBox {
 public:
  virtual std::string GetFileName() const = 0;
};
// Makes one at (x1, y1): (x1, y1, scheme, options, dialog colours, mode, mask).
// Null with the reason in kit::LastCreateError().
using FileNameDialogMaker = std::unique_ptr<FileNameDialogBase> (*)(int x1, int y1, const kit::ColorScheme& scheme,
                                                                    uint32_t options,
                                                                    const kit::DialogColorSet& dialogColors, int mode,
                                                                    const std::string& mask);

// The full name of an existing file the user chose (a name without an
// extension gets the mask's), or empty when cancelled. The dialog is
// maker's; null: the plain one (a name line with "O&k" and "&Cancel").
std::string FileOpenDialog(const std::string& title, const std::string& mask, const kit::ColorScheme& scheme,
                           FileNameDialogMaker maker = nullptr);

}  // namespace app
