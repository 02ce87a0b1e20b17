// Every way of leaving or changing a dialog's control runs its exit hook at
// once: a hot key, a cluster's arrows and Space, a mouse choice. Shown on
// the Print Records dialog (choosing "File" opens the name line) and on
// the Edit Field dialog (choosing Number opens the decimals).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/dialogs/framework.h"
#include "app/editfield.h"
#include "app/printdialog.h"
#include "app/program.h"
#include "app/programparts.h"
#include "form_support.h"
#include "kit/keys.h"
#include "kit/widgetkeys.h"

using namespace app;

using namespace form_test;

namespace {

// Where a text stands on the last screen the user saw (column, row; 1-based).
std::pair<int, int> Place(const frame_test::LoggingBackend& b, const std::string& text) {
  const auto& waits = b.WaitRows();
  if (waits.empty()) return {0, 0};
  const auto& rows = waits.back();
  for (size_t r = 0; r < rows.size(); ++r) {
    const size_t c = rows[r].find(text);
    if (c != std::string::npos) return {static_cast<int>(c) + 1, static_cast<int>(r) + 1};
  }
  return {0, 0};
}

class ExitHook : public FormTest {};

}  // namespace

TEST_F(ExitHook, ChoosingFileOpensThePrintDialogsNameLineAtOnce) {
  MakeDatabase({{"Adams", 1, 10, ""}});
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile& db, RecordForm& form) {
    auto& in = screen.Backend();
    // Where the dialog's texts stand.
    in.PushKey(kit::key::Esc);
    PrintRecordsDialog::Create(db, *form.Dialog);
    const auto file = Place(in, "( ) File:");
    const auto name = Place(in, "Filename:");
    ASSERT_GT(file.first, 0);
    ASSERT_GT(name.first, 0);
    struct Way {
      const char* name;
      std::function<void()> choose;
    };
    const Way ways[] = {
        {"hot key", [&] { in.PushKey(kit::AltKey('F')); }},
        {"arrow",
         [&] {
           in.PushKey(kit::AltKey('1'));
           in.PushKeys({kit::key::Left});  // from LPT1: round to the last, File
         }},
        {"click", [&] { in.PushClick(file.first + 1, file.second); }},
    };
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      w.choose();
      in.PushKey(kit::AltKey('N'));  // the name line, open now
      in.PushText("out.txt");
      in.PushKey(kit::key::Esc);
      std::unique_ptr<PrintRecordsDialog> d = PrintRecordsDialog::Create(db, *form.Dialog);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->PrintTo, PrintDestination::File);
      EXPECT_EQ(d->PrintFileName, "OUT.TXT");
      EXPECT_EQ(in.Pending(), 0u);
      d.reset();
    }
    // A click on the name line once File is chosen puts the cursor there.
    in.PushClick(file.first + 1, file.second);
    in.PushClick(name.first + 12, name.second);
    in.PushText("b");
    in.PushKey(kit::key::Esc);
    std::unique_ptr<PrintRecordsDialog> d = PrintRecordsDialog::Create(db, *form.Dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PrintFileName, "B");
    d.reset();
    // A click inside the line being typed in moves the cursor and keeps the text.
    in.PushKey(kit::AltKey('F'));
    in.PushKey(kit::AltKey('N'));
    in.PushText("abc");
    in.PushClick(name.first + 10, name.second);
    in.PushText("x");
    in.PushKey(kit::key::Esc);
    d = PrintRecordsDialog::Create(db, *form.Dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PrintFileName, "XABC");
    d.reset();
  }));
}

TEST_F(ExitHook, ChoosingNumberOpensTheEditFieldDecimalsAtOnce) {
  TheProgram.FormMode = RecordFormMode::Creating;
  AddClusterArrowKeys(kit::DialogReader());
  auto& in = screen.Backend();
  FieldLayoutList list;
  in.PushKey(kit::key::Esc);
  EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 17);
  const auto number = Place(in, "( ) Number");
  ASSERT_GT(number.first, 0);
  struct Way {
    const char* name;
    std::function<void()> choose;
  };
  const Way ways[] = {
      {"arrow",
       [&] {
         in.PushKey(kit::AltKey('T'));
         in.PushKey(kit::key::Right);
       }},
      {"click", [&] { in.PushClick(number.first + 1, number.second); }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    list.Clear();
    in.PushKey(kit::AltKey('N'));
    in.PushText("Price");
    w.choose();
    in.PushKey(kit::AltKey('E'));  // the decimals, open now
    in.PushText("3");
    in.PushKey(kit::AltKey('K'));
    ASSERT_TRUE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 17)) << messages.All();
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.At(0)->FType, NumberKind);
    EXPECT_EQ(list.At(0)->DecimalPlaces, 3);
    EXPECT_EQ(in.Pending(), 0u);
  }
  TheProgram.FormMode = RecordFormMode::Viewing;
}
