/*
 * Lets the user reach a file name by typing it or through two linked lists, one of files and one
 * of directories. FileName and CurrentDir back the two text lines, and the picked procedures of
 * the lists write into them. When a field is left with CmdAccept, FieldExitHook decides whether
 * the name is final. A mask or a directory makes ApplyMask read the lists again and replaces the
 * command with CmdNone, which keeps the dialog open. Failures during construction travel through
 * kit::LastCreateError(), later list errors are dropped.
 */
#include "app/filedialog.h"

#include "app/dialogs/messagebox.h"
#include "app/paths.h"
#include "kit/errors.h"
#include "kit/fileutil.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

namespace app {

namespace {

// The error a list met while reading, or 0; the list forgets it.
uint16_t TakeListError(kit::DirectoryList& list) { return list.WindowError(); }

}  // namespace

bool HasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// "/data/readme.txt" becomes "/data/README.TXT"; the directory part keeps its case. The disk is
// consulted just when upper-casing changes something.
std::string UpperNamePart(const std::string& path) {
  const std::string dir = platform::DirectoryWithSlashOf(path);
  const std::string upper = dir + platform::UpperText(platform::FileNameOf(path));
  if (upper == path) return upper;
  const std::string given = FindExistingPath(path);
  const std::string found = FindExistingPath(upper);
  // Both spellings lead to existing files, but to different ones, so changing the case would
  // select the wrong file.
  if (!given.empty() && !found.empty() && given != found) return path;
  return upper;
}

std::string TypedFileName(const std::string& typed) {
  const std::string full = kit::FullPath(platform::TrimBlanks(typed));
  std::string dir = platform::DirectoryWithSlashOf(full);
  // A directory that does not exist gives an empty result here and stays as typed.
  const std::string found = dir.empty() ? std::string() : FindExistingPath(dir);
  if (!found.empty()) dir = platform::WithTrailingSlash(found);
  return UpperNamePart(dir + platform::FileNameOf(full));
}

std::unique_ptr<FileNameDialogBase> MakeFileNameDialog(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options,
                                                       const kit::DialogColorSet& dialogColors, int mode,
                                                       const std::string& mask) {
  return FileNameDialog::Create(x1, y1, scheme, options, dialogColors, mode, mask);
}

std::unique_ptr<FileNameDialog> FileNameDialog::Create(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options,
                                                       const kit::DialogColorSet& dialogColors, int mode,
                                                       const std::string& mask) {
  // Cleared first, so that a code found after a failed Build stems from this attempt; if Build
  // left none, no memory is reported.
  kit::SetLastCreateError(0);
  std::unique_ptr<FileNameDialog> d(new FileNameDialog);
  if (!d->Build(x1, y1, scheme, options, dialogColors, mode, mask)) {
    if (kit::LastCreateError() == 0) kit::SetLastCreateError(kit::err::NoMemory);
    return kit::DiscardFailed(d);
  }
  return d;
}

// Shared setup of both lists. poPickedProc goes with the procedures Build installs afterwards, and
// poMultiple is off because the dialog handles one chosen item.
bool FileNameDialog::ConfigureList(kit::DirectoryList& list, const kit::ColorScheme& scheme) {
  const kit::ColorPair items = scheme[kit::scList];
  list.SetItemColors(items, scheme[kit::scSelected], items);
  list.SetTextAttr(items);
  list.SetPickMarks(1, 1);
  list.PickOptionsOn(kit::poSearch | kit::poPickedProc);
  list.PickOptionsOff(kit::poMultiple | kit::poShrink);
  list.SetSearchTest(kit::PickList::PrintableKey);
  return list.PeekError() == 0;
}

bool FileNameDialog::Build(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options,
                           const kit::DialogColorSet& dialogColors, int mode, const std::string& maskIn) {
  std::string mask = maskIn.empty() ? std::string("*.*") : maskIn;
  if (mask.size() > MaxPathLength) {
    kit::SetLastCreateError(kit::err::DirectoryRead + 3);  // path not found
    return false;
  }
  if (!Init(x1, y1, x1 + 46, y1 + 14, scheme, options, dialogColors)) return false;

  // The raw pointer is kept beside the owning one: ownership later moves to the dialog's controls,
  // while the other methods go on using FilesList.
  ownFiles_ = kit::DirectoryList::Create(x1 + 1, y1 + 6, x1 + 15, y1 + 14, scheme, 0x80A, 24000);
  FilesList = ownFiles_.get();
  if (FilesList == nullptr) {
    if (kit::LastCreateError() == 0) kit::SetLastCreateError(kit::err::NoMemory);
    return false;
  }
  if (!ConfigureList(*FilesList, scheme)) return false;
  FilesList->SetPickedProc([this](kit::PickList&) { FilesPicked(); });

  // The mask is completed before it is split: "*.TXT" in "/work" gives "/work" as directory and
  // "*.TXT" as name.
  mask = kit::FullPath(mask);
  CurrentDir = platform::DirectoryOf(mask);
  FileName = platform::FileNameOf(mask);
  FilesList->SetDirMask(mask, kit::FaArchive);
  // An unreadable directory makes construction fail here, whereas ApplyMask and DirsPicked carry
  // on after a failed read.
  if (!FilesList->ReadDirectory()) {
    kit::SetLastCreateError(TakeListError(*FilesList));
    return false;
  }

  ownDirs_ = kit::DirectoryList::Create(x1 + 19, y1 + 6, x1 + 33, y1 + 14, scheme, 0x80A, 5000);
  DirsList = ownDirs_.get();
  if (DirsList == nullptr) {
    if (kit::LastCreateError() == 0) kit::SetLastCreateError(kit::err::NoMemory);
    return false;
  }
  if (!ConfigureList(*DirsList, scheme)) return false;
  DirsList->SetDirEntryColor(0);
  DirsList->DirOptionsOn(0x40);
  DirsList->SetEntryFilter(kit::DirectoryList::MaskAndDirectories);
  DirsList->SetPickedProc([this](kit::PickList&) { DirsPicked(); });
  DirsList->SetDirMask(mask, kit::FaDirectory);
  if (!DirsList->ReadDirectory()) {
    kit::SetLastCreateError(TakeListError(*DirsList));
    return false;
  }

  SetControlDefaults(0x4000);
  // The order of the Put calls must match the control numbers in the class's enum, which the code
  // uses for protecting, redrawing and switching on fields.
  PutTextField("File &name:", 2, 2, 2, 13, 'X', 34, MaxPathLength, 0, FileName);
  PutTextField("Directory:", 4, 2, 4, 13, 'X', 34, MaxPathLength, 0, CurrentDir);
  SetProtected(DirectoryLine, true);
  // From here on the dialog's controls own the lists (a refused one is freed).
  const int files = PutWindowControl("&Files", 6, 2, std::move(ownFiles_), 7, 2, 0);
  const int dirs = PutWindowControl("&Directories", 6, 20, std::move(ownDirs_), 7, 20, 0);
  // A refused list is already freed, so its raw pointer is cleared before returning.
  if (files < 0 || dirs < 0) {
    if (files < 0) FilesList = nullptr;
    if (dirs < 0) DirsList = nullptr;
    if (kit::LastCreateError() == 0) kit::SetLastCreateError(PeekError());
    return false;
  }
  PutButton("O&k", 7, 38, 8, 0, kit::CmdAccept, true);
  PutButton("&Cancel", 10, 38, 8, 0, kit::CmdQuit);
  PutButton("Help", 13, 38, 8, 0, kit::CmdHelp);
  if (mode == 0)
    SetBlanked(HelpButton, true);
  else if (mode == 1)
    SetProtected(HelpButton, true);
  ClearControlDefaults(0x4000);
  const uint16_t e = PeekError();
  if (e != 0) {
    kit::SetLastCreateError(e);
    return false;
  }
  return ControlCount() == 7;
}

std::string FileNameDialog::GetFileName() const { return UpperNamePart(FileName); }

// Puts the chosen entry on the name line in lower case and remembers its real path, which
// FieldExitHook uses as long as that text is unchanged.
void FileNameDialog::FilesPicked() {
  if ((FilesList->ListFlags() & kit::DlEmpty) != 0) return;
  const size_t item = FilesList->ChosenItem();
  const std::string path = FilesList->EntryPath(item);
  // The same entry reported again is ignored, so it does not overwrite what the user has typed
  // since.
  if (path == lastFile_) return;
  lastFile_ = path;
  FileName = platform::LowerText(FilesList->EntryName(item));
  pickedPath_ = path;
  pickedLine_ = FileName;
  RedrawField(NameLine);
}

// Handles two events: the list has moved to another directory, which the file list must follow, or
// an entry was merely highlighted, which goes on the name line.
void FileNameDialog::DirsPicked() {
  if (DirsList->Directory() != FilesList->Directory()) {
    // Changed into another directory inside the list: the files follow.
    CurrentDir = DirsList->Directory();
    FilesList->SetDirMask(DirsList->Mask(), kit::FaArchive);
    FilesList->ReadDirectory();
    TakeListError(*FilesList);
    // The remembered picks belong to the previous directory and would otherwise hide a new pick or
    // supply an old path.
    lastFile_.clear();
    pickedPath_.clear();
    pickedLine_.clear();
    RedrawField(FilesControl);
    FileName = platform::FileNameOf(DirsList->Mask());
    RedrawField(NameLine);
    RedrawField(DirectoryLine);
    return;
  }
  const size_t item = DirsList->ChosenItem();
  if (item == 0) return;
  const std::string id = DirsList->EntryPath(item);
  if (id == lastDirEntry_) return;
  lastDirEntry_ = id;
  const std::string n = platform::FileNameOf(FileName);
  const std::string entry = DirsList->EntryName(item);
  // The host's one drive is "/", so both kinds of entry read as a directory.
  FileName = platform::WithTrailingSlash(entry) + n;
  RedrawField(NameLine);
}

bool FileNameDialog::QualifyName() {
  std::string name = FileName;
  if (!platform::IsAbsolutePath(name)) name = platform::WithTrailingSlash(CurrentDir) + name;
  // A closing slash is noted here and put back if FullPath dropped it.
  const bool endsInSlash = !name.empty() && name.back() == '/';
  name = kit::FullPath(name);
  if (endsInSlash && name.back() != '/') name.push_back('/');
  if (name.size() > MaxPathLength) {
    MessageBox(" Error! ", "The path is longer than " + platform::IntegerText(MaxPathLength) + " characters.");
    return false;
  }
  FileName = name;
  return true;
}

void FileNameDialog::OpenIfDirectory() {
  if (!QualifyName()) {
    SetCurrentCommand(kit::CmdNone);
    return;
  }
  if (kit::IsDirectory(FileName)) {
    FileName = platform::WithTrailingSlash(FindExistingPath(FileName)) + platform::FileNameOf(FilesList->Mask());
    ApplyMask();
  }
}

// Expects FileName to be a full path ending in a mask, so QualifyName has to succeed first. It
// leaves CmdNone behind, so the accept that led here does not close the dialog.
void FileNameDialog::ApplyMask() {
  FilesList->SetDirMask(FileName, kit::FaArchive);
  FilesList->ReadDirectory();
  TakeListError(*FilesList);
  lastFile_.clear();
  pickedPath_.clear();
  pickedLine_.clear();
  CurrentDir = FilesList->Directory();
  // The directory list is read again just when the directory differs; a new mask in the same place
  // needs no second read.
  if (platform::DirectoryOf(DirsList->Mask()) != CurrentDir) {
    DirsList->SetDirMask(FileName, kit::FaDirectory);
    DirsList->ReadDirectory();
    TakeListError(*DirsList);
    lastDirEntry_.clear();
  }
  DirsList->SetDirMask(FilesList->Mask(), kit::FaDirectory);
  FileName = platform::FileNameOf(FileName);
  for (int n = 0; n < static_cast<int>(ControlCount()); ++n) RedrawField(n);
  MarkForRedraw();
  SetCurrentCommand(kit::CmdNone);
}

// Other commands pass untouched. For an accept, the field being left decides what the name means,
// and CmdNone cancels the accept.
void FileNameDialog::FieldExitHook() {
  if (CurrentCommand() != kit::CmdAccept) return;
  const std::string typed = platform::TrimBlanks(FileName);
  // A name shown in lower case from the list stands for the entry picked.
  const std::string line = typed == pickedLine_ && !pickedPath_.empty() ? pickedPath_ : typed;
  switch (CurrentField()) {
    case NameLine:
      FileName = line;
      if (FileName.empty()) {
        SetCurrentCommand(kit::CmdNone);
      } else if (HasWildcards(FileName)) {
        if (QualifyName()) ApplyMask();
        // Also covers a failed QualifyName, where ApplyMask did not run to cancel the command.
        SetCurrentCommand(kit::CmdNone);
      } else {
        OpenIfDirectory();
      }
      break;
    case FilesControl:
      if ((FilesList->ListFlags() & kit::DlEmpty) != 0 || FilesList->ChosenItem() == 0) {
        SetCurrentCommand(kit::CmdNone);
      } else {
        // The entry's own path is taken, whatever text stands on the name line.
        FileName = FilesList->EntryPath(FilesList->ChosenItem());
      }
      break;
    case DirsControl:
      // Accepting in the directory list does not choose a file, so the dialog stays open.
      SetCurrentCommand(kit::CmdNone);
      break;
    case OkButton:
      FileName = line;
      // Unlike on the name line, a mask is not applied here; the accept is cancelled and the file
      // list becomes current.
      if (FileName.empty() || HasWildcards(FileName))
        SetCurrentCommand(kit::CmdNone);
      else
        OpenIfDirectory();
      if (CurrentCommand() == kit::CmdNone) SetCurrentField(FilesControl);
      break;
    default:
      break;
  }
  // Last step for an accept that still stands: the name must become a full path within the length
  // limit, or the dialog stays open.
  if (CurrentCommand() == kit::CmdAccept && !QualifyName()) SetCurrentCommand(kit::CmdNone);
  RedrawField(NameLine);
}

}  // namespace app
