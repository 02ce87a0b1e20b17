// Directory lists over a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/dialog.h"
#include "kit/dirlist.h"
#include "kit/errors.h"
#include "kit/fileutil.h"
#include "kit/keys.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"
#include "platform/dos/dos.h"
#include "widget_session.h"

namespace kit {
namespace {

using test::WidgetSession;

// Runs directory lists against real files in a fresh directory under /tmp. A test opens a
// WidgetSession, builds the tree, then sets a mask and calls ReadDirectory before it looks at the
// entries, since the mask alone reads nothing. Keys are queued before Run, which takes them in
// order, so the queue has to end with a key that leaves the loop. The last test joins a file list
// and a directory list through callbacks in one dialog.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kitdirXXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array; path_
    // takes a copy before the array goes out of scope.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& Path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the file is on disk on return. A
  // name such as "sub/inner.dat" needs "sub" to exist already.
  void File(const std::string& name) { std::ofstream(path_ + "/" + name) << "x"; }
  void Dir(const std::string& name) { mkdir((path_ + "/" + name).c_str(), 0755); }

 private:
  std::string path_;
};

std::vector<std::string> Names(const DirectoryList& l) {
  std::vector<std::string> out;
  // Entries are numbered from 1, so the loop includes EntryCount() itself; an empty list gives an
  // empty vector.
  for (size_t i = 1; i <= l.EntryCount(); ++i) out.push_back(l.EntryName(i));
  return out;
}

std::unique_ptr<DirectoryList> MakeList(size_t buffer = 24000) {
  std::unique_ptr<DirectoryList> l(DirectoryList::Create(10, 5, 30, 14, DefaultColorScheme(), 0x80A, buffer));
  // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
  EXPECT_NE(l, nullptr);
  return l;
}

struct Fixture {
  TempDir t;
  Fixture() {
    for (const char* f : {"zeta.dat", "Alpha.DAT", "beta.dat", "notes.txt", ".hidden.dat"}) t.File(f);
    // "data.dat" is a directory that matches *.DAT, which shows that file lists go by kind as well
    // as by name.
    for (const char* d : {"sub", "Archive", "data.dat", ".git"}) t.Dir(d);
  }
};

TEST(KitDirList, FilesMatchingTheMaskByName) {
  WidgetSession s;
  Fixture f;
  auto l = MakeList();
  l->SetDirMask(f.t.Path() + "/*.DAT", FaArchive);
  ASSERT_TRUE(l->ReadDirectory());
  // The mask ignores case; the hidden file and the directory "data.dat" stay out.
  EXPECT_EQ(Names(*l), (std::vector<std::string>{"Alpha.DAT", "beta.dat", "zeta.dat"}));
  EXPECT_EQ(l->EntryPath(2), f.t.Path() + "/beta.dat");
  EXPECT_EQ(l->ListFlags(), 0);
  l->SetDirMask(f.t.Path() + "/*.*", FaArchive);
  l->ReadDirectory();
  EXPECT_EQ(Names(*l), (std::vector<std::string>{"Alpha.DAT", "beta.dat", "notes.txt", "zeta.dat"}));
  l->SetDirMask(f.t.Path() + "/*.XYZ", FaArchive);
  l->ReadDirectory();
  EXPECT_EQ(l->ListFlags(), DlEmpty);
}

TEST(KitDirList, DirectoriesParentFirstThenByNameThenTheDrive) {
  WidgetSession s;
  Fixture f;
  auto l = MakeList(5000);
  l->SetDirMask(f.t.Path() + "/*.DAT", FaDirectory);
  ASSERT_TRUE(l->ReadDirectory());
  // The mask does not filter directories: "Archive" and "sub" are listed under *.DAT, while ".git"
  // is left out.
  EXPECT_EQ(Names(*l), (std::vector<std::string>{"..", "Archive", "data.dat", "sub", "/"}));
  EXPECT_TRUE(l->IsDirectoryEntry(2));
  EXPECT_TRUE(l->IsDriveEntry(5));
  EXPECT_EQ(l->EntryPath(1), platform::DirectoryOf(f.t.Path()));
  // Shown with a slash after each directory, the drive in brackets.
  s->PushKey(key::Esc);
  l->Run();
  auto& b = s.Flush();
  EXPECT_EQ(b.Region(10, 5, 20, 5), " ../       ");
  // Entry 1 is on row 5, so the drive, entry 5, is on row 9.
  EXPECT_EQ(b.Region(10, 9, 20, 9), " [/]       ");
}

TEST(KitDirList, EnterOnADirectoryChangesIntoItKeepingTheMask) {
  WidgetSession s;
  Fixture f;
  f.t.File("sub/inner.dat");
  f.t.File("sub/other.txt");
  auto dirs = MakeList(5000);
  int picked = 0;
  dirs->SetPickedProc([&](PickList&) { ++picked; });
  dirs->SetDirMask(f.t.Path() + "/*.DAT", FaDirectory);
  dirs->ReadDirectory();
  s->PushText("s");        // type-to-search finds "sub"
  s->PushKey(key::Enter);  // into it: the list stays
  s->PushKey(key::Esc);
  EXPECT_EQ(dirs->Run(), CmdQuit);
  EXPECT_EQ(dirs->Mask(), f.t.Path() + "/sub/*.DAT");
  // "sub" holds only files, so just the parent and the drive remain.
  EXPECT_EQ(Names(*dirs), (std::vector<std::string>{"..", "/"}));
  EXPECT_GE(picked, 2);  // moved to, then picked
  // Enter on ".." goes back up.
  s->PushKey(key::Enter);
  s->PushKey(key::Esc);
  // This Run carries on from the state the last one left: inside "sub", with ".." as the current
  // entry.
  dirs->Run();
  EXPECT_EQ(dirs->Mask(), f.t.Path() + "/*.DAT");
  // Enter on a file ends the loop with it chosen.
  auto files = MakeList();
  files->SetDirMask(f.t.Path() + "/sub/*.dat", FaArchive);
  files->ReadDirectory();
  s->PushKey(key::Enter);
  EXPECT_EQ(files->Run(), CmdAccept);
  EXPECT_EQ(files->EntryPath(files->ChosenItem()), f.t.Path() + "/sub/inner.dat");
}

TEST(KitDirList, TooManyFilesAndAReadFailure) {
  WidgetSession s;
  Fixture f;
  for (int i = 0; i < 50; ++i) f.t.File("file" + std::to_string(100 + i) + ".dat");
  auto l = MakeList(300);  // room for about fifteen names
  l->SetDirMask(f.t.Path() + "/*.dat", FaArchive);
  EXPECT_FALSE(l->ReadDirectory());
  EXPECT_EQ(l->WindowError(), err::TooManyFiles);
  EXPECT_GT(l->EntryCount(), 0u);  // it keeps what it could read
  // 53 files match: the 50 made here plus Alpha.DAT, beta.dat and zeta.dat.
  EXPECT_LT(l->EntryCount(), 53u);
  // A directory that does not exist: 20000 + path not found.
  l->SetDirMask(f.t.Path() + "/missing/*.dat", FaArchive);
  EXPECT_FALSE(l->ReadDirectory());
  EXPECT_EQ(l->WindowError(), err::DirectoryRead + 3);
  // A failed read also drops the names kept from the read before it.
  EXPECT_EQ(l->EntryCount(), 0u);
  // A drive that fails while the directory is read: 20000 + the DOS error.
  l->SetDirMask(f.t.Path() + "/*.dat", FaArchive);
  platform::dos::InjectFault({.op = platform::dos::Op::Find, .error = platform::dos::ReadFault});
  EXPECT_FALSE(l->ReadDirectory());
  // Cleared straight after the read so that the fault cannot reach later tests.
  platform::dos::ClearFaults();
  EXPECT_EQ(l->WindowError(), err::DirectoryRead + platform::dos::ReadFault);
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// Two lists in one dialog, following each other as a file dialog's do.
TEST(KitDirList, ListsInADialogFollowEachOther) {
  WidgetSession s;
  Fixture f;
  f.t.File("sub/inner.dat");
  f.t.File("sub/Other.DAT");
  std::unique_ptr<DialogBox> d(
      DialogBox::Create(10, 4, 56, 18, DefaultColorScheme(), 0x0B, DefaultColorScheme().dialog));
  std::string name = "*.DAT";
  std::unique_ptr<DirectoryList> ownFiles = DirectoryList::Create(2, 2, 16, 10, DefaultColorScheme(), 0x80A, 24000);
  std::unique_ptr<DirectoryList> ownDirs = DirectoryList::Create(2, 2, 16, 10, DefaultColorScheme(), 0x80A, 5000);
  // The dialog takes over both lists below, so the callbacks and checks use these plain pointers,
  // valid as long as the dialog lives.
  DirectoryList* files = ownFiles.get();
  DirectoryList* dirs = ownDirs.get();
  files->SetDirMask(f.t.Path() + "/*.DAT", FaArchive);
  files->ReadDirectory();
  dirs->SetDirMask(f.t.Path() + "/*.DAT", FaDirectory);
  dirs->ReadDirectory();
  DialogBox* dlg = d.get();
  files->SetPickedProc([&](PickList&) {
    // An empty list has no chosen entry to name, so the field keeps its text.
    if (files->ListFlags() & DlEmpty) return;
    name = platform::LowerText(files->EntryName(files->ChosenItem()));
    // Field 0 is the text field, the first one put into the dialog; it shows a new value of name
    // only once redrawn.
    dlg->RedrawField(0);
  });
  dirs->SetPickedProc([&](PickList&) {
    // This also runs when the highlight merely moves. The directory is then unchanged, and the
    // file list must not be read again or the chosen name overwritten with the mask.
    if (dirs->Directory() != files->Directory()) {
      files->SetDirMask(dirs->Mask(), FaArchive);
      files->ReadDirectory();
      name = platform::FileNameOf(dirs->Mask());
      dlg->RedrawField(0);
    }
  });
  d->PutTextField("File &name:", 2, 2, 2, 13, 'X', 30, 255, 0, name);
  d->PutWindowControl("&Files", 6, 2, std::move(ownFiles), 7, 2, 0);
  d->PutWindowControl("&Directories", 6, 20, std::move(ownDirs), 7, 20, 0);
  d->PutButton("O&k", 7, 38, 8, 0, CmdAccept, true);
  ASSERT_EQ(d->PeekError(), 0);
  s->PushKey(AltKey('D'));
  s->PushText("s");        // the "sub" entry
  s->PushKey(key::Enter);  // into it: the file list follows
  s->PushKey(AltKey('F'));
  s->PushKey(key::Down);  // the second file
  s->PushKey(key::Esc);
  EXPECT_EQ(d->Run(), CmdQuit);
  EXPECT_EQ(files->Mask(), f.t.Path() + "/sub/*.DAT");
  // Order ignores case: by byte value "Other.DAT" would come before "inner.dat".
  EXPECT_EQ(Names(*files), (std::vector<std::string>{"inner.dat", "Other.DAT"}));
  // The callback lowers the name for the field only; EntryPath below still gives the spelling on
  // disk.
  EXPECT_EQ(name, "other.dat");
  EXPECT_NE(s.Flush().Dump().find("other.dat"), std::string::npos);
  // Enter in the file list answers with the default button.
  s->PushKey(AltKey('F'));
  s->PushKey(key::Enter);
  // The file list still stands on its second entry from the first Run, so Enter accepts Other.DAT.
  EXPECT_EQ(d->Run(), CmdAccept);
  EXPECT_EQ(files->EntryPath(files->ChosenItem()), f.t.Path() + "/sub/Other.DAT");
}

}  // namespace
}  // namespace kit
