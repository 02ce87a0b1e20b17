#include "engine/headers.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/journal.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace engine {

OpenFileblockNode* OpenFileblockList = nullptr;

namespace {

// The position of entry N of the data file or of key KeyNr.
int64_t EntryPosition(const Fileblock* f, int keyNr, int32_t n) {
  const FileDescriptor& d = *f->Descriptors[keyNr];
  if (keyNr == 0) return RecordPosition(n, d.RecordLength);
  return PagePosition(n, f->PageSetSize, d.KeyBase);
}

FileEntry& EntryFile(Fileblock* f, int keyNr) { return keyNr == 0 ? f->DataFile : f->IndexFile; }

// Puts every before-image appended so far on disk (where save-mode commits
// are made); journalled pages may then be written over without another commit.
Outcome CommitJournal(Fileblock* f) {
  if (!SaveModeCommits(*f) || !JournalOwed(f)) return {};
  if (const Outcome committed = CommitDialogFile(f, true); !committed.Ok()) return committed;
  ClearJournalledFlags(f);
  return {};
}

// A page of key KeyNr that is the key's root or that the pool holds as a page
// of the tree (a freed page leaves the pool): never a free page.
[[nodiscard]] bool PageInTree(const Fileblock* f, int keyNr, int32_t page) {
  if (page == f->Descriptors[keyNr]->Root) return true;
  const PageNode* n = PageCache.Head;
  for (uint32_t i = 0; n != nullptr && i < PageCache.NodeCount; i++, n = n->Next)
    if (n->Fileblock == f && n->KeyNr == keyNr && n->PageNumber == page) return true;
  return false;
}

}  // namespace

Outcome ReadDataHeader(Fileblock* f, DataHeader& header) {
  uint8_t bytes[DataHeaderSize];
  if (const Outcome read = ReadFileAt(f->DataFile, 0, DataHeaderSize, bytes); !read.Ok()) return read;
  DataHeader h = DecodeDataHeader(bytes);
  // The whole long counts: a stored 300 must not pass as 44.
  if (h.KeyCount < 0 || h.KeyCount > MaxKeys) return Outcome::Failure(ErrTooManyKeys);
  if (!SoundDataHeader(h)) return Outcome::Failure(ErrFileDefect);
  header = h;
  return {};
}

Outcome ReadHeader(Fileblock* f, int keyNr, uint8_t& inUse) {
  FileDescriptor& d = *f->Descriptors[keyNr];
  if (keyNr == 0) {
    DataHeader h;
    if (const Outcome read = ReadDataHeader(f, h); !read.Ok()) return read;
    if (d.RecordLength != 0 && (h.RecordLength != d.RecordLength || h.KeyCount != f->KeyCount))
      return Outcome::Failure(ErrConsistency);
    d.FreeHead = h.FreeHead;
    d.FreeCount = h.FreeCount;
    d.Highest = h.HighestRecord;
    d.RecordLength = h.RecordLength;
    f->KeyCount = uint8_t(h.KeyCount);
    inUse = h.InUse;
    return {};
  }
  uint8_t bytes[KeyHeaderSize];
  if (const Outcome read = ReadFileAt(f->IndexFile, d.KeyBase, KeyHeaderSize, bytes); !read.Ok()) return read;
  KeyHeader h = DecodeKeyHeader(bytes);
  uint16_t items = EffectiveItemsPerPage(h.ItemsPerPage);
  if (d.PageBytes != 0 && (h.PageBytes != d.PageBytes || items != d.ItemsPerPage))
    return Outcome::Failure(ErrConsistency);
  if (!SoundKeyHeader(h)) return Outcome::Failure(ErrFileDefect);
  d.FreeHead = h.FreeHead;
  d.FreeCount = h.FreeCount;
  d.Highest = h.HighestPage;
  d.PageBytes = h.PageBytes;
  d.Root = h.Root;
  d.AllowDuplicates = h.AllowDuplicates != 0;
  d.EntryCount = h.EntryCount;
  d.ItemsPerPage = items;
  inUse = 0;
  return {};
}

void HeaderImage(const Fileblock* f, int keyNr, uint8_t image[HeaderImageSize]) {
  const FileDescriptor& d = *f->Descriptors[keyNr];
  std::memset(image, 0, HeaderImageSize);
  if (keyNr == 0) {
    DataHeader h;
    h.FreeHead = d.FreeHead;
    h.FreeCount = d.FreeCount;
    h.HighestRecord = d.Highest;
    h.RecordLength = d.RecordLength;
    h.KeyCount = f->KeyCount;
    h.InUse = 0;
    EncodeDataHeader(h, image);
    return;
  }
  KeyHeader h;
  h.FreeHead = d.FreeHead;
  h.FreeCount = d.FreeCount;
  h.HighestPage = d.Highest;
  h.PageBytes = d.PageBytes;
  h.Root = d.Root;
  h.AllowDuplicates = d.AllowDuplicates ? 1 : 0;
  h.Reserved = 0;
  h.EntryCount = d.EntryCount;
  h.ItemsPerPage = d.ItemsPerPage;
  EncodeKeyHeader(h, image);
}

Outcome WriteHeader(Fileblock* f, int keyNr, uint8_t inUse) {
  uint8_t image[HeaderImageSize];
  HeaderImage(f, keyNr, image);
  if (keyNr == 0) {
    // In save mode the byte is only ever the mark of a change under way or
    // of damage: the header's own writes (and replays) must not clear it.
    if (f->SaveMode) return WriteFileAt(f->DataFile, 0, DataInUseOffset, image);
    image[DataInUseOffset] = inUse;
    if (const Outcome written = WriteFileAt(f->DataFile, 0, DataHeaderSize, image); !written.Ok()) return written;
    // The byte is clear on disk: the next change must set it again.
    if (inUse == 0) f->InUseWritten = false;
    return {};
  }
  return WriteFileAt(f->IndexFile, f->Descriptors[keyNr]->KeyBase, KeyHeaderSize, image);
}

bool RoomToAppend(const Fileblock* f, int keyNr, int32_t count) {
  const FileDescriptor& d = *f->Descriptors[keyNr];
  // The new entries, and for a key the page sets they need, must stay inside
  // the format's positions.
  const int64_t last = int64_t(d.Highest) + count;
  if (last > INT32_MAX) return false;
  if (keyNr == 0) return WithinFormat(RecordPosition(d.Highest, d.RecordLength), (count + 1) * int64_t(d.RecordLength));
  const int64_t newSets = last - f->PageSetCount;
  return newSets <= 0 || WithinFormat((int64_t(f->PageSetCount) + 1) * f->PageSetSize, newSets * f->PageSetSize);
}

Outcome AllocateEntry(Fileblock* f, int32_t& n, int keyNr) {
  FileDescriptor& d = *f->Descriptors[keyNr];
  d.HeaderDirty = true;
  if (d.FreeHead == -1) {
    if (!RoomToAppend(f, keyNr, 1)) return Outcome::Failure(ErrTooManyRecords);
    d.EntryReused = false;
    d.Highest += 1;
    n = d.Highest;
    // The file grows: its commit must flush the length as well.
    if (keyNr == 0) f->DataFile.Resized = true;
    if (keyNr != 0 && d.Highest > f->PageSetCount) {
      int64_t at = (int64_t(f->PageSetCount) + 1) * f->PageSetSize;
      if (const Outcome grown = WriteZeros(f->IndexFile, at, f->PageSetSize); !grown.Ok()) {
        d.Highest -= 1;
        return grown;
      }
      f->PageSetCount += 1;
      f->IndexFile.Resized = true;
    }
    return {};
  }
  if (d.FreeHead < 1 || d.FreeHead > d.Highest) return Outcome::Failure(ErrConsistency);
  int32_t taken = d.FreeHead;
  // A list of index pages is walked no further than its count, and never to
  // a page of the tree: a looped or damaged list is damage, found before
  // anything is written.
  if (keyNr != 0 && (d.FreeCount < 1 || PageInTree(f, keyNr, taken))) return Outcome::Failure(ErrFileDefect);
  // Nor a page of the tree that the pool does not hold: the page must be
  // known to be free before anything is written into it.
  if (keyNr != 0) {
    bool reached = false;
    if (const Outcome looked = PageReachedFromRoot(f, keyNr, taken, reached); !looked.Ok()) return looked;
    if (reached) return Outcome::Failure(ErrFileDefect);
  }
  n = taken;
  uint8_t bytes[4];
  if (const Outcome read = ReadFileAt(EntryFile(f, keyNr), EntryPosition(f, keyNr, taken), 4, bytes); !read.Ok())
    return read;
  int32_t link = GetLong(bytes);
  if (link != -1 && (link < 1 || link > d.Highest)) return Outcome::Failure(ErrConsistency);
  if (keyNr != 0 && (link == -1) != (d.FreeCount == 1)) return Outcome::Failure(ErrFileDefect);
  // Save mode: the taken entry's link is journalled, so that a replay gives
  // the free list back whole however many entries one operation takes. The
  // page's node is marked journalled by the tree code, so that it is not
  // written before the journal is committed; a record's store commits the
  // journal itself before it writes over a free record.
  if (f->SaveMode) {
    if (const Outcome kept = JournalLink(f, keyNr, taken, link); !kept.Ok()) return kept;
  }
  d.FreeHead = link;
  d.EntryReused = true;
  d.FreeCount -= 1;
  return {};
}

Outcome ReleaseEntry(Fileblock* f, int32_t n, int keyNr) {
  FileDescriptor& d = *f->Descriptors[keyNr];
  d.HeaderDirty = true;
  // The freed page was journalled moments ago; its before-image must be on
  // disk before the link goes over it.
  if (f->SaveMode && keyNr != 0) {
    if (const Outcome committed = CommitJournal(f); !committed.Ok()) return committed;
  }
  uint8_t bytes[4];
  PutLong(bytes, d.FreeHead);
  if (const Outcome written = WriteFileAt(EntryFile(f, keyNr), EntryPosition(f, keyNr, n), 4, bytes); !written.Ok())
    return written;
  d.FreeHead = n;
  d.FreeCount += 1;
  return {};
}

Outcome MarkInUse(Fileblock* f) {
  if (f->InUseWritten) return {};
  if (f->SaveMode) {
    f->InUseWritten = true;
    return {};
  }
  uint8_t one = 1;
  if (const Outcome written = WriteFileAt(f->DataFile, DataInUseOffset, 1, &one); !written.Ok()) return written;
  f->InUseWritten = true;
  return {};
}

bool FlushDataHeader(Fileblock* f) {
  FileDescriptor& d = *f->Descriptors[0];
  if (d.HeaderDirty || !f->SaveMode) {
    d.HeaderDirty = false;
    d.HeaderWritten = true;
    ClearEngineStatus();
    if (!Report(WriteHeader(f, 0, 0))) return false;
  }
  return Report(CommitDataFile(f));
}

Outcome CommitDataFile(Fileblock* f) {
  bool done = false;
  return CommitFile(f->DataFile, done, SharedOnNetwork(*f));
}

Outcome CommitIndexFile(Fileblock* f) {
  bool done = false;
  return CommitFile(f->IndexFile, done, SharedOnNetwork(*f));
}

Outcome CommitDialogFile(Fileblock* f, bool repairPosition) {
  bool done = false;
  if (const Outcome written = WriteJournal(f); !written.Ok()) return written;
  if (const Outcome committed = CommitFile(f->DialogFile, done, SharedOnNetwork(*f)); !committed.Ok()) return committed;
  if (!done && repairPosition) {
    uint32_t size = 0;
    return DosFileSize(f->DialogFile, size);
  }
  return {};
}

Outcome CreateDialogFile(FileEntry& entry) {
  if (const Outcome created = DosCreateFile(entry); !created.Ok()) return created;
  uint8_t byte = 0;
  return WriteExact(entry, &byte, 1);
}

Outcome RegisterFileblock(Fileblock* f) {
  OpenFileblockNode* node =
      HeapBlockAvailable(sizeof(OpenFileblockNode)) ? platform::heap::New<OpenFileblockNode>() : nullptr;
  if (node == nullptr) return Outcome::Failure(ErrNoMemoryOpen);
  node->Block = f;
  OpenFileblockNode** tail = &OpenFileblockList;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return {};
}

bool UnregisterFileblock(Fileblock* f) {
  for (OpenFileblockNode** link = &OpenFileblockList; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Block == f) {
      OpenFileblockNode* node = *link;
      *link = node->Next;
      platform::heap::Delete(node);
      return true;
    }
  }
  return false;
}

bool FileblockRegistered(const Fileblock* f) {
  for (OpenFileblockNode* node = OpenFileblockList; node != nullptr; node = node->Next)
    if (node->Block == f) return true;
  return false;
}

Outcome AllocateDescriptors(Fileblock* f, int keyCount) {
  constexpr Outcome noMemory = Outcome::Failure(ErrNoMemoryDescriptors);
  size_t count = size_t(keyCount) + 1;
  size_t arrayBytes = count * sizeof(FileDescriptor*);
  auto** array = HeapBlockAvailable(uint32_t(arrayBytes))
                     ? static_cast<FileDescriptor**>(platform::heap::AllocateZeroed(arrayBytes))
                     : nullptr;
  if (array == nullptr) return noMemory;
  for (size_t i = 0; i < count; ++i) {
    FileDescriptor* d = HeapBlockAvailable(sizeof(FileDescriptor)) ? platform::heap::New<FileDescriptor>() : nullptr;
    if (d == nullptr) {
      for (size_t j = 0; j < i; ++j) platform::heap::Delete(array[j]);
      platform::heap::Free(array);
      return noMemory;
    }
    array[i] = d;
  }
  f->Descriptors = array;
  return {};
}

void FreeDescriptors(Fileblock* f, int last) {
  if (f->Descriptors == nullptr) return;
  for (int i = last; i >= 0; --i) {
    platform::heap::Delete(f->Descriptors[i]);
    f->Descriptors[i] = nullptr;
  }
  platform::heap::Free(f->Descriptors);
  f->Descriptors = nullptr;
}

bool HeapBlockAvailable(uint32_t size) { return platform::heap::LargestFree() >= size; }

}  // namespace engine
