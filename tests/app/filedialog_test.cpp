// The file name dialog, run through FileOpenDialog on the headless screen
// over a temporary directory.
#include "app/filedialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/dialogs/framework.h"
#include "appfiles_testutil.h"
#include "frame_session.h"
#include "kit/errors.h"
#include "kit/fileutil.h"
#include "kit/keys.h"
#include "platform/core/path.h"

using namespace app;

using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;
using frame_test::FrameSession;
namespace key = kit::key;

namespace {

struct Fixture {
  TempDir dir;
  Fixture() {
    for (const char* f : {"CUST.DAT", "orders.dat", "notes.txt"}) WriteFileBytes(dir / f, "x");
    ::mkdir((dir / "SUB").c_str(), 0755);
    WriteFileBytes(dir / "SUB/inner.dat", "x");
  }
  std::string Open() { return FileOpenDialog(" File Open ", dir.Path() + "*.DAT", PopupColors, MakeFileNameDialog); }
};

// Types into the name line, over what it held.
void Type(FrameSession& s, const std::string& text) {
  s->PushKey(kit::CtrlKey('Y'));
  s->PushText(text);
}

// The bound is checked first, so an index of size() - 1 on an empty list, which wraps round to the
// largest size_t, gives false and reads nothing.
bool ScreenHas(FrameSession& s, const std::string& text, size_t wait) {
  return wait < s->Waits().size() && s->Waits()[wait].find(text) != std::string::npos;
}

}  // namespace

TEST(FilesFileDialog, ListsTheDataFilesAndSubdirectoriesAndOpensTheChosenOne) {
  FrameSession s;
  Fixture f;
  s->PushKey(kit::AltKey('F'));
  s->PushKey(key::Down);                             // orders.dat
  s->PushKey(key::Enter);                            // chosen in the list
  EXPECT_EQ(f.Open(), f.dir.Path() + "ORDERS.DAT");  // the name part upper-cased
  ASSERT_FALSE(s->Waits().empty());
  const std::string& first = s->Waits()[0];
  EXPECT_NE(first.find("CUST.DAT"), std::string::npos);
  EXPECT_NE(first.find("orders.dat"), std::string::npos);
  EXPECT_EQ(first.find("notes.txt"), std::string::npos);
  EXPECT_NE(first.find("SUB"), std::string::npos);
  EXPECT_NE(first.find(".."), std::string::npos);
  EXPECT_NE(first.find(" File Open "), std::string::npos);
}

TEST(FilesFileDialog, TypedNamesAreCompletedAndOnlyExistingFilesAccepted) {
  FrameSession s;
  Fixture f;
  // CUSTOMER-style: the mask's extension is added.
  Type(s, "cust\r");
  EXPECT_EQ(f.Open(), f.dir.Path() + "CUST.DAT");
  // A name that does not exist keeps the dialog open; Escape then gives nothing.
  Type(s, "nothere\r");
  s->PushKey(key::Esc);
  EXPECT_EQ(f.Open(), "");
  EXPECT_GE(s->AskedWith("File Open"), 2);
  // An absolute name is kept; a relative path is taken from the directory.
  Type(s, f.dir.Path() + "SUB/inner.dat\r");
  EXPECT_EQ(f.Open(), f.dir.Path() + "SUB/INNER.DAT");
  Type(s, "SUB/../orders\r");
  EXPECT_EQ(f.Open(), f.dir.Path() + "ORDERS.DAT");
  // A mask typed with Enter stays a mask: nothing is accepted.
  Type(s, "*.DAT\r");
  s->PushKey(key::Esc);
  EXPECT_EQ(f.Open(), "");
}

TEST(FilesFileDialog, AMaskOrADirectoryTypedReReadsTheLists) {
  FrameSession s;
  Fixture f;
  Type(s, "*.TXT\r");
  s->PushWait();
  s->PushKey(key::Esc);
  EXPECT_EQ(f.Open(), "");
  ASSERT_GE(s->Waits().size(), 2u);
  // The last screen is the one Escape was read from, after the lists had been filled again for the
  // new mask.
  const std::string& afterMask = s->Waits().back();
  EXPECT_NE(afterMask.find("notes.txt"), std::string::npos);
  EXPECT_EQ(afterMask.find("orders.dat"), std::string::npos);
  EXPECT_NE(afterMask.find("*.TXT"), std::string::npos);

  // The earlier screens are dropped so that those examined below belong to the second dialog only.
  s->ForgetWaits();
  Type(s, "SUB\r");
  s->PushKey(key::Esc);
  EXPECT_EQ(f.Open(), "");
  const std::string& inSub = s->Waits().back();
  EXPECT_NE(inSub.find("inner.dat"), std::string::npos);
  EXPECT_EQ(inSub.find("orders.dat"), std::string::npos);
  // Going into a directory keeps the mask. It is *.DAT because this is a new dialog; the *.TXT
  // typed before does not carry over.
  EXPECT_NE(inSub.find("*.DAT"), std::string::npos);
  EXPECT_NE(inSub.find("SUB"), std::string::npos);
}

TEST(FilesFileDialog, TheListShowsLowerCaseAndTheAnswerIsTheFilePicked) {
  FrameSession s;
  Fixture f;
  WriteFileBytes(f.dir / "Mixed.dat", "x");
  // Moving in the list fills the name line in lower case; O&k takes it.
  s->PushKey(kit::AltKey('F'));
  s->PushKey(key::Home);
  s->PushKey(key::Down);  // CUST.DAT, Mixed.dat, orders.dat
  s->PushKey(kit::AltKey('K'));
  EXPECT_EQ(f.Open(), f.dir.Path() + "MIXED.DAT");
  EXPECT_TRUE(kit::FileExists(f.dir.Path() + "MIXED.DAT"));
  bool shownLower = false;
  for (const std::string& w : s->Waits())
    if (w.find("mixed.dat") != std::string::npos) shownLower = true;
  EXPECT_TRUE(shownLower);

  // Names that differ only in case are two files: the one picked is opened.
  WriteFileBytes(f.dir / "Cust.dat", "y");
  s->PushKey(kit::AltKey('F'));
  s->PushKey(key::Home);
  s->PushKey(kit::AltKey('K'));
  const std::string first = f.Open();
  s->PushKey(kit::AltKey('F'));
  s->PushKey(key::Home);
  s->PushKey(key::Down);
  s->PushKey(kit::AltKey('K'));
  const std::string second = f.Open();
  EXPECT_NE(appfiles_test::ReadFileBytes(first), appfiles_test::ReadFileBytes(second)) << first << " " << second;
}

TEST(FilesFileDialog, EnterOnAnEmptyListAndTheDirectoriesListKeepTheDialogOpen) {
  FrameSession s;
  TempDir empty;
  s->PushKey(kit::AltKey('F'));
  s->PushKey(key::Enter);
  s->PushKey(kit::AltKey('D'));
  s->PushKey(key::Down);  // moving shows the entry and the mask in the line
  s->PushWait();
  s->PushKey(key::Esc);
  EXPECT_EQ(FileOpenDialog(" File Open ", empty.Path() + "*.DAT", PopupColors, MakeFileNameDialog), "");
  EXPECT_TRUE(ScreenHas(s, "/*.DAT", s->Waits().size() - 1));
}

TEST(FilesFileDialog, QualifyNameAndHasWildcards) {
  FrameSession s;
  TempDir dir;
  std::unique_ptr<FileNameDialog> d(
      FileNameDialog::Create(10, 3, PopupColors, 0x0B, PopupColors.dialog, 0, dir.Path() + "*.DAT"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->CurrentDir + "/", dir.Path());
  EXPECT_EQ(d->FileName, "*.DAT");
  struct Case {
    const char* typed;
    std::string expected;
  };
  const Case cases[] = {
      {"NAME", dir.Path() + "NAME"},
      {"SUB/X", dir.Path() + "SUB/X"},
      {"/abs/X", "/abs/X"},
      {"../X", platform::DirectoryWithSlashOf(dir.Path().substr(0, dir.Path().size() - 1)) + "X"},
  };
  for (const Case& c : cases) {
    d->FileName = c.typed;
    EXPECT_TRUE(d->QualifyName());
    EXPECT_EQ(d->FileName, c.expected) << c.typed;
  }
  d->FileName = std::string(300, 'a');
  s->PushKey(key::Enter);  // the box about the length
  EXPECT_FALSE(d->QualifyName());
  EXPECT_EQ(d->FileName.size(), 300u);

  EXPECT_TRUE(HasWildcards("*.DAT"));
  EXPECT_TRUE(HasWildcards("A?.DAT"));
  EXPECT_FALSE(HasWildcards("A.DAT"));

  // An empty mask lists everything; the Help button of mode 0 is blanked.
  std::unique_ptr<FileNameDialog> all(FileNameDialog::Create(10, 3, PopupColors, 0x0B, PopupColors.dialog, 0, ""));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->FileName, "*.*");
  EXPECT_TRUE(all->ControlAt(FileNameDialog::HelpButton).HasFlag(kit::cfBlanked));
  std::unique_ptr<FileNameDialog> help(FileNameDialog::Create(10, 3, PopupColors, 0x0B, PopupColors.dialog, 1, ""));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->ControlAt(FileNameDialog::HelpButton).HasFlag(kit::cfProtected));
}

TEST(FilesFileDialog, ADirectoryThatCannotBeReadIsReportedByFileOpenDialog) {
  FrameSession s;
  kit::SetLastCreateError(0);
  EXPECT_EQ(FileNameDialog::Create(10, 3, PopupColors, 0x0B, PopupColors.dialog, 0, "/no/such/place/*.DAT"), nullptr);
  EXPECT_GE(kit::LastCreateError(), kit::err::DirectoryRead);
  s->PushKey(key::Enter);  // the box
  EXPECT_EQ(FileOpenDialog(" File Open ", "/no/such/place/*.DAT", PopupColors, MakeFileNameDialog), "");
  EXPECT_EQ(s->AskedWith("Error initializing dialog box: 2000"), 1);
}

TEST(FilesFileDialog, TooManyFilesForTheListIsReported) {
  FrameSession s;
  TempDir dir;
  for (int i = 0; i < 120; ++i) WriteFileBytes(dir / (std::string(190, 'a') + std::to_string(1000 + i) + ".DAT"), "");
  kit::SetLastCreateError(0);
  EXPECT_EQ(FileNameDialog::Create(10, 3, PopupColors, 0x0B, PopupColors.dialog, 0, dir.Path() + "*.DAT"), nullptr);
  EXPECT_EQ(kit::LastCreateError(), kit::err::TooManyFiles);
  s->PushKey(key::Enter);
  EXPECT_EQ(FileOpenDialog(" File Open ", dir.Path() + "*.DAT", PopupColors, MakeFileNameDialog), "");
  EXPECT_EQ(s->AskedWith("Error initializing dialog box: 22200"), 1);
}

// The name line opens with the mask selected: a name typed straight away
// takes its place.
TEST(FilesFileDialog, ANameTypedAtOnceReplacesTheMask) {
  FrameSession s;
  Fixture f;
  s->PushText(f.dir.Path() + "SUB/inner.dat\r");
  EXPECT_EQ(f.Open(), f.dir.Path() + "SUB/INNER.DAT");
  s->PushText("cust\r");
  EXPECT_EQ(f.Open(), f.dir.Path() + "CUST.DAT");
}
