#include "kit/dirlist.h"

#include <algorithm>
#include <new>

#include "kit/fileutil.h"
#include "kit/widgetkeys.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

// Bytes an entry takes of the list's buffer: name and terminator,
// attribute, size and time, as a directory search record keeps them.
size_t EntryCost(const std::string& name) { return name.size() + 1 + 9; }

bool ByName(const DirEntry& a, const DirEntry& b) {
  const std::string ua = platform::UpperText(a.name), ub = platform::UpperText(b.name);
  return ua != ub ? ua < ub : a.name < b.name;
}

}  // namespace

bool DirectoryList::Init(int x1, int y1, int x2, int y2, const ColorScheme& colors, uint32_t options,
                         size_t bufferBytes, PickLayout layout, CommandReader* reader) {
  bufferBytes_ = bufferBytes;
  // Never shrunk to its entries: the window keeps its place in a dialog.
  const uint32_t saved = DefaultPickOptions();
  SetDefaultPickOptions(saved & ~poShrink);
  const bool ok = PickList::Init(x1, y1, x2, y2, colors, options, x2 - x1 + 1, 0, layout,
                                 reader != nullptr ? reader : &PickReader());
  SetDefaultPickOptions(saved);
  if (!ok) return false;
  SetItemColors(colors[scDirEntry], colors[scPickSelected], colors[scPickMarked]);
  return true;
}

std::unique_ptr<DirectoryList> DirectoryList::Create(int x1, int y1, int x2, int y2, const ColorScheme& colors,
                                                     uint32_t options, size_t bufferBytes, PickLayout layout) {
  auto d = std::make_unique<DirectoryList>();
  if (!d->Init(x1, y1, x2, y2, colors, options, bufferBytes, layout)) return DiscardFailed(d);
  return d;
}

void DirectoryList::SetDirMask(std::string_view mask, uint8_t attributes) {
  attributes_ = attributes;
  std::string name = platform::FileNameOf(mask);
  std::string dir = platform::DirectoryOf(mask);
  if (name.empty()) name = "*.*";
  dir = FullPath(dir.empty() ? std::string(".") : dir);
  mask_ = platform::WithTrailingSlash(dir) + name;
}

std::string DirectoryList::Directory() const { return platform::DirectoryOf(mask_); }

bool DirectoryList::MaskAndDirectories(const DirectoryList& list, const DirEntry& e) {
  return e.directory || e.drive || MatchesMask(e.name, platform::FileNameOf(list.Mask()));
}

bool DirectoryList::ReadDirectory() {
  const std::string dir = Directory();
  std::vector<DirEntry> dirs, files;
  uint16_t error = 0;
  size_t used = 0;
  try {
    namespace dos = platform::dos;
    dos::FindData found;
    const dos::Result first = dir.empty()
                                  ? dos::Result{dos::PathNotFound}
                                  : dos::FindFirst(platform::WithTrailingSlash(dir) + "*.*", dos::AttrDirectory, found);
    if (!first.Ok() && first.error != dos::NoMoreFiles) {
      error = static_cast<uint16_t>(err::DirectoryRead + first.error);
    } else if (first.Ok()) {
      const bool wantDirs = (attributes_ & FaDirectory) != 0;
      const bool wantFiles = (attributes_ & FaArchive) != 0;
      for (dos::Result next = first; next.Ok(); next = dos::FindNext(found)) {
        platform::NoteWork();
        const std::string& name = found.name;
        if (name == ".") continue;
        const bool isDir = (found.attributes & dos::AttrDirectory) != 0;
        if (isDir ? !wantDirs : !wantFiles) continue;
        DirEntry e;
        e.name = name;
        e.directory = isDir;
        e.size = isDir ? 0 : found.size;
        if (filter_ && !filter_(*this, e)) continue;
        if (used + EntryCost(name) > bufferBytes_) {
          error = err::TooManyFiles;
          break;
        }
        used += EntryCost(name);
        (isDir ? dirs : files).push_back(std::move(e));
      }
    }
    std::sort(files.begin(), files.end(), ByName);
    // The parent first, then the subdirectories by name, then the drive.
    std::sort(dirs.begin(), dirs.end(), [](const DirEntry& a, const DirEntry& b) {
      if ((a.name == "..") != (b.name == "..")) return a.name == "..";
      return ByName(a, b);
    });
    entries_ = std::move(dirs);
    if ((attributes_ & FaDirectory) != 0 && error != err::TooManyFiles && used + EntryCost("/") <= bufferBytes_) {
      DirEntry drive;
      drive.name = "/";
      drive.drive = true;
      entries_.push_back(drive);
    }
    entries_.insert(entries_.end(), files.begin(), files.end());
  } catch (const std::bad_alloc&) {
    entries_.clear();
    error = err::NoMemory;
  }
  SetItemCount(entries_.size());
  SetChosenItem(1);
  if (IsShown()) DrawInterior();
  if (error != 0) {
    ErrorRaised(error);
    return false;
  }
  return true;
}

std::string DirectoryList::EntryName(size_t item) const {
  if (item < 1 || item > entries_.size()) return {};
  return entries_[item - 1].name;
}

std::string DirectoryList::EntryPath(size_t item) const {
  if (item < 1 || item > entries_.size()) return {};
  const DirEntry& e = entries_[item - 1];
  if (e.drive) return e.name;
  if (e.name == "..") return platform::DirectoryOf(Directory());
  return platform::WithTrailingSlash(Directory()) + e.name;
}

bool DirectoryList::IsDirectoryEntry(size_t item) const {
  return item >= 1 && item <= entries_.size() && entries_[item - 1].directory;
}

bool DirectoryList::IsDriveEntry(size_t item) const {
  return item >= 1 && item <= entries_.size() && entries_[item - 1].drive;
}

std::string DirectoryList::ItemText(size_t item, uint8_t mode) const {
  if (item < 1 || item > entries_.size()) return {};
  const DirEntry& e = entries_[item - 1];
  // A search compares against the bare name, without the brackets or slash shown on screen.
  if (mode == pmSearch) return e.name;
  if (e.drive) return "[" + e.name + "]";
  return e.directory ? e.name + "/" : e.name;
}

ColorPair DirectoryList::ItemColor(size_t item) const {
  if (dirColor_ != 0 && item >= 1 && item <= entries_.size() &&
      (entries_[item - 1].directory || entries_[item - 1].drive))
    return Colors()[scDirDirectory];
  return PickList::ItemColor(item);
}

bool DirectoryList::Choose() {
  if (current_ == 0) return true;
  if (!IsDirectoryEntry(current_) && !IsDriveEntry(current_)) return true;
  // Into the directory, with the same name mask.
  const std::string target = EntryPath(current_);
  SetDirMask(platform::WithTrailingSlash(target) + platform::FileNameOf(mask_), attributes_);
  ReadDirectory();
  CallPicked();
  return false;
}

}  // namespace kit
