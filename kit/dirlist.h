// Directory lists: a pick list of the entries of one directory that match
// a mask. A list reads files (FaArchive) or directories (FaDirectory): the
// parent ".." first, then the subdirectories by name, then the drives
// (the host has one: "/"); files come by name. Names are compared without
// regard to case, as the masks are; names starting with "." are hidden.
//
// Enter on a directory or drive entry changes into it and reads it again,
// keeping the mask's name part; Enter on a file ends the loop (CmdAccept). The
// picked procedure is called when the current entry is picked or moved to.
// Errors: TooManyFiles (22200) when the entry buffer is full (the list keeps
// what it could read), DirectoryRead (20000) + the DOS error when the
// directory cannot be read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/picklist.h"

namespace kit {

// Search attributes.
constexpr uint8_t FaDirectory = 0x10;
constexpr uint8_t FaArchive = 0x20;  // plain files

// List flags.
constexpr uint8_t DlEmpty = 0x40;

struct DirEntry {
  std::string name;
  bool directory = false;
  bool drive = false;
  uint32_t size = 0;
};

class DirectoryList : public PickList {
 public:
  bool Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options, size_t bufferBytes,
            PickLayout layout = VerticalLayout, CommandReader* reader = nullptr);
  static std::unique_ptr<DirectoryList> Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                               uint32_t options, size_t bufferBytes,
                                               PickLayout layout = VerticalLayout);

  // A path whose last part is the name mask ("*" and "?"); a relative
  // directory part is taken from the current directory.
  void SetDirMask(std::string_view mask, uint8_t attributes);
  const std::string& Mask() const { return mask_; }
  std::string Directory() const;
  uint8_t Attributes() const { return attributes_; }
  // Reads the directory; false on an error (it is the list's pending error).
  bool ReadDirectory();

  size_t EntryCount() const { return entries_.size(); }
  const DirEntry& Entry(size_t item) const { return entries_[item - 1]; }  // 1-based
  std::string EntryName(size_t item) const;
  // The full path of an entry.
  std::string EntryPath(size_t item) const;
  bool IsDirectoryEntry(size_t item) const;
  bool IsDriveEntry(size_t item) const;
  uint8_t ListFlags() const { return entries_.empty() ? DlEmpty : 0; }

  // Which entries the list keeps.
  using EntryFilter = std::function<bool(const DirectoryList&, const DirEntry&)>;
  void SetEntryFilter(EntryFilter f) { filter_ = std::move(f); }
  // Entries that match the mask, and all directories (the default).
  static bool MaskAndDirectories(const DirectoryList& list, const DirEntry& e);

  // 0: directory and drive entries in the file colours; else their own.
  void SetDirEntryColor(uint8_t mode) { dirColor_ = mode; }
  void DirOptionsOn(uint32_t o) { dirOptions_ |= o; }
  void DirOptionsOff(uint32_t o) { dirOptions_ &= ~o; }
  uint32_t DirOptions() const { return dirOptions_; }

  std::string ItemText(size_t item, uint8_t mode) const override;

 protected:
  bool Choose() override;
  ColorPair ItemColor(size_t item) const override;

 private:
  std::string mask_ = "*";
  uint8_t attributes_ = FaArchive;
  size_t bufferBytes_ = 0;
  std::vector<DirEntry> entries_;
  EntryFilter filter_ = MaskAndDirectories;
  uint8_t dirColor_ = 1;
  uint32_t dirOptions_ = 0;
};

}  // namespace kit
