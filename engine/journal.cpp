#include "engine/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/keypages.h"
#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace engine {

namespace {

// One set per key and one for the data header (0), kept for the whole change.
int32_t JournalSetValues[MaxKeys + 1][JournalSetCapacity];
uint8_t JournalSetSize[MaxKeys + 1] = {};
uint8_t JournalSetKeys[MaxKeys + 1];  // the keys whose set is not empty
int JournalSetKeyCount = 0;

// Journal records not yet in the dialog file. They go there in one write just
// before the journal is committed (or replayed): a disk that loses some of the
// writes made since the last commit then holds the journal up to a record
// boundary, or the file's end before it. Nothing they describe was written
// over on disk before they were.
std::vector<uint8_t> Pending;
Fileblock* PendingOwner = nullptr;

// What a replay has put back already. Within one journal the first
// before-image of a header, a page or an entry's link is the one from before
// the changes; a later one (several record operations before the journal was
// emptied, say a record freed and then taken again) is skipped. Past the
// capacity the images are applied in file order.
bool HeaderReplayed[MaxKeys + 1];
constexpr int RestoredCapacity = 1024;
struct Restored {
  uint16_t KeyNr;  // 0: a data record
  int32_t Number;  // record or page number
};
Restored RestoredEntries[RestoredCapacity];
int RestoredCount = 0;

// true when the page or record was put back already; else it is noted.
bool RestoredBefore(int keyNr, int32_t number) {
  for (int i = 0; i < RestoredCount; ++i)
    if (RestoredEntries[i].KeyNr == keyNr && RestoredEntries[i].Number == number) return true;
  if (RestoredCount < RestoredCapacity) RestoredEntries[RestoredCount++] = {uint16_t(keyNr), number};
  return false;
}

// Largest page-image record: 62 items of 30-character keys.
constexpr size_t MaxPageRecordBytes =
    size_t(MaxItemsPerPage) * (MaxKeyLength + ItemHeadSize) + JournalPageHeadSize + JournalPageTrailerSize;

// Every failure of a replay ends as ErrRepairFailed; the first system error stays.
bool ReplayFailed() {
  SetEngineError(ErrRepairFailed);
  return false;
}

// The file and position of entry N of the data file (KeyNr 0) or a key.
FileEntry& EntryFile(Fileblock* f, int keyNr) { return keyNr == 0 ? f->DataFile : f->IndexFile; }
int64_t EntryPosition(const Fileblock* f, int keyNr, int32_t n) {
  const FileDescriptor& d = *f->Descriptors[keyNr];
  return keyNr == 0 ? RecordPosition(n, d.RecordLength) : PagePosition(n, f->PageSetSize, d.KeyBase);
}

bool WriteLinkAt(Fileblock* f, int keyNr, int32_t n, int32_t link) {
  uint8_t bytes[4];
  PutLong(bytes, link);
  return WriteFileAt(EntryFile(f, keyNr), EntryPosition(f, keyNr, n), 4, bytes);
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// A page-image record whose kind word (its Count) was read.
bool ReplayPage(Fileblock* f, int count) {
  uint8_t word[2];
  if (!ReadExact(f->DialogFile, word, 2)) return false;
  int keyNr = GetWord(word);
  if (!InRange(keyNr, 1, f->KeyCount)) return ReplayFailed();
  FileDescriptor& d = *f->Descriptors[keyNr];
  if (count > d.ItemsPerPage) return ReplayFailed();
  int kl = d.KeyLength;
  int32_t items = count * ItemBytes(kl);
  uint8_t rec[MaxPageRecordBytes];
  // The 2 bytes that are not significant, the items, PageNumber, LeftChild.
  if (!ReadExact(f->DialogFile, rec, uint32_t(items + 10))) return false;
  const uint8_t* itemBytesAt = rec + 2;
  int32_t pageNumber = GetLong(rec + 2 + items);
  int32_t leftChild = GetLong(rec + 6 + items);
  if (!InRange(pageNumber, 1, d.Highest)) return ReplayFailed();
  // The image must be a sound page of this key before it goes into the file.
  bool leaf = leftChild == 0;
  if (!leaf && !InRange(leftChild, 1, d.Highest)) return ReplayFailed();
  for (int i = 0; i < count; ++i) {
    const uint8_t* item = itemBytesAt + i * ItemBytes(kl);
    int32_t child = GetLong(item + 4);
    if (leaf ? child != 0 : !InRange(child, 1, d.Highest)) return ReplayFailed();
    if (item[8] > kl) return ReplayFailed();
  }
  if (RestoredBefore(keyNr, pageNumber)) return true;
  uint8_t page[MaxPageRecordBytes];
  PutWord(page, uint16_t(count));
  PutLong(page + 2, leftChild);
  std::memcpy(page + PageHeadSize, itemBytesAt, size_t(items));
  int64_t at = PagePosition(pageNumber, f->PageSetSize, d.KeyBase);
  int64_t size = PackedPageBytes(count, kl);
  if (!WithinFormat(at, size)) return ReplayFailed();
  if (!WriteFileAt(f->IndexFile, at, size, page)) return ReplayFailed();
  return true;
}

bool ReplayHeader(Fileblock* f) {
  uint8_t rec[JournalHeaderRecordSize - 2];
  if (!ReadExact(f->DialogFile, rec, sizeof rec)) return false;
  int keyNr = GetWord(rec);
  const uint8_t* image = rec + 2;
  int32_t reusedLink = GetLong(rec + 2 + HeaderImageSize);
  if (!InRange(keyNr, 0, f->KeyCount)) return ReplayFailed();
  FileDescriptor& d = *f->Descriptors[keyNr];
  int32_t freeHead, freeCount, highest;
  int32_t root = 0, entryCount = 0;
  bool allowDuplicates = false;
  if (keyNr == 0) {
    DataHeader h = DecodeDataHeader(image);
    // The geometry of the open Fileblock is not the journal's to change.
    if (h.RecordLength != d.RecordLength || h.KeyCount != f->KeyCount || !SoundDataHeader(h)) return ReplayFailed();
    freeHead = h.FreeHead;
    freeCount = h.FreeCount;
    highest = h.HighestRecord;
  } else {
    KeyHeader h = DecodeKeyHeader(image);
    if (h.PageBytes != d.PageBytes || EffectiveItemsPerPage(h.ItemsPerPage) != d.ItemsPerPage ||
        h.HighestPage > f->PageSetCount || !SoundKeyHeader(h))
      return ReplayFailed();
    freeHead = h.FreeHead;
    freeCount = h.FreeCount;
    highest = h.HighestPage;
    root = h.Root;
    allowDuplicates = h.AllowDuplicates != 0;
    entryCount = h.EntryCount;
  }
  if (reusedLink != -2) {
    if (reusedLink != -1 && !InRange(reusedLink, 1, highest)) return ReplayFailed();
    if (!InRange(freeHead, 1, highest)) return ReplayFailed();
  }
  if (HeaderReplayed[keyNr]) return true;
  HeaderReplayed[keyNr] = true;
  // The operation took the image's FreeHead from the list: its link goes back.
  if (reusedLink != -2 && !RestoredBefore(keyNr, freeHead) && !WriteLinkAt(f, keyNr, freeHead, reusedLink))
    return ReplayFailed();
  if (keyNr != 0) {
    d.Root = root;
    d.AllowDuplicates = allowDuplicates;
    d.EntryCount = entryCount;
  }
  d.FreeHead = freeHead;
  d.FreeCount = freeCount;
  d.Highest = highest;
  if (!WriteHeader(f, keyNr, 0)) return ReplayFailed();
  d.HeaderDirty = false;
  return true;
}

bool ReplayLink(Fileblock* f) {
  uint8_t rec[JournalLinkRecordSize - 2];
  if (!ReadExact(f->DialogFile, rec, sizeof rec)) return false;
  int keyNr = GetWord(rec);
  int32_t entry = GetLong(rec + 2);
  int32_t oldLink = GetLong(rec + 6);
  if (!InRange(keyNr, 0, f->KeyCount)) return ReplayFailed();
  const FileDescriptor& d = *f->Descriptors[keyNr];
  if (!InRange(entry, 1, d.Highest)) return ReplayFailed();
  bool linkOk = oldLink == -1 || InRange(oldLink, 1, d.Highest) || (keyNr == 0 && oldLink == 0);
  if (!linkOk) return ReplayFailed();
  if (RestoredBefore(keyNr, entry)) return true;
  if (!WriteLinkAt(f, keyNr, entry, oldLink)) return ReplayFailed();
  return true;
}

bool ReplayRecord(Fileblock* f) {
  uint8_t rec[JournalRecordHeadSize - 2];
  if (!ReadExact(f->DialogFile, rec, sizeof rec)) return false;
  const int keyNr = GetWord(rec);
  const int32_t ref = GetLong(rec + 2);
  const FileDescriptor& d = *f->Descriptors[0];
  if (keyNr != 0 || !InRange(ref, 1, d.Highest) || d.RecordLength < 1) return ReplayFailed();
  // A record cut short by the interruption ends the journal unapplied.
  const platform::dos::Result here = platform::dos::Position(f->DialogFile.Handle);
  uint32_t size = 0;
  if (!here.Ok() || !DosFileSize(f->DialogFile, size)) return ReplayFailed();
  if (int64_t(here.count) + d.RecordLength > int64_t(size)) {
    SetEngineError(ErrFileRead);
    return false;
  }
  const bool skip = RestoredBefore(0, ref);
  const int64_t at = RecordPosition(ref, d.RecordLength);
  uint8_t piece[1024];
  for (int64_t done = 0; done < d.RecordLength;) {
    const uint32_t n = uint32_t(std::min<int64_t>(sizeof piece, d.RecordLength - done));
    if (!DosSeek(f->DialogFile, int64_t(here.count) + done) || !ReadExact(f->DialogFile, piece, n))
      return ReplayFailed();
    if (!skip && !WriteFileAt(f->DataFile, at + done, n, piece)) return ReplayFailed();
    done += n;
  }
  return DosSeek(f->DialogFile, int64_t(here.count) + d.RecordLength) || ReplayFailed();
}

// A record stored by the undone change behind the restored last one is cut
// off: a rebuild, which takes the records by the file's length, must not
// bring it back.
bool CutStoredBeyondHighest(Fileblock* f) {
  const FileDescriptor& d = *f->Descriptors[0];
  uint32_t size = 0;
  if (!DosFileSize(f->DataFile, size)) return false;
  const int64_t end = RecordPosition(d.Highest, d.RecordLength) + d.RecordLength;
  if (int64_t(size) <= end) return true;
  return WriteFileAt(f->DataFile, end, 0, nullptr);
}

// The restored headers and pages reach the disk before the journal goes.
bool CommitRestoredFiles(Fileblock* f, bool flushHeader) {
  if (!SaveModeCommits(*f)) return true;
  if (!(flushHeader ? FlushDataHeader(f) : CommitDataFile(f))) return false;
  if (f->KeyCount > 0 && !CommitIndexFile(f)) return false;
  return true;
}

// Keeps a record for the journal of F. A journal begins at byte 1: a dialog
// file that may still hold a station area (just opened, or written by an
// unlock) is emptied first.
bool Append(Fileblock* f, const uint8_t* rec, size_t size) {
  if (PendingOwner != f && !Pending.empty() && !WriteJournal(PendingOwner)) return false;
  if (f->JournalEnd < 1 && !EmptyJournal(f)) return false;
  PendingOwner = f;
  Pending.insert(Pending.end(), rec, rec + size);
  return true;
}

}  // namespace

bool JournalHeader(Fileblock* f, int keyNr, const uint8_t image[HeaderImageSize], int32_t reusedLink) {
  if (!EngineStatus) return false;
  uint8_t rec[JournalHeaderRecordSize];
  PutWord(rec, JournalHeaderKind);
  PutWord(rec + 2, uint16_t(keyNr));
  std::memcpy(rec + 4, image, HeaderImageSize);
  PutLong(rec + 4 + HeaderImageSize, reusedLink);
  return Append(f, rec, sizeof rec);
}

bool JournalPage(PageBuffer* buffer) {
  if (!EngineStatus) return false;
  PageNode* node = PageNodeOf(buffer);
  Fileblock* f = node->Fileblock;
  const FileDescriptor& d = *f->Descriptors[node->KeyNr];
  int count = PageCount(buffer);
  // Count is the record's kind: an empty page cannot be journalled, and the
  // tree operations journal every page before they empty it.
  if (count < 1 || count > d.ItemsPerPage) {
    SetEngineError(ErrConsistency);
    return false;
  }
  int kl = d.KeyLength;
  uint8_t rec[MaxPageRecordBytes];
  PutWord(rec, uint16_t(count));
  PutWord(rec + 2, node->KeyNr);
  PutWord(rec + 4, 0);
  uint8_t* out = rec + JournalPageHeadSize;
  for (int i = 1; i <= count; ++i, out += ItemBytes(kl)) std::memcpy(out, ItemSlot(buffer, i), size_t(ItemBytes(kl)));
  PutLong(out, node->PageNumber);
  PutLong(out + 4, PageLeftChild(buffer));
  if (!Append(f, rec, size_t(JournalPageRecordSize(count, kl)))) return false;
  MarkPageJournalled(node);
  return true;
}

bool JournalLink(Fileblock* f, int keyNr, int32_t entry, int32_t oldLink) {
  if (!EngineStatus) return false;
  uint8_t rec[JournalLinkRecordSize];
  PutWord(rec, JournalLinkKind);
  PutWord(rec + 2, uint16_t(keyNr));
  PutLong(rec + 4, entry);
  PutLong(rec + 8, oldLink);
  return Append(f, rec, sizeof rec);
}

bool JournalRecord(Fileblock* f, int32_t ref, const void* record) {
  if (!EngineStatus) return false;
  const int32_t length = f->Descriptors[0]->RecordLength;
  uint8_t head[JournalRecordHeadSize];
  PutWord(head, JournalRecordKind);
  PutWord(head + 2, 0);
  PutLong(head + 4, ref);
  if (!Append(f, head, sizeof head)) return false;
  const auto* bytes = static_cast<const uint8_t*>(record);
  Pending.insert(Pending.end(), bytes, bytes + length);
  return true;
}

bool WriteJournal(Fileblock* f) {
  if (PendingOwner != f || Pending.empty()) return true;
  // The word of a station area behind the last record ends a replay there,
  // whatever an earlier use of the file left behind it.
  const size_t size = Pending.size();
  if (f->JournalEnd == 1) std::memcpy(f->JournalHead, Pending.data(), 2);
  Pending.push_back(uint8_t(StationAreaWord & 0xFF));
  Pending.push_back(uint8_t(StationAreaWord >> 8));
  const bool ok = WriteFileAt(f->DialogFile, f->JournalEnd, int64_t(Pending.size()), Pending.data());
  Pending.resize(size);
  if (!ok) return false;
  const int64_t end = f->JournalEnd + int64_t(Pending.size());
  if (f->DialogSize < 0 || end > f->DialogSize) {
    f->DialogFile.Resized = true;
    f->DialogSize = end;
  }
  f->JournalEnd += int64_t(size);
  Pending.clear();
  return true;
}

void ClearJournalSet() {
  for (int i = 0; i < JournalSetKeyCount; ++i) JournalSetSize[JournalSetKeys[i]] = 0;
  JournalSetKeyCount = 0;
}

bool JournalSetAdd(int keyNr, int32_t value) {
  if (keyNr < 0 || keyNr > MaxKeys) {
    SetEngineError(ErrConsistency);
    return false;
  }
  const int32_t* values = JournalSetValues[keyNr];
  uint8_t& size = JournalSetSize[keyNr];
  for (int i = 0; i < size; ++i)
    if (values[i] == value) return true;
  if (size == JournalSetCapacity) {
    // Journalling a page twice would replay its changed image last.
    SetEngineError(ErrConsistency);
    return false;
  }
  if (size == 0) JournalSetKeys[JournalSetKeyCount++] = uint8_t(keyNr);
  JournalSetValues[keyNr][size++] = value;
  return false;
}

bool EmptyJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  if (!WriteFileAt(f->DialogFile, 1, 0, nullptr)) return false;
  f->JournalEnd = 1;
  f->DialogSize = 1;
  return true;
}

bool EndJournal(Fileblock* f) {
  // A station area must keep its length: there the file is cut.
  if (f->NetInfo != nullptr) return TruncateJournal(f);
  if (PendingOwner == f) Pending.clear();
  if (f->JournalEnd == 1 && !f->DialogFile.Written) return true;
  if (f->JournalEnd == 1) return CommitDialogFile(f, true);
  uint8_t word[2];
  PutWord(word, StationAreaWord);
  if (!WriteFileAt(f->DialogFile, 1, 2, word)) return false;
  if (CommitDialogFile(f, true)) {
    f->JournalEnd = 1;
    return true;
  }
  // Not on disk: the journal is made whole again, so that its replay puts
  // back the change that is then reported failed.
  EngineStatusBlock failure;
  SaveEngineStatus(failure);
  ClearEngineStatus();
  WriteFileAt(f->DialogFile, 1, 2, f->JournalHead);
  RestoreEngineStatus(failure);
  return false;
}

bool TruncateJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  // Emptied and committed already, and not written since.
  if (f->JournalEnd == 1 && !f->DialogFile.Written) return true;
  if (!EmptyJournal(f)) return false;
  if (SaveModeCommits(*f)) return CommitDialogFile(f, true);
  return true;
}

bool JournalOwed(const Fileblock* f) { return (PendingOwner == f && !Pending.empty()) || f->DialogFile.Written; }

void ForgetJournal(const Fileblock* f) {
  if (PendingOwner == f) {
    Pending.clear();
    PendingOwner = nullptr;
  }
}

namespace {

bool ReplayJournal(Fileblock* f);

}  // namespace

bool FileblockRepair(Fileblock* f) {
  if (f->ReadOnly) {
    SetEngineError(ErrRepairReadOnly);
    return false;
  }
  // Records still in memory go to the file first: the replay puts back the
  // headers in memory too.
  if (!WriteJournal(f)) {
    ForgetJournal(f);
    SetEngineError(ErrRepairFailed);
    return false;
  }
  // The replay maps pages of its own; a mapping saved by the caller is left to it.
  const bool saved = ReplayContextSave != nullptr && ReplayContextSave();
  const bool ok = ReplayJournal(f);
  if (saved && ReplayContextRestore != nullptr) ReplayContextRestore();
  return ok;
}

namespace {

bool ReplayJournal(Fileblock* f) {
  ClearEngineStatus();
  DropFileblockPages(f);
  for (bool& done : HeaderReplayed) done = false;
  RestoredCount = 0;
  // Byte 0 is written back as it is, so that a journal that cannot be
  // replayed stays exactly as it was found (a file cut to nothing by a
  // crash gets its byte back).
  uint8_t byte = 0;
  if (!DosSeek(f->DialogFile, 0)) return ReplayFailed();
  if (!ReadExact(f->DialogFile, &byte, 1)) {
    if (EngineErrorCode != ErrFileRead) return ReplayFailed();
    ClearEngineStatus();
    byte = 0;
  }
  if (!DosSeek(f->DialogFile, 0) || !WriteExact(f->DialogFile, &byte, 1)) return ReplayFailed();
  bool stationArea = false;
  for (;;) {
    uint8_t word[2];
    if (!ReadExact(f->DialogFile, word, 2)) break;
    uint16_t kind = GetWord(word);
    if (kind >= 1 && kind <= MaxItemsPerPage) {
      if (!ReplayPage(f, kind)) break;
    } else if (kind == JournalHeaderKind) {
      if (!ReplayHeader(f)) break;
    } else if (kind == JournalLinkKind) {
      if (!ReplayLink(f)) break;
    } else if (kind == JournalRecordKind) {
      if (!ReplayRecord(f)) break;
    } else if (kind == StationAreaWord) {
      stationArea = true;
      break;
    } else {
      ReplayFailed();
      break;
    }
  }
  if (!stationArea && EngineErrorCode != ErrFileRead) return ReplayFailed();
  // The end of the journal, a last record cut short (every complete record
  // was applied), or a station area.
  ClearEngineStatus();
  if (HeaderReplayed[0] && !CutStoredBeyondHighest(f)) return ReplayFailed();
  if (!CommitRestoredFiles(f, stationArea)) return ReplayFailed();
  if (!TruncateJournal(f)) return ReplayFailed();
  return true;
}

}  // namespace

}  // namespace engine
