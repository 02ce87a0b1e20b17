// The file name dialog: a name line, the current directory, a list of the
// files matching the mask and a list of the subdirectories, with "O&k",
// "&Cancel" and an optional "Help". A typed name is completed from the
// current directory, a name with wildcards becomes the new mask, and the
// name of a directory changes into it. FileOpenDialog runs it when given
// MakeFileNameDialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/dialogs/framework.h"
#include "kit/dirlist.h"

namespace app {

class FileNameDialog : public FileNameDialogBase {
 public:
  // Control numbers.
  enum : int {
    NameLine = 0,
    DirectoryLine = 1,
    FilesControl = 2,
    DirsControl = 3,
    OkButton = 4,
    CancelButton = 5,
    HelpButton = 6
  };

  // (x1, y1) is the top-left corner; the interior spans 47 x 15. Mode 0
  // blanks the Help button, 1 protects it, anything else lets it work. An
  // empty mask means "*.*". Null with the reason in kit::LastCreateError()
  // (8 no memory, 22200 too many files, 20000 + a DOS error for a
  // directory that cannot be read).
  static std::unique_ptr<FileNameDialog> Create(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options,
                                                const kit::DialogColorSet& dialogColors, int mode,
                                                const std::string& mask);

  // The name line with its name part upper-cased; after the dialog ended
  // with CmdAccept, the full path chosen.
  std::string GetFileName() const override;

  void FieldExitHook() override;

  kit::DirectoryList* FilesList = nullptr;  // controls of the dialog once it is built
  kit::DirectoryList* DirsList = nullptr;
  std::string FileName;    // a name, a mask or a path
  std::string CurrentDir;  // the directory of the file list's mask

  // The rules of the name line, public for the tests.
  // FileName becomes a full path; false (FileName kept) when it would be
  // longer than a path may be.
  bool QualifyName();
  void OpenIfDirectory();
  void ApplyMask();

 private:
  FileNameDialog() = default;
  bool Build(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options, const kit::DialogColorSet& dialogColors,
             int mode, const std::string& mask);
  bool ConfigureList(kit::DirectoryList& list, const kit::ColorScheme& scheme);
  void FilesPicked();
  void DirsPicked();

  // The lists until the dialog's controls take them.
  std::unique_ptr<kit::DirectoryList> ownFiles_;
  std::unique_ptr<kit::DirectoryList> ownDirs_;
  // The last entries handled by the picked procedures.
  std::string lastFile_;
  std::string lastDirEntry_;
  // The entry the name line was filled from, and the text put there, so a
  // name shown in lower case still opens the file the user picked.
  std::string pickedPath_;
  std::string pickedLine_;
};

// "?" or "*" in the name.
bool HasWildcards(const std::string& name);

// The path with its name part upper-cased, unless that names another
// existing file than the path as given (names differing only in case are
// different files here).
std::string UpperNamePart(const std::string& path);

// A name typed into a dialog as a full path: relative to the current
// directory, the directories that exist spelt as the host spells them, the
// name part upper-cased as UpperNamePart does.
std::string TypedFileName(const std::string& typed);

// FileNameDialog as FileOpenDialog's maker.
std::unique_ptr<FileNameDialogBase> MakeFileNameDialog(int x1, int y1, const kit::ColorScheme& scheme, uint32_t options,
                                                       const kit::DialogColorSet& dialogColors, int mode,
                                                       const std::string& mask);

}  // namespace app
