// Faults found by using the program as a user would, each pinned by a test.
#include <gtest/gtest.h>

#include "form_support.h"
#include "kit/frame.h"

using namespace app;

using namespace form_test;

namespace {

class ExplorerTest : public FormTest {};

std::vector<Person> ExplorerOne() { return {{"Adams", 2, 10, "c memo"}}; }

}  // namespace

// The groove that marks off the button column runs the form's full height,
// also after the form is drawn afresh when a record is saved or cancelled.
TEST_F(ExplorerTest, TheFormsButtonGrooveSurvivesAFullRedraw) {
  MakeDatabase(ExplorerOne());
  ASSERT_TRUE(OpenWithForm([&](DatabaseFile&, RecordForm& form) {
    kit::DialogBox& d = *form.Dialog;
    d.Show();
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        BeginEdit(form);
        EndEdit(form);
        d.DrawDialog();
      }
      screen.Flush();
      const int outer = d.X1() + (d.FrameWidth() - 14) - 2;
      const int inner = d.X1() + (d.FrameWidth() - 12) - 2;
      for (int row = 1; row <= d.Height(); ++row) {
        EXPECT_EQ(screen->Char(outer, d.Y1() + row - 1), 0xB3) << "pass " << pass << " row " << row;
        EXPECT_EQ(screen->Char(inner, d.Y1() + row - 1), 0xB3) << "pass " << pass << " row " << row;
      }
    }
  }));
}
