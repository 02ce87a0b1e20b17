#include "engine/lifecycle.h"

#include <algorithm>
#include <cstring>

#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/pagecache.h"
#include "engine/stations.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace engine {

namespace {

constexpr int32_t OpenLockTimeoutMs = LockTimeoutMs * LongLockFactor;

// ---- damaged Fileblocks ---------------------------------------------------------------

constexpr int DamageCapacity = 128;
// Entries are compared by address and not followed. A mark has to go before its Fileblock is
// freed, or a later Fileblock at the same address would inherit it.
const Fileblock* Damaged[DamageCapacity] = {};
// When the table is full every Fileblock counts as damaged: a missed mark
// could hide a broken index.
bool DamageOverflow = false;

void ForgetDamage(const Fileblock* f) {
  for (auto& d : Damaged)
    if (d == f) d = nullptr;
  if (DamageOverflow && OpenFileblockList == nullptr) DamageOverflow = false;
}

// ---- the Fileblock record ----------------------------------------------------------------

void FreeNetInfo(Fileblock* f) {
  if (f->NetInfo == nullptr) return;
  RecordLockNode* node = f->NetInfo->RecordLocks.Next;
  while (node != nullptr) {
    RecordLockNode* next = node->Next;
    platform::heap::Delete(node);
    node = next;
  }
  platform::heap::Delete(f->NetInfo);
  f->NetInfo = nullptr;
}

// Closes the index and data files of a Fileblock of the inner open and frees
// it; KeysRead tells how far the open got.
void ReleaseInnerFileblock(Fileblock* f) {
  DropFileblockPages(f);
  if (f->IndexFile.Handle >= 0) NotTheOutcome(DosCloseFile(f->IndexFile));
  if (f->DataFile.Handle >= 0) NotTheOutcome(DosCloseFile(f->DataFile));
  if (f->Descriptors != nullptr) FreeDescriptors(f, f->KeyCount);
  NotTheOutcome(UnregisterFileblock(f));
  ForgetDamage(f);
  f->ValidityTag = 0;
  platform::heap::Delete(f);
}

// Opens the data and index files and checks every header.
Outcome InnerOpen(Fileblock*& result, const FileblockStems& stems, bool shared, bool readOnly) {
  result = nullptr;
  if (!HeapBlockAvailable(sizeof(Fileblock))) return Outcome::Failure(ErrNoMemoryOpen);
  Fileblock* f = platform::heap::New<Fileblock>();
  if (f == nullptr) return Outcome::Failure(ErrNoMemoryOpen);
  auto abandon = [&](Outcome failure) {
    Quietly([&] { ReleaseInnerFileblock(f); });
    return failure;
  };

  if (const Outcome named = StemFileEntry(f->DataFile, stems.Data.View(), DataExtension); !named.Ok())
    return abandon(named);
  if (const Outcome named = StemFileEntry(f->IndexFile, stems.Index.View(), IndexExtension); !named.Ok())
    return abandon(named);
  if (const Outcome opened = DosOpenFile(f->DataFile, shared, readOnly); !opened.Ok()) return abandon(opened);
  DataHeader h;
  if (const Outcome read = ReadDataHeader(f, h); !read.Ok()) return abandon(read);
  // A data file shorter than its header says has lost records.
  uint32_t size = 0;
  if (const Outcome sized = DosFileSize(f->DataFile, size); !sized.Ok()) return abandon(sized);
  if ((int64_t(h.HighestRecord) + 1) * int64_t(h.RecordLength) > int64_t(size))
    return abandon(Outcome::Failure(ErrFileDefect));
  const uint8_t dataInUse = h.InUse;
  const int keyCount = uint8_t(h.KeyCount);
  if (keyCount > MaxKeys) return abandon(Outcome::Failure(ErrTooManyKeys));
  f->KeyCount = uint8_t(keyCount);
  if (const Outcome allocated = AllocateDescriptors(f, keyCount); !allocated.Ok()) {
    f->Descriptors = nullptr;
    return abandon(allocated);
  }
  FileDescriptor& d0 = Descriptor(*f, 0);
  d0.FreeHead = h.FreeHead;
  d0.FreeCount = h.FreeCount;
  d0.Highest = h.HighestRecord;
  d0.RecordLength = h.RecordLength;

  if (keyCount > 0) {
    if (const Outcome opened = DosOpenFile(f->IndexFile, shared, readOnly); !opened.Ok()) {
      // A missing or unusable index is a defect to rebuild; a sharing or
      // lock conflict and a full handle table are not.
      const int16_t code = opened.Code();
      if (code != ErrTooManyOpenFiles && code != ErrDriveNotReady && code != ErrAccess)
        return abandon(Outcome::Failure(ErrFileDefect));
      return abandon(opened);
    }
  }
  f->PageSetSize = 0;
  f->PageSetCount = 0;
  for (int k = 1; k <= keyCount; ++k) {
    FileDescriptor& d = Descriptor(*f, k);
    d.KeyBase = f->PageSetSize;
    uint8_t unused = 0;
    if (const Outcome read = ReadHeader(f, k, unused); !read.Ok()) return abandon(read);
    const KeyGeometry g = CheckKeyGeometry(d.PageBytes, d.ItemsPerPage);
    if (g.Code != 0) return abandon(Outcome::Failure(g.Code));
    d.KeyLength = g.KeyLength;
    f->PageSetSize += d.PageBytes;
    f->PageSetCount = std::max(f->PageSetCount, d.Highest);
    d.KeyPathDepth = 0;
    d.HeaderDirty = false;
    d.EntryReused = false;
    d.SequentialAllowed = SequentialAllowedDefault;
    d.PositionValid = false;
  }
  if (dataInUse != 0) return abandon(Outcome::Failure(ErrFileDefect));
  f->InUseWritten = false;
  f->RecordTransform = IdentityTransform;
  f->TransformUser = 0;
  f->KeepDiskForm = true;
  if (const Outcome registered = RegisterFileblock(f); !registered.Ok()) return abandon(registered);
  result = f;
  return {};
}

// Unlocks every record this station locked; the list empties as it goes.
Outcome ReleaseRecordLocks(Fileblock* f) {
  NetInfo& n = *f->NetInfo;
  const int32_t rl = Descriptor(*f, 0).RecordLength;
  while (n.RecordLocks.Count > 0 || n.RecordLocks.Next != nullptr) {
    // The last number of the last node is taken first.
    RecordLockNode* prev = nullptr;
    RecordLockNode* last = &n.RecordLocks;
    while (last->Next != nullptr) {
      prev = last;
      last = last->Next;
    }
    if (last->Count == 0) {
      prev->Next = nullptr;
      platform::heap::Delete(last);
      continue;
    }
    const int32_t ref = last->Refs[last->Count - 1];
    if (!DriverUnlock(f->DataFile, RecordPosition(ref, rl), 4)) return Outcome::Failure(ErrRecordLockKept);
    --last->Count;
  }
  return {};
}

}  // namespace

// ---- damage marks -------------------------------------------------------------------------

void MarkFileblockDamaged(const Fileblock* f) {
  if (FileblockDamaged(f)) return;
  for (auto& d : Damaged)
    if (d == nullptr) {
      d = f;
      return;
    }
  DamageOverflow = true;
}

bool FileblockDamaged(const Fileblock* f) {
  if (DamageOverflow) return true;
  return std::find(std::begin(Damaged), std::end(Damaged), f) != std::end(Damaged);
}

// ---- names ----------------------------------------------------------------------------------

Outcome SplitFileblockSpec(std::string_view spec, FileblockStems& stems) {
  std::string_view data = spec, index = spec, save = spec;
  const size_t first = spec.find(';');
  if (first != std::string_view::npos) {
    data = spec.substr(0, first);
    std::string_view rest = spec.substr(first + 1);
    const size_t second = rest.find(';');
    if (second == std::string_view::npos) {
      index = rest;
      save = data;
    } else {
      index = rest.substr(0, second);
      save = rest.substr(second + 1);
    }
  }
  if (data.empty() || index.empty() || save.empty() || save.find(';') != std::string_view::npos ||
      !stems.Data.Assign(data) || !stems.Index.Assign(index) || !stems.Save.Assign(save))
    return Outcome::Failure(ErrInvalidPath);
  return {};
}

Outcome StemFileEntry(FileEntry& entry, std::string_view stem, std::string_view ext) {
  platform::Text255 name;
  if (const Outcome named = ChangeExtension(stem, ext, name); !named.Ok()) return named;
  return InitFileEntry(entry, name.View());
}

// ---- create ----------------------------------------------------------------------------------

Outcome CreateFileblock(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys) {
  // Every check is made; the last that refuses is the outcome.
  Outcome refused;
  if (recordLength < MinRecordLength) refused = Outcome::Failure(ErrRecordLength);
  if (keyCount > MaxKeys) {
    refused = Outcome::Failure(ErrKeyCount);
  } else {
    // Checked before anything is erased: a bad definition must not cost
    // the database that is there.
    for (int k = 0; k < keyCount; ++k)
      if (keys.Keys[k].KeyLength < 1 || keys.Keys[k].KeyLength > MaxKeyLength) {
        refused = Outcome::Failure(ErrKeyLength);
        break;
      }
  }
  if (!HeapBlockAvailable(sizeof(Fileblock))) refused = Outcome::Failure(ErrNoMemoryCreate);
  if (!refused.Ok()) return refused;

  FileblockStems stems;
  FileEntry data, index, dialog;
  if (const Outcome split = SplitFileblockSpec(spec, stems); !split.Ok()) return split;
  if (const Outcome named = StemFileEntry(data, stems.Data.View(), DataExtension); !named.Ok()) return named;
  if (const Outcome named = StemFileEntry(index, stems.Index.View(), IndexExtension); !named.Ok()) return named;
  if (const Outcome named = StemFileEntry(dialog, stems.Data.View(), DialogExtension); !named.Ok()) return named;

  // A journal left behind would be replayed into the new database at its
  // first open, so a dialog file that cannot be removed stops the create.
  NotTheOutcome(EraseFileblock(spec));
  ClearEngineStatus();
  if (FileEntryExists(dialog))
    if (const Outcome erased = DosEraseFile(dialog); !erased.Ok()) return erased;
  ClearEngineStatus();

  Fileblock* f = platform::heap::New<Fileblock>();
  if (f == nullptr) return Outcome::Failure(ErrNoMemoryDescriptors);
  f->KeyCount = uint8_t(keyCount);
  if (!AllocateDescriptors(f, keyCount).Ok()) {
    platform::heap::Delete(f);
    return Outcome::Failure(ErrNoMemoryDescriptors);
  }
  ClearEngineStatus();
  f->DataFile = data;
  f->IndexFile = index;
  bool dataCreated = false, indexCreated = false;
  auto finish = [&](Outcome done) {
    if (!done.Ok()) {
      Quietly([&] {
        if (indexCreated) {
          if (f->IndexFile.Handle >= 0) NotTheOutcome(DosCloseFile(f->IndexFile));
          NotTheOutcome(DosEraseFile(f->IndexFile));
        }
        if (dataCreated) {
          if (f->DataFile.Handle >= 0) NotTheOutcome(DosCloseFile(f->DataFile));
          NotTheOutcome(DosEraseFile(f->DataFile));
        }
      });
    }
    FreeDescriptors(f, keyCount);
    platform::heap::Delete(f);
    return done;
  };

  if (const Outcome created = DosCreateFile(f->DataFile); !created.Ok()) return finish(created);
  dataCreated = true;
  FileDescriptor& d0 = Descriptor(*f, 0);
  d0.FreeHead = -1;
  d0.FreeCount = 0;
  d0.Highest = 0;
  d0.RecordLength = recordLength;
  d0.HeaderDirty = true;
  if (const Outcome zeroed = WriteZeros(f->DataFile, 0, recordLength); !zeroed.Ok()) return finish(zeroed);
  ClearEngineStatus();
  if (const Outcome written = WriteHeader(f, 0, 0); !written.Ok()) return finish(written);
  if (const Outcome closed = DosCloseFile(f->DataFile); !closed.Ok()) return finish(closed);
  if (keyCount == 0) return finish({});

  if (const Outcome created = DosCreateFile(f->IndexFile); !created.Ok()) return finish(created);
  indexCreated = true;
  f->PageSetSize = 0;
  f->PageSetCount = 0;
  for (int k = 1; k <= keyCount; ++k) {
    FileDescriptor& d = Descriptor(*f, k);
    d.KeyLength = keys.Keys[k - 1].KeyLength;
    d.PageBytes = CreatedPageBytes(d.KeyLength);
    d.KeyBase = f->PageSetSize;
    f->PageSetSize += d.PageBytes;
    d.EntryCount = 0;
    d.ItemsPerPage = CreatedItemsPerPage;
    d.FreeHead = -1;
    d.FreeCount = 0;
    d.Highest = 0;
    d.Root = 0;
    d.AllowDuplicates = keys.Keys[k - 1].AllowDuplicates;
    d.HeaderDirty = true;
  }
  if (const Outcome zeroed = WriteZeros(f->IndexFile, 0, f->PageSetSize); !zeroed.Ok()) return finish(zeroed);
  for (int k = 1; k <= keyCount; ++k) {
    ClearEngineStatus();
    if (const Outcome written = WriteHeader(f, k, 0); !written.Ok()) return finish(written);
  }
  return finish(DosCloseFile(f->IndexFile));
}

// ---- open ------------------------------------------------------------------------------------

Outcome OpenFileblock(Fileblock*& block, std::string_view spec, bool readOnly, bool allReadOnly, bool saveMode,
                      bool net) {
  if (allReadOnly) readOnly = true;
  if (readOnly) saveMode = false;
  const bool shared = net && !NoNetwork;
  const bool netLockTest = shared && !allReadOnly;
  const bool dialogNeeded = net ? !allReadOnly : saveMode;

  FileblockStems stems;
  FileEntry dialog;
  if (const Outcome split = SplitFileblockSpec(spec, stems); !split.Ok()) return split;
  if (const Outcome named = StemFileEntry(dialog, stems.Data.View(), DialogExtension); !named.Ok()) return named;

  bool existed = true;
  bool createdHere = false;
  bool openLocked = false;
  Fileblock* f = nullptr;
  bool dialogInBlock = false;

  Outcome failure;  // of the step that failed
  auto abandon = [&](Outcome why) {
    Quietly([&] {
      if (dialogInBlock) dialog = f->DialogFile;
      if (f != nullptr) {
        FreeNetInfo(f);
        ReleaseInnerFileblock(f);
        f = nullptr;
      }
      if (openLocked) NotTheOutcome(DriverUnlock(dialog, OpenLockPosition, 1));
      if (dialog.Handle >= 0) NotTheOutcome(DosCloseFile(dialog));
      if (createdHere) NotTheOutcome(DosEraseFile(dialog));
    });
    if (net && why.Code() == ErrAccess) return Outcome::Failure(ErrOpenLocked);
    return why;
  };

  // The dialog file; a missing one is created when it is needed.
  for (;;) {
    const Outcome opened = DosOpenFile(dialog, shared, readOnly);
    if (opened.Ok()) break;
    if (opened.Code() != ErrFileNotFound) return abandon(opened);
    existed = false;
    ClearEngineStatus();
    if (!dialogNeeded) break;
    if (readOnly) {
      return abandon(Outcome::Failure(ErrReadOnlyDialog));
    }
    if (createdHere) {
      // Created and gone again (another station erased it): the open fails, as
      // its first attempt did.
      return abandon(Outcome::Failure(ErrFileNotFound));
    }
    if (!(failure = CreateDialogFile(dialog)).Ok()) return abandon(failure);
    createdHere = true;
    if (!(failure = DosCloseFile(dialog)).Ok()) return abandon(failure);
  }

  if (netLockTest) {
    if (!DriverLock(dialog, OpenLockPosition, 1, OpenLockTimeoutMs, LockRetryDelayMs)) {
      return abandon(Outcome::Failure(ErrOpenLocked));
    }
    openLocked = true;
    // A second lock of the same byte must be refused, or locks do not
    // protect anything here.
    if (DriverLock(dialog, OpenLockPosition, 1, 0, 0)) {
      NotTheOutcome(DriverUnlock(dialog, OpenLockPosition, 1));
      return abandon(Outcome::Failure(ErrNoNetMode));
    }
  }

  // A journal goes back before the headers are read and checked: it may be
  // what makes them sound again.
  if (existed && !readOnly && JournalBeforeOpen(dialog) && (!netLockTest || ExclusiveTest(dialog)) &&
      !(failure = ReplayBeforeOpen(dialog, stems, shared)).Ok())
    return abandon(failure);
  ClearEngineStatus();
  if (!(failure = InnerOpen(f, stems, shared, readOnly)).Ok()) return abandon(failure);

  const uint16_t slotLength = SlotBytes(f->KeyCount);
  int64_t stationAreaEnd = int64_t(slotLength) * (HighestStation + 1) + StationAreaOffset;

  enum class State { None, Fresh, Clean, Repair } st = State::None;
  if (existed) {
    uint32_t size = 0;
    if (!(failure = DosFileSize(dialog, size)).Ok()) return abandon(failure);
    uint8_t head[3] = {};
    if (size >= 3 && !(failure = ReadFileAt(dialog, 0, 3, head)).Ok()) return abandon(failure);
    switch (ClassifyDialogFile(size, GetWord(head + 1), f->KeyCount, shared)) {
      case DialogState::Fresh:
        st = State::Fresh;
        break;
      case DialogState::Clean:
        st = State::Clean;
        stationAreaEnd = size;
        break;
      case DialogState::Repair:
        st = State::Repair;
        break;
    }
    // Not shared, the word 2000 at byte 1: an emptied journal, nothing to
    // replay (a read-write open cuts it).
    if (readOnly && st == State::Repair && !net && size >= 3 && GetWord(head + 1) == StationAreaWord) st = State::Fresh;
    if (readOnly && st != State::Clean && !(st == State::Fresh && !dialogNeeded)) {
      return abandon(Outcome::Failure(ErrReadOnlyDialog));
    }
  } else {
    st = dialogNeeded ? State::Fresh : State::None;
  }
  if ((st == State::Fresh || st == State::Repair) && netLockTest && !ExclusiveTest(dialog)) {
    return abandon(Outcome::Failure(ErrNotExclusive));
  }

  f->DialogFile = dialog;
  dialog.Handle = -1;
  dialogInBlock = true;
  f->ReadOnly = readOnly;
  f->SaveMode = saveMode;
  f->NetInfo = nullptr;

  if (net) {
    NetInfo* n = platform::heap::New<NetInfo>();
    if (n == nullptr) {
      return abandon(Outcome::Failure(ErrNoMemoryNet));
    }
    f->NetInfo = n;
    n->AllReadOnly = allReadOnly;
    n->StationAreaLength = int32_t(stationAreaEnd - StationAreaOffset);
    n->SlotLength = slotLength;
    n->HighestSlot = uint16_t(n->StationAreaLength / slotLength - 1);
    n->OwnStation = 0;
    if (shared && !allReadOnly && !(failure = PickStationSlot(f->DialogFile, n->OwnStation, n->HighestSlot)).Ok())
      return abandon(failure);
  }

  if (st == State::Repair) {
    if (!(failure = FileblockRepair(f)).Ok()) return abandon(failure);
    st = State::Fresh;
  }
  if (st == State::Fresh && net && dialogNeeded) {
    uint8_t bitmap[16];
    std::memset(bitmap, 0xFF, sizeof bitmap);
    if (!(failure = BroadcastChanges(f, bitmap)).Ok()) return abandon(failure);
    // On disk before the first change: a cut must not leave a station area
    // that holds neither the old bytes nor these.
    if (saveMode && !(failure = CommitDialogFile(f, true)).Ok()) return abandon(failure);
  }
  if (netLockTest) {
    openLocked = false;
    if (!DriverUnlock(f->DialogFile, OpenLockPosition, 1)) {
      return abandon(Outcome::Failure(ErrOpenUnlockFailed));
    }
  }
  if (!dialogNeeded) {
    if (f->DialogFile.Handle >= 0 && !(failure = DosCloseFile(f->DialogFile)).Ok()) return abandon(failure);
    if (!readOnly && existed) {
      // Only a leftover of this database; nobody relies on it.
      if (!DosEraseFile(f->DialogFile).Ok()) ClearEngineStatus();
    }
  }
  f->ValidityTag = FileblockValidTag;
  block = f;
  return {};
}

// ---- close ---------------------------------------------------------------------------------------

Outcome CloseFileblock(Fileblock*& block) {
  Fileblock* f = block;
  if (!FileblockRegistered(f)) return Outcome::Failure(ErrNotOpen);
  if (f->NetInfo != nullptr) {
    if (const Outcome released = ReleaseRecordLocks(f); !released.Ok()) return released;
    NetInfo& n = *f->NetInfo;
    // The write lock goes with its change notice, so nothing is lost.
    if ((n.Locked || n.ReadLocked) && !UnlockFileblock(f).Ok()) return Outcome::Failure(ErrNonRemovableLock);
  }
  if (!SharedOnNetwork(*f) && !f->SaveMode && !f->ReadOnly) {
    ClearEngineStatus();
    if (const Outcome flushed = FlushFileblock(f, false); !flushed.Ok()) return flushed;
    if (const Outcome written = WriteHeader(f, 0, ClosingInUse(f)); !written.Ok()) return written;
  } else if (!f->ReadOnly && FileblockDamaged(f)) {
    // No header is written here: the in-use byte alone tells the next open
    // of the damage.
    Quietly([&] {
      const uint8_t one = 1;
      if (Report(WriteFileAt(f->DataFile, DataInUseOffset, 1, &one))) NotTheOutcome(CommitDataFile(f));
    });
  }

  // Every file is closed, whatever failed before: the close fails as a whole.
  bool ok = true;
  auto step = [&](Outcome done) {
    if (!done.Ok()) ok = false;
  };
  if (f->NetInfo != nullptr) {
    if (f->NetInfo->OwnStation != 0) step(ReleaseStationSlot(f->DialogFile, f->NetInfo->OwnStation));
    if (!f->NetInfo->AllReadOnly && f->DialogFile.Handle >= 0) step(DosCloseFile(f->DialogFile));
    FreeNetInfo(f);
  } else if (f->SaveMode && f->DialogFile.Handle >= 0) {
    step(DosCloseFile(f->DialogFile));
  }
  DropFileblockPages(f);
  if (f->KeyCount > 0 && f->IndexFile.Handle >= 0) step(DosCloseFile(f->IndexFile));
  if (f->DataFile.Handle >= 0) step(DosCloseFile(f->DataFile));
  FreeDescriptors(f, f->KeyCount);
  f->Descriptors = nullptr;
  NotTheOutcome(UnregisterFileblock(f));
  ForgetDamage(f);
  f->ValidityTag = 0;
  platform::heap::Delete(f);
  block = nullptr;
  if (!ok) return Outcome::Failure(ErrNotClosed);
  return {};
}

// ---- erase -------------------------------------------------------------------------------------------

Outcome EraseFileblock(std::string_view spec) {
  FileblockStems stems;
  if (const Outcome split = SplitFileblockSpec(spec, stems); !split.Ok()) return split;
  FileEntry e;
  // The index and the dialog file go where they can; only the data file's
  // erase is the outcome.
  if (StemFileEntry(e, stems.Index.View(), IndexExtension).Ok()) NotTheOutcome(DosEraseFile(e));
  ClearEngineStatus();
  if (StemFileEntry(e, stems.Data.View(), DialogExtension).Ok()) NotTheOutcome(DosEraseFile(e));
  ClearEngineStatus();
  if (const Outcome named = StemFileEntry(e, stems.Data.View(), DataExtension); !named.Ok()) return named;
  return DosEraseFile(e);
}

bool FileblockCloseAll() {
  int16_t first = 0;
  OpenFileblockNode* node = OpenFileblockList;
  while (node != nullptr) {
    OpenFileblockNode* next = node->Next;
    Fileblock* f = node->Block;
    // A code left in the status words before a close that succeeds counts too.
    const Outcome closed = CloseFileblock(f);
    const int16_t code = closed.Ok() ? EngineErrorCode : closed.Code();
    if (first == 0 && code != 0) first = code;
    ClearEngineStatus();
    node = next;
  }
  ClearEngineStatus();
  if (first != 0) SetEngineError(first);
  return first == 0;
}

}  // namespace engine
