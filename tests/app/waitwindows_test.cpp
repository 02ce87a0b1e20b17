// The windows that stand over long work are seen while the work runs, not
// at the next key: the import's two wait texts, the export's window and its
// counter, the file dialog's "Reading directory...". The clock moves on a
// millisecond whenever it is read, so the work takes time as it would for a
// large file. (The import's counter keeps its own rate by the wall clock;
// the end-to-end import check sees it move.)
#include <gtest/gtest.h>

#include <string>

#include "app/delimited.h"
#include "app/dialogs/framework.h"
#include "app/filedialog.h"
#include "app/program.h"
#include "app/session.h"
#include "dbfile_support.h"
#include "kit/headless.h"
#include "kit/keys.h"
#include "platform/core/clock.h"

using namespace app;

using namespace dbfile_test;
using frame_test::FrameSession;

namespace {

class TickingClock : public platform::FakeClock {
 public:
  std::uint64_t MonotonicMs() override {
    Advance(1);
    return FakeClock::MonotonicMs();
  }
};

struct Fixture {
  TickingClock clock;
  platform::ClockScope clockScope{clock};
  FrameSession screen;
  FakeMessages messages;
  SessionScope scope;
  TempDir dir;
  Fixture() {
    EnsureEngine();
    Settings.NetworkType = 0;
    DatabaseDescription.clear();
  }
  // A shown row holding both texts, the second as a number below limit.
  bool CounterSeenBelow(const std::string& label, int limit) const {
    const kit::HeadlessBackend& b = const_cast<FrameSession&>(screen).Backend();
    for (int n = 1; n < limit; ++n)
      if (b.EverShown(label + std::to_string(n) + " ")) return true;
    return false;
  }
};

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "\"Name " + std::to_string(i) + "\",\"Town\"," + std::to_string(i) + "\r\n";
  return s;
}

}  // namespace

TEST(WaitWindows, AnImportShowsItsWaitTextsAndItsCounterWhileItRuns) {
  Fixture f;
  const int n = 300;
  WriteFileBytes(f.dir / "big.txt", Lines(n));
  CurrentDatabasePath = f.dir / "BIG.DAT";
  {
    DatabaseFile db(TheProgram.ForDatabase());
    ASSERT_TRUE(ImportDelimited(db, f.dir / "big.txt", '"', ',')) << f.messages.All();
  }
  kit::HeadlessBackend& b = f.screen.Backend();
  EXPECT_TRUE(b.EverShown("Scanning file for field lengths...  Please wait."));
  EXPECT_TRUE(b.EverShown("Adding records to database...  Please wait."));
  EXPECT_EQ(f.screen.Backend().AskedWith("Please wait"), 0) << "no key was waited for meanwhile";

  // The export of the same records shows its window and its count too.
  b.ForgetShown();
  CurrentDatabasePath = f.dir / "BIG.DAT";
  TheProgram.SessionParts.RunRecordForm = [&](DatabaseFile& db) {
    EXPECT_TRUE(ExportRecords(db, f.dir / "out.txt", '"', ',', false));
  };
  DatabaseFile db(TheProgram.ForDatabase());
  EXPECT_TRUE(RunDatabaseSession(db, OpenSession)) << f.messages.All();
  EXPECT_TRUE(b.EverShown("Opening database...  Please wait."));
  EXPECT_TRUE(b.EverShown("Exporting Records...  Please wait."));
  EXPECT_TRUE(f.CounterSeenBelow("Exporting Record #: ", n));
}

TEST(WaitWindows, TheFileDialogShowsThatItReadsTheDirectory) {
  Fixture f;
  WriteFileBytes(f.dir / "ONE.DAT", "x");
  f.screen->PushKey(kit::key::Esc);
  EXPECT_EQ(FileOpenDialog(" File Open ", f.dir.Path() + "*.DAT", PopupColors, MakeFileNameDialog), "");
  EXPECT_TRUE(f.screen.Backend().EverShown("Reading directory...  Please wait."));
}
