/*
 * Runs the print dialog from its set-up to the end of the print run. Create checks the answers in
 * a loop, hides both windows and calls PrintRecords, which opens one printer, prints one record or
 * walks them all, and closes the printer again. Each record passes from the work record through
 * the owner's form value slots into a fresh print form. RunStopped is shared by the port's wait
 * hook and PrintOneRecord, so that a run the user gave up is not reported as a printer error.
 */
#include "app/printdialog.h"

#include <algorithm>
#include <new>

#include "app/databasefile.h"
#include "app/dialogs/messagebox.h"
#include "app/layoutfile.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/recordops.h"
#include "app/values.h"
#include "kit/command.h"
#include "kit/fileutil.h"
#include "kit/keyboard.h"
#include "kit/keys.h"
#include "kit/screen.h"
#include "platform/core/path.h"
#include "platform/core/realtext.h"
#include "platform/core/textutil.h"
#include "print/device.h"

namespace app {

namespace {

constexpr uint16_t PrintHelp = 21;
constexpr size_t MaxPrintFileName = 255;
constexpr uint16_t PromptId = 1;
constexpr uint16_t ValueId = 2;
constexpr uint16_t MemoId = 99;
constexpr int ProgressColumns = 19;

// Escape (or Ctrl-Break) while a port waits to take a byte gives the run up.
bool RunStopped = false;
// The waiting port calls this hook. Any key it finds is taken from the keyboard, so keys other
// than Escape are lost, and once the flag is set the answer stays true until PrintRecords clears
// it for the next run.
bool StopWaitingPort() {
  if (kit::KeyPressed() && kit::KeyChar(kit::ReadKeyWord()) == 27) RunStopped = true;
  if (kit::CtrlBreakSeen()) {
    kit::SetCtrlBreakSeen(false);
    RunStopped = true;
  }
  return RunStopped;
}

// Clamps before narrowing: a length of 300 becomes 255, where a bare cast would give 44.
uint8_t Width8(size_t n) { return static_cast<uint8_t>(std::min<size_t>(n, 255)); }

// The value of a number field of any stored type as the 6-byte real the
// print field reads: an integer field's bytes are no real.
Real48 NumberValue(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr) {
  if (h.FieldTypeOf(fieldNr) == RealField) return GetRealValue(h, rec, fieldNr);
  return Real48FromDouble(static_cast<double>(GetIntegerValue(h, rec, fieldNr)));
}

}  // namespace

std::string NumberPrintPicture(uint8_t displayLen, uint8_t decimals) {
  return platform::NumberPicture(displayLen, decimals);
}

std::string FileSizeText(uint32_t bytes) {
  std::string digits = platform::IntegerText(bytes);
  std::string out;
  // A comma goes in wherever the digits still to come are a multiple of three. For 1234567 that is
  // at i = 1 (6 left) and i = 4 (3 left), giving "1,234,567". The largest 32-bit size takes 13
  // characters, so it fits the 15 columns.
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return platform::PadLeft(out, 15);
}

std::string PrintErrorText(uint16_t code) {
  if (code == print::err::NotReady) return "The printer is not ready.";
  return "Error = " + platform::IntegerText(code);
}

void PrintRecordsDialog::FieldExitHook() {
  ClusterArrowHook(*this);
  // The protection follows PrintTo as it stands now, so this must run after each change of the
  // choice, and once before the dialog first opens.
  SetProtected(FileNameControl, PrintTo != PrintDestination::File);
  RedrawField(FileNameControl);
}

void PrintRecordsDialog::FillRecordForm(print::PrintForm& form) {
  FormValueBuffer& values = *Owner->FormValues;
  const HeaderFile& h = *Owner->Header;
  values.Clear();
  form.AddPage();
  form.AddGroup(0.0, 0.0, nullptr);
  for (size_t k = 0; k < Owner->Layout().Count(); ++k) {
    const FieldLayout& l = *Owner->Layout().At(k);
    // Layout entries count from 0, fields and value slots from 1: entry 0 is field 1. The first
    // number without a slot or a header field ends the page, and the entries after it are not
    // printed.
    const uint16_t i = static_cast<uint16_t>(k + 1);
    FormValueSlot* slot = values.SlotOf(i);
    if (slot == nullptr || i >= h.FieldCount()) break;
    // The prompt is the field's own name, not the form's prompt; the stored
    // type tells how the value is read.
    const std::string name = h.FieldName(i);
    const uint8_t type = h.FieldTypeOf(i);
    if (type == MemoField) {
      // A memo gets one line of DisplayLen columns on the page, so its line breaks are blanked
      // before the text is cut to what the slot can hold.
      std::string text = GetMemoText(h, Owner->WorkRecord(), i);
      BlankLineBreaks(text);
      slot->CharText = print::PrintText::Cut(text);
      form.AddTextField(PromptId, name, l.PRow, l.PCol, PromptPrintAttr, Width8(name.size()), MemoId, "", l.FRow,
                        l.FCol, ValuePrintAttr, l.DisplayLen, slot->CharText);
    } else if (type >= ByteField && type <= RealField) {
      // The range test above covers every numeric type only while their constants stay in one
      // unbroken run from ByteField to RealField. All of them print as reals, whatever the record
      // stores.
      slot->RealValue = NumberValue(h, Owner->WorkRecord(), i);
      form.AddNumberField(PromptId, name, l.PRow, l.PCol, PromptPrintAttr, Width8(name.size()), ValueId,
                          NumberPrintPicture(l.DisplayLen, l.DecimalPlaces), l.FRow, l.FCol, ValuePrintAttr,
                          l.DecimalPlaces, l.DisplayLen, slot->RealValue.bytes);
    } else {
      slot->CharText = print::PrintText::Cut(GetCharText(h, Owner->WorkRecord(), i));
      form.AddTextField(PromptId, name, l.PRow, l.PCol, PromptPrintAttr, Width8(name.size()), ValueId, "", l.FRow,
                        l.FCol, ValuePrintAttr, l.DisplayLen, slot->CharText);
    }
  }
}

bool PrintRecordsDialog::OpenRecordPrinter() {
  // The port choices pass their enum value straight on as the printer type, so PrintDestination
  // must keep the printer types' numbers.
  if (PrintTo == PrintDestination::File)
    Printer = print::Printer::Create(PrintFileName, print::PtDiskFile, 0);
  else
    Printer = print::Printer::Create("", static_cast<uint8_t>(PrintTo), print::PoSuppress);
  if (Printer == nullptr) {
    Say(" Error! ", "Could not initialize printer.");
    return false;
  }
  return true;
}

bool PrintRecordsDialog::PrintOneRecord() {
  uint16_t code = 0;
  {
    // The form lives only in this block. The error code is copied out at its end, so the form is
    // already destroyed when a message box about the print opens.
    print::PrintForm form(1, Printer);
    FillRecordForm(form);
    // Its pages and fields come from the heap: a form not built whole is not printed.
    if (form.LastError != 0) {
      Say(" Error! ", "Could not initialize print form.");
      return false;
    }
    form.Print();
    // The form's own error comes first; the printer's is asked only when the form reports none.
    code = form.LastError != 0 ? form.LastError : Printer->Error;
  }
  if (code == 0) return true;
  // The printer keeps its error, so nothing after it would reach the paper. A run the
  // user gave up while the port waited ends as after Escape.
  if (!RunStopped) Say(" Error! ", PrintErrorText(code));
  return false;
}

void PrintRecordsDialog::PrintAllRecords() {
  DatabaseFile& db = *Owner;
  std::unique_ptr<ProgressWindow> progress = ProgressWindow::Create(" Printing Records ", "Vesmara", VersionText,
                                                                    "Printing record ", " of ", " total records.");
  if (progress != nullptr) {
    progress->SetLine("Database Name:", platform::PadLeft(platform::FileNameOf(CurrentDatabasePath), ProgressColumns),
                      2);
    progress->SetLine(
        "Database Size:", platform::PadLeft(FileSizeText(FileSizeOf(CurrentDatabasePath)), ProgressColumns), 4);
  }
  const int32_t total = DatabaseRecordCount(db);
  // The walk ends on the first of these: the last counted record, Escape in the progress window, a
  // failed print, a step that fails, or the first record coming round again. Without a progress
  // window it still prints, but then only the port hook can stop it.
  if (GoFirstRecord(db) && total > 0) {
    const int32_t first = db.CurrentRef;
    for (int32_t n = 1; n <= total; ++n) {
      if (progress != nullptr && !progress->Update(n, total)) break;
      if (!PrintOneRecord()) break;
      // Leaving before the step spares a wrap back to the first record once the last one is
      // printed.
      if (n == total) break;
      // Another station may have deleted records meanwhile: the walk ends
      // where it came round to the first one again.
      if (!StepNextWrap(db, 1, false) || db.CurrentRef == first) break;
    }
  }
  // However the walk ended, the database is left on its first record and not on the last one
  // printed.
  GoFirstRecord(db);
}

void PrintRecordsDialog::PrintRecords(bool all) {
  if (!OpenRecordPrinter()) return;
  // The flag is cleared before the hook goes in, or an Escape from an earlier run would stop this
  // one at its first wait. The hook comes out again before the printer is destroyed.
  RunStopped = false;
  print::SetPortWaitHook(StopWaitingPort);
  if (all) {
    PrintAllRecords();
  } else {
    PrintOneRecord();
    // The print values stood in the form's slots: the form shows the record again.
    RecordToForm(*Owner->Header, Owner->WorkRecord(), *Owner->FormValues);
  }
  print::SetPortWaitHook(nullptr);
  print::Printer::Destroy(Printer);
  Printer = nullptr;
}

std::unique_ptr<PrintRecordsDialog> PrintRecordsDialog::Create(DatabaseFile& owner, kit::DialogBox& formWindow) {
  auto self = std::make_unique<PrintRecordsDialog>();
  if (!InitDialog(*self, 13, 44, app::DialogColors, " Print Records ")) {
    Say(" Error! ", "Could not initialize dialog box!");
    return nullptr;
  }
  self->Owner = &owner;
  DecorateStandardDialog(*self);
  self->PutRadioGroup(
      "&Range...:", {.promptRow = 2, .promptCol = 3, .row = 2, .col = 13, .itemWidth = 16, .rows = 2, .spacing = 16},
      PrintHelp, self->range_);
  self->PutRadioChoice("C&urrent Record", PrintRange::CurrentRecord);
  self->PutRadioChoice("&All Records", PrintRange::AllRecords);
  const int printToControl = self->PutRadioGroup(
      "P&rint To:", {.promptRow = 5, .promptCol = 3, .row = 5, .col = 13, .itemWidth = 8, .rows = 4, .spacing = 8},
      PrintHelp, self->PrintTo);
  self->PutRadioChoice("LPT&1:", PrintDestination::Lpt1);
  self->PutRadioChoice("LPT&2:", PrintDestination::Lpt2);
  self->PutRadioChoice("LPT&3:", PrintDestination::Lpt3);
  self->PutRadioChoice("&File:", PrintDestination::File);
  const int nameControl =
      self->PutTextField("File&name:", 10, 3, 10, 13, '!', 31, MaxPrintFileName, PrintHelp, self->PrintFileName);
  // A control that could not be made has a negative number, which would not fit the unsigned
  // field. The 0 stored instead is not used, since CheckDialogCreated below then skips the dialog.
  self->FileNameControl = static_cast<uint8_t>(std::max(nameControl, 0));
  AddOkCancelButtons(*self, PrintHelp);

  // CheckDialogCreated answers true when the dialog has failed, hence the negation.
  if (!CheckDialogCreated(*self)) {
    self->FieldExitHook();
    // In this loop "continue" puts the dialog up again with the answers kept, and "break" leaves
    // it.
    for (;;) {
      if (RunDialog(*self) != kit::CmdAccept) break;
      if (self->PrintTo == PrintDestination::File) {
        if (platform::TrimBlanks(self->PrintFileName).empty()) {
          Say(" Error! ", "Filename field cannot be blank!");
          self->SetCurrentField(printToControl);
          continue;
        }
        // A relative name can grow past what a name may hold; it is never cut.
        const std::string full = kit::FullPath(self->PrintFileName);
        if (full.size() > MaxPathLength) {
          Say(" Error! ", "The name " + full + " is too long.");
          self->SetCurrentField(self->FileNameControl);
          continue;
        }
        self->PrintFileName = full;
        self->RedrawField(self->FileNameControl);
      }
      if (!self->PrintFileName.empty() && kit::FileExists(self->PrintFileName) &&
          Declined(" Warning! ", "The file " + self->PrintFileName + " already exists.  Overwrite?"))
        continue;
      // Both windows go before the run, which may open a progress window or message boxes; the
      // record form is shown again at the end on every path.
      if (self->IsShown()) self->Hide();
      if (formWindow.IsShown()) formWindow.Hide();
      self->PrintRecords(self->range_ == PrintRange::AllRecords);
      break;
    }
  }
  if (self->IsShown()) self->Hide();
  formWindow.Show();
  return self;
}

}  // namespace app
