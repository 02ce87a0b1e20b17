// The one message layer: with no hook installed, every part's message still
// reaches the user as the program's own box, the file utilities' as well as
// the database work's, the Edit Field dialog's and the converters'; a question
// is asked in the program's own box too.
#include "app/messages.h"
#include "app/program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/databasefile.h"
#include "app/editfield.h"
#include "app/headerfile.h"
#include "app/mainbody.h"
#include "app/paths.h"
#include "app/recordform.h"
#include "app/restructure.h"
#include "app/settings.h"
#include "app/templates.h"
#include "appfiles_testutil.h"
#include "dbfile_support.h"
#include "engine/status.h"
#include "frame_session.h"
#include "kit/keys.h"
#include "kit/widgetkeys.h"
#include "platform/dos/dos.h"

using namespace app;

using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;
using frame_test::FrameSession;

namespace {

// One row of the table: run provokes a message inside a live session, and shown is looked for once
// it returns. As run returns nothing, a failed ASSERT_ in it leaves just that lambda, so the loop
// still makes its own check and the restoring at the end is still reached.
struct Case {
  const char* name;
  std::function<void(FrameSession&, const TempDir&)> run;
  const char* shown;  // a part of the box's text
};

// The restructure needs a concrete converter; this one never gets to its mapping.
class AnyConverter : public FieldConverter {
 public:
  explicit AnyConverter(const DatabaseWiring& wiring) : FieldConverter(wiring) {}

 protected:
  bool MapFields() override { return false; }
};

}  // namespace

TEST(MessagesWithoutAHook, EveryPartsMessageIsShownInTheProgramsBox) {
  dbfile_test::EnsureEngine();
  const Case cases[] = {
      {"erasing a file in use",
       [](FrameSession&, const TempDir& dir) {
         namespace dos = platform::dos;
         WriteFileBytes(dir / "OPEN.DAT", "x");
         // This handle stays open across EraseFile, since the open file is what makes the erase
         // fail; closing it earlier would let the erase succeed and no box would appear.
         const dos::Result open = dos::Open(dir / "OPEN.DAT", dos::ReadWrite | dos::DenyNone);
         ASSERT_TRUE(open.Ok());
         EXPECT_EQ(EraseFile(dir / "OPEN.DAT"), EraseResult::Failed);
         dos::Close(open.handle);
       },
       "Could not erase the file"},
      {"a header file that cannot be created",
       [](FrameSession&, const TempDir& dir) {
         HeaderFile h;
         // The directory "missing" is never made in the fresh temporary directory, so the create
         // has to fail.
         EXPECT_FALSE(CreateHeaderFile(h, dir / "missing/X.DBH").Ok());
       },
       "created!"},
      {"a missing settings file",
       [](FrameSession&, const TempDir& dir) {
         SettingsRecord s;
         uint16_t explode = 0;
         // A missing settings file is reported yet still counts as success, so both the Ok result
         // and the box are expected.
         EXPECT_TRUE(ReadSettings(dir / "VESMARA.INI", s, explode, "2.18").Ok());
       },
       "could not be found!"},
      {"a record another station deleted",
       [](FrameSession&, const TempDir&) {
         DatabaseFile db(TheProgram.ForDatabase());
         // The status is planted by hand, as ReportDbError words its box from it; no database file
         // has to be opened.
         engine::SetEngineError(engine::ErrRecordDeleted);
         db.ReportDbError();
       },
       "Record has been deleted by another user!"},
      {"a failed engine call",
       [](FrameSession&, const TempDir&) {
         DatabaseFile db(TheProgram.ForDatabase());
         engine::SetEngineError(engine::ErrFileWrite);
         db.ReportDbError();
       },
       " Error=10075 "},
      {"the lock question once the wait is used up",
       [](FrameSession& s, const TempDir&) {
         DatabaseFile db(TheProgram.ForDatabase());
         engine::SetEngineError(engine::ErrLockFailed);
         // Starting with the wait already at its limit brings the question at once, without real
         // waiting.
         db.LockWaitMs = LockWaitLimit;
         // Keys are queued before the call because RetryLock reads them while it runs: "n"
         // declines the question, then Enter closes the box that follows.
         s->PushText("n");
         s->PushKey(kit::key::Enter);  // the box of the failure
         EXPECT_FALSE(db.RetryLock());
         // Declining replaces the planted ErrLockFailed with this code.
         EXPECT_EQ(engine::EngineErrorCode, engine::ErrTooManyRetries);
       },
       "A lock prevents the operation.  Try operation again?"},
      {"a refused length in the Edit Field dialog",
       [](FrameSession& s, const TempDir&) {
         AddClusterArrowKeys(kit::DialogReader());
         FieldLayoutList list;
         s->PushKey(kit::AltKey('L'));
         s->PushKey(0x0019);  // Ctrl-Y empties the field
         // One above the upper limit of 254, so the dialog refuses it.
         s->PushText("255");
         s->PushKey(kit::AltKey('K'));
         s->PushKey(kit::key::Enter);  // the box
         // The refusal leaves the dialog open, so it needs its own Esc, and that makes the call
         // return false.
         s->PushKey(kit::key::Esc);    // the dialog
         EXPECT_FALSE(EditFieldDialog(EditFieldNew, TheProgram.FormMode, list, 0, 1));
       },
       "The length of a character field must be between 1 and 254."},
      {"a restructure without a header",
       [](FrameSession&, const TempDir& dir) {
         // Neither path names an existing file, so Run stops at the header, before MapFields.
         HeaderFilePath = dir / "NONE.DBH";
         CurrentDatabasePath = dir / "NONE.DAT";
         AnyConverter c(TheProgram.ForDatabase());
         EXPECT_FALSE(c.Run());
       },
       "Could not open header file!"},
      {"a template that does not exist",
       [](FrameSession&, const TempDir& dir) {
         CurrentDatabasePath = dir / "T.DAT";
         TemplateConverter c(TheProgram.ForDatabase(), 99);
         EXPECT_FALSE(c.Run());
       },
       "converted."},
  };
  // The hooks and both paths are globals that the cases overwrite; they are saved for the tests
  // that run afterwards.
  const DatabaseMessages saved = DbMessages;
  const std::string savedHeader = HeaderFilePath, savedDatabase = CurrentDatabasePath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Default hooks are the condition under test, set again for each case.
    DbMessages = DatabaseMessages{};
    TempDir dir;
    {
      FrameSession s;
      c.run(s, dir);
      // Exactly one: a lost message gives 0, and one reported twice gives 2.
      EXPECT_EQ(s->AskedWith(c.shown), 1);
    }
    // Several cases leave an engine error behind, which would otherwise carry over into the next
    // case.
    engine::ClearEngineStatus();
  }
  HeaderFilePath = savedHeader;
  CurrentDatabasePath = savedDatabase;
  DbMessages = saved;
}
