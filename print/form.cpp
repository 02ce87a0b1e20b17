#include "print/form.h"

#include "platform/core/heap.h"

namespace print {

namespace heap = platform::heap;

// --- PrintGroup ------------------------------------------------------------------------

PrintGroup::~PrintGroup() {
  // Next is read before Destroy because the field that holds it is gone afterwards.
  for (PrintField* f = FirstField; f;) {
    PrintField* next = f->Next;
    PrintField::Destroy(f);
    f = next;
  }
}

bool PrintGroup::ShouldPrint() { return ShouldPrintProc ? ShouldPrintProc(*this) : true; }

void PrintGroup::Append(PrintField* field) {
  field->Prev = LastField;
  field->Next = nullptr;
  if (LastField) {
    LastField->Next = field;
  } else {
    FirstField = field;
  }
  LastField = field;
}

// --- PrintPage -------------------------------------------------------------------------

PrintPage::~PrintPage() {
  // The refs only point at fields, so they go before the groups that own those fields.
  DisposeRefs();
  for (PrintGroup* g = FirstGroup; g;) {
    PrintGroup* next = g->Next;
    heap::Delete(g);
    g = next;
  }
  PrintField::Destroy(HeaderField);
  PrintField::Destroy(FooterField);
}

void PrintPage::AppendGroup(PrintGroup* group) {
  group->Next = nullptr;
  if (LastGroup) {
    LastGroup->Next = group;
  } else {
    FirstGroup = group;
  }
  LastGroup = group;
}

void PrintPage::DisposeRefs() {
  while (Refs) {
    PrintFieldRef* next = Refs->Next;
    heap::Delete(Refs);
    Refs = next;
  }
}

bool PrintsBefore(const PrintField& a, const PrintField& b) {
  if (a.Row != b.Row) return a.Row < b.Row;
  if (a.Col != b.Col) return a.Col < b.Col;
  return (a.Options & FoWinsTie) != 0;
}

PrintField* PrintPage::NextField() {
  if (!Refs) return nullptr;
  PrintFieldRef* bestPrev = nullptr;
  PrintFieldRef* best = Refs;
  if (!(PageOptions & PgInAddedOrder)) {
    for (PrintFieldRef *prev = Refs, *r = Refs->Next; r; prev = r, r = r->Next) {
      if (PrintsBefore(*r->Field, *best->Field)) {
        best = r;
        bestPrev = prev;
      }
    }
  }
  if (bestPrev) {
    bestPrev->Next = best->Next;
  } else {
    Refs = best->Next;
  }
  PrintField* field = best->Field;
  heap::Delete(best);
  return field;
}

void PrintPage::Print(print::Printer& printer) {
  if ((printer.Options & PoInAddedOrder) == PoInAddedOrder) {
    PageOptions |= PgInAddedOrder;
  } else {
    PageOptions &= static_cast<uint16_t>(~PgInAddedOrder);
  }
  if (PageProc && !PageProc(*this)) return;
  if (printer.Error) {
    PageError = printer.Error;
    return;
  }

  uint16_t result = 0;
  DisposeRefs();
  PrintFieldRef* tail = nullptr;
  for (PrintGroup* g = FirstGroup; g && result == 0; g = g->Next) {
    if (printer.Error) {
      result = printer.Error;
      break;
    }
    if (!g->ShouldPrint()) continue;
    for (PrintField* f = g->FirstField; f; f = f->Next) {
      if (!f->FormatValue() || (f->Options & FoNotPrinted)) continue;
      auto* ref = heap::New<PrintFieldRef>();
      if (!ref) {
        result = err::NoMemory;
        printer.ErrorHook(err::NoMemory, false);
        break;
      }
      ref->Field = f;
      if (tail) {
        tail->Next = ref;
      } else {
        Refs = ref;
      }
      tail = ref;
    }
  }

  if (result == 0 && HeaderField && HeaderField->FormatValue() && !(HeaderField->Options & FoNotPrinted)) {
    HeaderField->PrintOn(printer);
    result = printer.Error;
  }

  if (result == 0) {
    PrintField* f = NextField();
    if (!f && !printer.ErrorHook(err::NoPrintableField, true)) {
      // Nothing went wrong with the printer: it stays ready for the next form.
      result = err::NoPrintableField;
      printer.Error = 0;
    }
    while (f && result == 0) {
      f->PrintOn(printer);
      result = f->FieldError;
      f->FieldError = 0;
      if (result == 0) result = printer.Error;
      if (result == 0) f = NextField();
    }
    if (result == 0) {
      if (FooterField && FooterField->FormatValue() && !(FooterField->Options & FoNotPrinted)) {
        FooterField->PrintOn(printer);
        result = printer.Error;
      }
      if (result == 0) {
        printer.EndPage();
        result = printer.Error;  // a form feed that did not go out fails the page too
      }
    }
  }

  PageError = result;
  DisposeRefs();
}

// --- PrintForm -------------------------------------------------------------------------

PrintForm::PrintForm(uint8_t flags, print::Printer* printer) noexcept : CreateFlags(flags), Printer(printer) {}

PrintForm* PrintForm::Create(uint8_t flags, print::Printer* printer) { return heap::New<PrintForm>(flags, printer); }

void PrintForm::Destroy(PrintForm* form) { heap::Delete(form); }

PrintForm::~PrintForm() {
  for (PrintPage* p = FirstPage; p;) {
    PrintPage* next = p->Next;
    heap::Delete(p);
    p = next;
  }
  FirstPage = LastPage = CurrentPage = nullptr;
  if (FormFlags & FfOwnsPrinter) print::Printer::Destroy(Printer);
}

void PrintForm::Print() {
  if (StartStopProc && !StartStopProc(true, *this)) return;
  if (LastError) return;
  if (!Printer) {
    LastError = err::NoMemory;
    return;
  }
  if (Printer->OptionSet(PoSuppress)) SuppressFields();
  for (PrintPage* p = FirstPage; p; p = p->Next) {
    Printer->ResetPosition();
    LastError = Printer->Error;
    if (LastError) break;
    p->Print(*Printer);
    LastError = p->PageError;
    if (LastError) break;
  }
  if (StartStopProc) StartStopProc(false, *this);
}

void PrintForm::SuppressFields() {
  for (PrintPage* p = FirstPage; p; p = p->Next) {
    for (PrintGroup* g = p->FirstGroup; g; g = g->Next) {
      for (PrintField* f = g->FirstField; f; f = f->Next) {
        if ((f->Options & FoMaySuppress) && f->Suppressed()) f->Options |= FoNotPrinted;
      }
    }
  }
}

bool PrintForm::ErrorHook(bool fatal) {
  if (!ErrorProc || !Printer) return false;
  if (ErrorProc(*Printer, LastError, fatal)) {
    LastError = 0;
    return true;
  }
  return false;
}

// With a row margin of 2 and a group added at row 3, RowOffset is 5, so a field at row 1 lands on
// row 6. Without a current group the place is left as it is.
void PrintForm::ToPagePosition(double& row, double& col) {
  if (!CurrentPage || !CurrentPage->CurrentGroup) return;
  row += CurrentPage->CurrentGroup->RowOffset;
  col += CurrentPage->CurrentGroup->ColOffset;
}

void PrintForm::ToPageDecipoints(double& row, double& col) {
  if (!CurrentPage || !CurrentPage->CurrentGroup || !Printer) return;
  row += ToDecipoints(CurrentPage->CurrentGroup->RowOffset, *Printer);
  col += ColumnsToDecipoints(CurrentPage->CurrentGroup->ColOffset, *Printer);
}

void PrintForm::OffsetFromGroup(double row, double col, double& relRow, double& relCol) {
  // The margins are in the group's offsets already.
  relRow = row;
  relCol = col;
  if (!CurrentPage || !CurrentPage->CurrentGroup) return;
  relRow -= CurrentPage->CurrentGroup->RowOffset;
  relCol -= CurrentPage->CurrentGroup->ColOffset;
}

namespace {
// The first failure of a build stays.
void Fail(uint16_t& lastError, uint16_t code) {
  if (lastError == 0) lastError = code;
}
}  // namespace

void PrintForm::AddPage() {
  auto* page = heap::New<PrintPage>();
  if (!page) {
    Fail(LastError, err::NoMemory);
    return;
  }
  page->Next = nullptr;
  if (LastPage) {
    LastPage->Next = page;
  } else {
    FirstPage = page;
  }
  LastPage = page;
  CurrentPage = page;
}

void PrintForm::AddGroup(double row, double col, PrintGroup::ShouldPrintProcType proc) {
  if (!CurrentPage) return;
  // The margins are added in now, so changing them later moves only groups added afterwards.
  auto* group = heap::New<PrintGroup>(row + Margins[0], col + Margins[2], proc);
  if (!group) {
    CurrentPage->PageError = err::NoMemory;
  } else {
    CurrentPage->AppendGroup(group);
    CurrentPage->CurrentGroup = group;
  }
  Fail(LastError, CurrentPage->PageError);
  CurrentPage->PageError = 0;
}

void PrintForm::AddField(PrintField* field) {
  if (!field) {
    Fail(LastError, err::NoMemory);
    return;
  }
  if (!CurrentPage) {
    PrintField::Destroy(field);
    Fail(LastError, err::NoGroup);
    return;
  }
  if (!CurrentPage->CurrentGroup) {
    PrintField::Destroy(field);
    CurrentPage->PageError = err::NoGroup;
    return;
  }
  CurrentPage->CurrentGroup->Append(field);
}

void PrintForm::AddLabel(uint16_t id, std::string_view text, double row, double col, uint8_t attr, uint8_t width) {
  AddLabelChecked(id, text, row, col, attr, width);
}

bool PrintForm::AddLabelChecked(uint16_t id, std::string_view text, double row, double col, uint8_t attr,
                                uint8_t width) {
  auto* copy = heap::New<PrintText>();
  if (!copy) {
    Fail(LastError, err::NoMemory);
    return false;
  }
  copy->Assign(text.substr(0, width));
  ToPagePosition(row, col);
  TextPrintField* f = TextPrintField::Create(id, "", row, col, attr, width, copy, LabelPad,
                                             LabelOptions | FoOwnsValue | FoNotValueClone);
  if (!f) {
    heap::Delete(copy);
    Fail(LastError, err::NoMemory);
    return false;
  }
  uint16_t before = CurrentPage ? CurrentPage->PageError : 0;
  AddField(f);
  return CurrentPage && CurrentPage->PageError == before;
}

void PrintForm::AddTextField(uint16_t promptId, std::string_view prompt, double promptRow, double promptCol,
                             uint8_t promptAttr, uint8_t promptWidth, uint16_t fieldId, std::string_view picture,
                             double row, double col, uint8_t attr, uint8_t width, const PrintText& value) {
  if (!prompt.empty() && !AddLabelChecked(promptId, prompt, promptRow, promptCol, promptAttr, promptWidth)) {
    return;
  }
  ToPagePosition(row, col);
  AddField(TextPrintField::Create(fieldId, picture, row, col, attr, width, &value, FieldPad, FieldOptions));
}

void PrintForm::AddNumberField(uint16_t promptId, std::string_view prompt, double promptRow, double promptCol,
                               uint8_t promptAttr, uint8_t promptWidth, uint16_t fieldId, std::string_view picture,
                               double row, double col, uint8_t attr, uint8_t decimals, uint8_t width,
                               const RealBytes& value) {
  if (!prompt.empty() && !AddLabelChecked(promptId, prompt, promptRow, promptCol, promptAttr, promptWidth)) {
    return;
  }
  ToPagePosition(row, col);
  AddField(NumberPrintField::Create(fieldId, picture, row, col, attr, width, decimals, &value, FieldPad, FieldOptions));
}

}  // namespace print
