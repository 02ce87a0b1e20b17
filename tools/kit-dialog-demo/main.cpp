// kit-dialog-demo: a dialog with every kind of control (text, number, one-
// character and real fields, radio buttons, check boxes, an embedded pick
// list and push buttons) and a memo window behind a button. Ok prints the
// values after the terminal is given back; Escape, Cancel or the close box
// end it without them.

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/dialog.h"
#include "kit/memo.h"
#include "kit/picklist.h"
#include "kit/screen.h"
#include "kit/terminal.h"
#include "platform/core/exit.h"

namespace {

// Shows a dialog whose controls work on one Values object, then prints that object once the
// terminal has been restored. RunDemo builds the controls, loops over the commands that end a run
// and reports the outcome as a code; the memo button opens a second window over the dialog and
// then returns to it. Values and the chosen fruit belong to main, so they outlive the dialog and
// can be printed after it is gone. This command number is what tells the memo button from Ok and
// Cancel in the loop.
constexpr uint8_t CmdMemo = 200;

class FruitList : public kit::PickList {
 public:
  std::string ItemText(size_t item, uint8_t) const override {
    static const char* const names[] = {"Apple", "Banana", "Cherry", "Damson", "Elder", "Fig", "Grape"};
    // Items count from 1, so item 3 is "Cherry"; 0 or anything past 7 gives an empty text. The
    // bound has to follow the length of the array.
    return item >= 1 && item <= 7 ? names[item - 1] : "";
  }
};

struct Values {
  std::string name = "Vesmara";
  uint16_t delay = 3;
  char grade = 'A';
  double price = 9.5;
  uint8_t network = 0;
  bool delimiters = false;
  bool sound = true;
  // The text ends at the 0x1A byte, not at a zero; main looks for that byte to find the length.
  char memo[200] = "A memo: type here.\x1A";
};

void Desktop() {
  kit::Screen& s = kit::TheScreen();
  // The last row is left out of the fill because the status line takes it.
  for (int r = 1; r < s.Rows(); ++r) s.PutChar(1, r, 0xB0, 0x17, s.Columns());
  std::string status = " kit-dialog-demo: Tab moves, Alt+letter jumps, Enter accepts, Esc ends";
  status.resize(static_cast<size_t>(s.Columns()), ' ');
  s.PutText(1, s.Rows(), status, 0x70);
}

// Shared by the dialog and the memo window. The header only draws the close box; the hot spot is
// what makes a click there come back as hsClose, so the two must move together.
void Decorate(kit::RawWindow& w, const char* title) {
  kit::WindowFrame& f = w.Frame();
  f.PutHeader(title, kit::hpTopCenter);
  f.PutHeader("[\xFE]", kit::hpTopLeft);
  f.PutHotSpot(kit::hsClose, 3, 1);
  f.PutSideHotSpot(kit::hsDragBar, kit::frTT);
  f.SetPositionLimits(1, 1, kit::ScreenColumns(), kit::ScreenRows() - 1);
  w.SetShadow(true);
  w.DrawFrame();
}

void EditMemo(Values& v) {
  std::unique_ptr<kit::MemoWindow> m = kit::MemoWindow::Create(
      20, 8, 59, 14, kit::DefaultColorScheme(), kit::DefaultWindowOptions | kit::wFramed, v.memo, sizeof v.memo);
  // Without a memo window the dialog simply carries on with the text unchanged.
  if (m == nullptr) return;
  Decorate(*m, " Memo ");
  m->SetTabSize(5);
  for (;;) {
    const uint8_t c = m->Run();
    // A click on the frame other than on the close box resumes editing; any other command that
    // ends Run closes the memo.
    if (c == kit::CmdMouseDown) {
      if (m->HandleFrameClick() == kit::hsClose) break;
      continue;
    }
    break;
  }
  m->Hide();
}

// 0: accepted, 1: cancelled, 2: could not be made.
int RunDemo(Values& v, size_t& fruit) {
  Desktop();
  const kit::ColorScheme& cs = kit::DefaultColorScheme();
  std::unique_ptr<kit::DialogBox> d =
      kit::DialogBox::Create(11, 3, 68, 20, cs, kit::DefaultWindowOptions | kit::wFramed, cs.dialog);
  if (d == nullptr) return 2;
  Decorate(*d, " Kit dialog demo ");
  d->PutTextField("&Name:", 2, 3, 2, 16, 'X', 24, 40, 0, v.name);
  d->PutWordField("&Delay:", 4, 3, 4, 16, "9999", 4, 0, 1, 9999, v.delay);
  d->PutCharField("&Grade:", 6, 3, 6, 16, "!", 0, 'A', 'F', v.grade);
  // The price goes through a getter and a setter that hold v by reference, so v must live as long
  // as the dialog.
  d->PutRealField(
      "&Price:", 8, 3, 8, 16, "#####.##", 8, 0, -99999, 99999, 2, [&v] { return v.price; },
      [&v](double x) { v.price = x; });
  d->PutRadioGroup(
      "Net &Type:", {.promptRow = 10, .promptCol = 3, .row = 10, .col = 16, .itemWidth = 18, .rows = 3, .spacing = 22},
      0, v.network);
  // The choices follow the group they belong to, and their numbers are what v.network holds:
  // picking "MS-Net" gives 2.
  d->PutRadioChoice("N&one", 0);
  d->PutRadioChoice("Novell Net&Ware", 1);
  d->PutRadioChoice("&MS-Net", 2);
  d->PutCheckGroup(
      "&Options:", {.promptRow = 14, .promptCol = 3, .row = 14, .col = 16, .itemWidth = 18, .rows = 2, .spacing = 22},
      0);
  d->PutCheckBox("&Use Delimiters", v.delimiters);
  d->PutCheckBox("&Sound", v.sound);
  auto owned = std::make_unique<FruitList>();
  // Ownership passes to the dialog below, so this plain pointer is kept to read the choice later.
  // If Init fails, the || skips the move and owned still frees the list.
  FruitList* list = owned.get();
  if (!list->Init(2, 2, 11, 6, cs, kit::DefaultWindowOptions | kit::wFramed, 10, 7) ||
      d->PutWindowControl("&Fruit:", 2, 44, std::move(owned), 3, 44, 0) < 0)
    list = nullptr;  // freed
  d->PutButton("O&k", 17, 16, 8, 0, kit::CmdAccept, true);
  d->PutButton("&Cancel", 17, 28, 8, 0, kit::CmdQuit);
  d->PutButton("M&emo", 17, 40, 8, 0, CmdMemo);
  // One check here covers the whole series of Put calls above.
  if (d->PeekError() != 0) return 2;
  // Cancelled is the starting assumption; only CmdAccept changes it, so the close box and Escape
  // both leave 1.
  int result = 1;
  for (;;) {
    const uint8_t c = d->Run();
    if (c == kit::CmdMouseDown) {
      if (d->HandleFrameClick() == kit::hsClose) break;
      continue;
    }
    if (c == CmdMemo) {
      EditMemo(v);
      continue;
    }
    if (c == kit::CmdAccept) result = 0;
    break;
  }
  // Read while the dialog still exists, since it owns the list; 0 stands for a list that could not
  // be made.
  fruit = list != nullptr ? list->ChosenItem() : 0;
  d->Hide();
  return result;
}

}  // namespace

int main() {
  platform::InstallSignalHandlers();
  kit::Backend* backend = kit::ChooseBackend();
  if (backend == nullptr) return 1;
  if (!backend->Start()) {
    std::fprintf(stderr, "kit-dialog-demo: %s\n", static_cast<kit::TerminalBackend*>(backend)->Message().c_str());
    return 1;
  }
  kit::SetBackend(backend);
  Values v;
  size_t fruit = 0;
  const int rc = RunDemo(v, fruit);
  kit::SetBackend(nullptr);
  backend->Stop();
  // Messages wait until the backend has stopped. Failure to build the dialog exits with 1, while
  // cancelling counts as a normal end and exits with 0.
  if (rc == 2) {
    std::printf("kit-dialog-demo: the dialog cannot be made\n");
    return 1;
  }
  if (rc == 1) {
    std::printf("kit-dialog-demo: cancelled\n");
    return 0;
  }
  const char* end = static_cast<const char*>(std::memchr(v.memo, 0x1A, sizeof v.memo));
  // The untouched memo has its end byte at index 18, giving 18 characters; with no end byte in the
  // buffer the printed memo is empty.
  const std::string memo(v.memo, end != nullptr ? static_cast<size_t>(end - v.memo) : 0);
  std::printf(
      "kit-dialog-demo: name=%s delay=%u grade=%c price=%.2f network=%u delimiters=%d "
      "sound=%d fruit=%zu memo=%s\n",
      v.name.c_str(), static_cast<unsigned>(v.delay), v.grade, v.price, static_cast<unsigned>(v.network),
      v.delimiters ? 1 : 0, v.sound ? 1 : 0, fruit, memo.c_str());
  return 0;
}
