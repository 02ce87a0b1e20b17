#include "engine/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/keypages.h"
#include "engine/lifecycle.h"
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

// Journal records not yet in the dialog file. They go there as one piece just
// before the journal is committed (or replayed); nothing they describe was
// written over on disk before they were.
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
constexpr Outcome RepairFailed = Outcome::Failure(ErrRepairFailed);

// The file and position of entry N of the data file (KeyNr 0) or a key.
FileEntry& EntryFile(Fileblock* f, int keyNr) { return keyNr == 0 ? f->DataFile : f->IndexFile; }
int64_t EntryPosition(const Fileblock* f, int keyNr, int32_t n) {
  const FileDescriptor& d = *f->Descriptors[keyNr];
  return keyNr == 0 ? RecordPosition(n, d.RecordLength) : PagePosition(n, f->PageSetSize, d.KeyBase);
}

Outcome WriteLinkAt(Fileblock* f, int keyNr, int32_t n, int32_t link) {
  uint8_t bytes[4];
  PutLong(bytes, link);
  return WriteFileAt(EntryFile(f, keyNr), EntryPosition(f, keyNr, n), 4, bytes);
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// A page-image record whose kind word (its Count) was read.
Outcome ReplayPage(Fileblock* f, int count) {
  uint8_t word[2];
  if (const Outcome read = ReadExact(f->DialogFile, word, 2); !read.Ok()) return read;
  int keyNr = GetWord(word);
  if (!InRange(keyNr, 1, f->KeyCount)) return RepairFailed;
  FileDescriptor& d = *f->Descriptors[keyNr];
  if (count > d.ItemsPerPage) return RepairFailed;
  int kl = d.KeyLength;
  int32_t items = count * ItemBytes(kl);
  uint8_t rec[MaxPageRecordBytes];
  // The 2 bytes that are not significant, the items, PageNumber, LeftChild.
  if (const Outcome read = ReadExact(f->DialogFile, rec, uint32_t(items + 10)); !read.Ok()) return read;
  const uint8_t* itemBytesAt = rec + 2;
  int32_t pageNumber = GetLong(rec + 2 + items);
  int32_t leftChild = GetLong(rec + 6 + items);
  if (!InRange(pageNumber, 1, d.Highest)) return RepairFailed;
  // The image must be a sound page of this key before it goes into the file.
  bool leaf = leftChild == 0;
  if (!leaf && !InRange(leftChild, 1, d.Highest)) return RepairFailed;
  for (int i = 0; i < count; ++i) {
    const uint8_t* item = itemBytesAt + i * ItemBytes(kl);
    int32_t child = GetLong(item + 4);
    if (leaf ? child != 0 : !InRange(child, 1, d.Highest)) return RepairFailed;
    if (item[8] > kl) return RepairFailed;
  }
  if (RestoredBefore(keyNr, pageNumber)) return {};
  uint8_t page[MaxPageRecordBytes];
  PutWord(page, uint16_t(count));
  PutLong(page + 2, leftChild);
  std::memcpy(page + PageHeadSize, itemBytesAt, size_t(items));
  int64_t at = PagePosition(pageNumber, f->PageSetSize, d.KeyBase);
  int64_t size = PackedPageBytes(count, kl);
  if (!WithinFormat(at, size)) return RepairFailed;
  if (!WriteFileAt(f->IndexFile, at, size, page).Ok()) return RepairFailed;
  return {};
}

Outcome ReplayHeader(Fileblock* f) {
  uint8_t rec[JournalHeaderRecordSize - 2];
  if (const Outcome read = ReadExact(f->DialogFile, rec, sizeof rec); !read.Ok()) return read;
  int keyNr = GetWord(rec);
  const uint8_t* image = rec + 2;
  int32_t reusedLink = GetLong(rec + 2 + HeaderImageSize);
  if (!InRange(keyNr, 0, f->KeyCount)) return RepairFailed;
  FileDescriptor& d = *f->Descriptors[keyNr];
  int32_t freeHead, freeCount, highest;
  int32_t root = 0, entryCount = 0;
  bool allowDuplicates = false;
  if (keyNr == 0) {
    DataHeader h = DecodeDataHeader(image);
    // The geometry of the open Fileblock is not the journal's to change.
    if (h.RecordLength != d.RecordLength || h.KeyCount != f->KeyCount || !SoundDataHeader(h)) return RepairFailed;
    freeHead = h.FreeHead;
    freeCount = h.FreeCount;
    highest = h.HighestRecord;
  } else {
    KeyHeader h = DecodeKeyHeader(image);
    if (h.PageBytes != d.PageBytes || EffectiveItemsPerPage(h.ItemsPerPage) != d.ItemsPerPage ||
        h.HighestPage > f->PageSetCount || !SoundKeyHeader(h))
      return RepairFailed;
    freeHead = h.FreeHead;
    freeCount = h.FreeCount;
    highest = h.HighestPage;
    root = h.Root;
    allowDuplicates = h.AllowDuplicates != 0;
    entryCount = h.EntryCount;
  }
  if (reusedLink != -2) {
    if (reusedLink != -1 && !InRange(reusedLink, 1, highest)) return RepairFailed;
    if (!InRange(freeHead, 1, highest)) return RepairFailed;
  }
  if (HeaderReplayed[keyNr]) return {};
  HeaderReplayed[keyNr] = true;
  // The operation took the image's FreeHead from the list: its link goes back.
  if (reusedLink != -2 && !RestoredBefore(keyNr, freeHead) && !WriteLinkAt(f, keyNr, freeHead, reusedLink).Ok())
    return RepairFailed;
  if (keyNr != 0) {
    d.Root = root;
    d.AllowDuplicates = allowDuplicates;
    d.EntryCount = entryCount;
  }
  d.FreeHead = freeHead;
  d.FreeCount = freeCount;
  d.Highest = highest;
  if (!WriteHeader(f, keyNr, 0).Ok()) return RepairFailed;
  d.HeaderDirty = false;
  return {};
}

Outcome ReplayLink(Fileblock* f) {
  uint8_t rec[JournalLinkRecordSize - 2];
  if (const Outcome read = ReadExact(f->DialogFile, rec, sizeof rec); !read.Ok()) return read;
  int keyNr = GetWord(rec);
  int32_t entry = GetLong(rec + 2);
  int32_t oldLink = GetLong(rec + 6);
  if (!InRange(keyNr, 0, f->KeyCount)) return RepairFailed;
  const FileDescriptor& d = *f->Descriptors[keyNr];
  if (!InRange(entry, 1, d.Highest)) return RepairFailed;
  bool linkOk = oldLink == -1 || InRange(oldLink, 1, d.Highest) || (keyNr == 0 && oldLink == 0);
  if (!linkOk) return RepairFailed;
  if (RestoredBefore(keyNr, entry)) return {};
  if (!WriteLinkAt(f, keyNr, entry, oldLink).Ok()) return RepairFailed;
  return {};
}

Outcome ReplayRecord(Fileblock* f) {
  uint8_t rec[JournalRecordHeadSize - 2];
  if (const Outcome read = ReadExact(f->DialogFile, rec, sizeof rec); !read.Ok()) return read;
  const int keyNr = GetWord(rec);
  const int32_t ref = GetLong(rec + 2);
  const FileDescriptor& d = *f->Descriptors[0];
  if (keyNr != 0 || !InRange(ref, 1, d.Highest) || d.RecordLength < 1) return RepairFailed;
  // A record cut short by the interruption ends the journal unapplied.
  const platform::dos::Result here = platform::dos::Position(f->DialogFile.Handle);
  uint32_t size = 0;
  if (!here.Ok() || !DosFileSize(f->DialogFile, size).Ok()) return RepairFailed;
  if (int64_t(here.count) + d.RecordLength > int64_t(size)) return Outcome::Failure(ErrFileRead);
  const bool skip = RestoredBefore(0, ref);
  const int64_t at = RecordPosition(ref, d.RecordLength);
  uint8_t piece[1024];
  for (int64_t done = 0; done < d.RecordLength;) {
    const uint32_t n = uint32_t(std::min<int64_t>(sizeof piece, d.RecordLength - done));
    if (!DosSeek(f->DialogFile, int64_t(here.count) + done).Ok() || !ReadExact(f->DialogFile, piece, n).Ok())
      return RepairFailed;
    if (!skip && !WriteFileAt(f->DataFile, at + done, n, piece).Ok()) return RepairFailed;
    done += n;
  }
  return DosSeek(f->DialogFile, int64_t(here.count) + d.RecordLength).Ok() ? Outcome() : RepairFailed;
}

// A record stored by the undone change behind the restored last one is cut
// off: a rebuild, which takes the records by the file's length, must not
// bring it back.
Outcome CutStoredBeyondHighest(Fileblock* f) {
  const FileDescriptor& d = *f->Descriptors[0];
  uint32_t size = 0;
  if (const Outcome sized = DosFileSize(f->DataFile, size); !sized.Ok()) return sized;
  const int64_t end = RecordPosition(d.Highest, d.RecordLength) + d.RecordLength;
  if (int64_t(size) <= end) return {};
  return WriteFileAt(f->DataFile, end, 0, nullptr);
}

// The restored headers and pages reach the disk before the journal goes.
Outcome CommitRestoredFiles(Fileblock* f, bool flushHeader) {
  if (!SaveModeCommits(*f)) return {};
  if (flushHeader) {
    if (!FlushDataHeader(f)) return StatusFailure();
  } else if (const Outcome committed = CommitDataFile(f); !committed.Ok()) {
    return committed;
  }
  if (f->KeyCount > 0) return CommitIndexFile(f);
  return {};
}

// Keeps a record for the journal of F. A journal begins at byte 1, over a
// station area or an emptied journal (just opened, or written by an unlock).
Outcome Append(Fileblock* f, const uint8_t* rec, size_t size) {
  if (PendingOwner != f && !Pending.empty()) {
    if (const Outcome written = WriteJournal(PendingOwner); !written.Ok()) return written;
  }
  if (f->JournalEnd < 1) RestartJournal(f);
  PendingOwner = f;
  Pending.insert(Pending.end(), rec, rec + size);
  return {};
}

// Keeps a before-image of Count bytes at Position of the data or index file.
Outcome AppendImage(Fileblock* f, uint8_t file, int64_t position, const uint8_t* bytes, size_t count) {
  if (!WithinFormat(position, int64_t(count))) return Outcome::Failure(ErrConsistency);
  uint8_t head[JournalImageHeadSize];
  head[0] = file;
  PutLong(head + 1, int32_t(position));
  PutLong(head + 5, int32_t(count));
  if (const Outcome appended = Append(f, head, sizeof head); !appended.Ok()) return appended;
  Pending.insert(Pending.end(), bytes, bytes + count);
  return {};
}

uint8_t EntryFileKind(int keyNr) { return keyNr == 0 ? JournalDataFile : JournalIndexFile; }

uint32_t NextJournalSerial() {
  static uint32_t serial = [] {
    std::random_device r;
    return r() ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return ++serial;
}

}  // namespace

Outcome JournalHeader(Fileblock* f, int keyNr, const uint8_t image[HeaderImageSize], int32_t reusedLink) {
  if (!EngineStatus) return StatusFailure();
  const Outcome kept = keyNr == 0
                           ? AppendImage(f, JournalDataFile, 0, image, DataHeaderSize)
                           : AppendImage(f, JournalIndexFile, f->Descriptors[keyNr]->KeyBase, image, KeyHeaderSize);
  if (!kept.Ok()) return kept;
  // The entry the operation took from the free list held ReusedLink.
  const int32_t taken = GetLong(image);
  if (reusedLink == -2 || taken < 1) return {};
  uint8_t link[4];
  PutLong(link, reusedLink);
  return AppendImage(f, EntryFileKind(keyNr), EntryPosition(f, keyNr, taken), link, 4);
}

Outcome JournalPage(PageBuffer* buffer) {
  if (!EngineStatus) return StatusFailure();
  PageNode* node = PageNodeOf(buffer);
  Fileblock* f = node->Fileblock;
  const FileDescriptor& d = *f->Descriptors[node->KeyNr];
  int count = PageCount(buffer);
  // The tree operations journal every page before they empty it.
  if (count < 1 || count > d.ItemsPerPage) return Outcome::Failure(ErrConsistency);
  int kl = d.KeyLength;
  // The page as it stands on disk: Count, LeftChild, the packed items.
  uint8_t page[MaxPageRecordBytes];
  PutWord(page, uint16_t(count));
  PutLong(page + 2, PageLeftChild(buffer));
  uint8_t* out = page + PageHeadSize;
  for (int i = 1; i <= count; ++i, out += ItemBytes(kl)) std::memcpy(out, ItemSlot(buffer, i), size_t(ItemBytes(kl)));
  if (const Outcome kept = AppendImage(f, JournalIndexFile, PagePosition(node->PageNumber, f->PageSetSize, d.KeyBase),
                                       page, size_t(PackedPageBytes(count, kl)));
      !kept.Ok())
    return kept;
  MarkPageJournalled(node);
  return {};
}

Outcome JournalLink(Fileblock* f, int keyNr, int32_t entry, int32_t oldLink) {
  if (!EngineStatus) return StatusFailure();
  uint8_t link[4];
  PutLong(link, oldLink);
  return AppendImage(f, EntryFileKind(keyNr), EntryPosition(f, keyNr, entry), link, 4);
}

Outcome JournalRecord(Fileblock* f, int32_t ref, const void* record) {
  if (!EngineStatus) return StatusFailure();
  const int32_t length = f->Descriptors[0]->RecordLength;
  return AppendImage(f, JournalDataFile, RecordPosition(ref, length), static_cast<const uint8_t*>(record),
                     size_t(length));
}

Outcome WriteJournal(Fileblock* f) {
  if (PendingOwner != f || Pending.empty()) return {};
  // A new journal gets a new number: no piece of an older one behind it is
  // taken for one of its own.
  const bool first = f->JournalEnd == 1;
  if (first) f->JournalSerial = NextJournalSerial();
  uint8_t head[JournalPieceHeadSize];
  PutWord(head, JournalPieceKind);
  PutLong(head + 2, int32_t(f->JournalSerial));
  PutLong(head + 6, int32_t(Pending.size()));
  PutLong(head + 10, int32_t(Crc32(0, Pending.data(), Pending.size())));
  PutLong(head + 14, int32_t(Crc32(0, head + 2, 12)));
  std::vector<uint8_t> piece(head, head + sizeof head);
  if (first) {
    piece.resize(size_t(JournalHeadCopyAt - 1), 0);
    piece.insert(piece.end(), head, head + sizeof head);
  }
  piece.insert(piece.end(), Pending.begin(), Pending.end());
  if (first) std::memcpy(f->JournalHead, piece.data(), 2);
  if (const Outcome written = WriteFileAt(f->DialogFile, f->JournalEnd, int64_t(piece.size()), piece.data());
      !written.Ok())
    return written;
  const int64_t end = f->JournalEnd + int64_t(piece.size());
  if (f->DialogSize < 0 || end > f->DialogSize) {
    f->DialogFile.Resized = true;
    f->DialogSize = end;
  }
  f->JournalEnd = end;
  Pending.clear();
  return {};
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

void RestartJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  f->JournalEnd = 1;
}

Outcome EmptyJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  if (const Outcome cut = WriteFileAt(f->DialogFile, 1, 0, nullptr); !cut.Ok()) return cut;
  f->JournalEnd = 1;
  f->DialogSize = 1;
  return {};
}

Outcome EndJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  if (f->JournalEnd == 1 && !f->DialogFile.Written) return {};
  if (f->JournalEnd == 1) return CommitDialogFile(f, true);
  uint8_t word[2];
  PutWord(word, StationAreaWord);
  if (const Outcome ended = WriteFileAt(f->DialogFile, 1, 2, word); !ended.Ok()) return ended;
  const Outcome committed = CommitDialogFile(f, true);
  if (committed.Ok()) {
    f->JournalEnd = 1;
    return {};
  }
  // Not on disk: the journal is made whole again, so that its replay puts
  // back the change that is then reported failed.
  const KeepEngineStatus notes;
  NotTheOutcome(WriteFileAt(f->DialogFile, 1, 2, f->JournalHead));
  return committed;
}

Outcome TruncateJournal(Fileblock* f) {
  if (PendingOwner == f) Pending.clear();
  // Emptied and committed already, and not written since.
  if (f->JournalEnd == 1 && !f->DialogFile.Written) return {};
  if (const Outcome emptied = EmptyJournal(f); !emptied.Ok()) return emptied;
  if (SaveModeCommits(*f)) return CommitDialogFile(f, true);
  return {};
}

bool JournalOwed(const Fileblock* f) { return (PendingOwner == f && !Pending.empty()) || f->DialogFile.Written; }

void ForgetJournal(const Fileblock* f) {
  if (PendingOwner == f) {
    Pending.clear();
    PendingOwner = nullptr;
  }
}

namespace {

Outcome ReplayJournal(Fileblock* f);

// A journal of the first format: its first word is a record's kind.
bool FirstFormatKind(uint16_t word) {
  return (word >= 1 && word <= MaxItemsPerPage) || word == JournalHeaderKind || word == JournalLinkKind ||
         word == JournalRecordKind;
}

// The word at byte 1 of the dialog file; false when it has none (or cannot be read).
bool FirstWord(FileEntry& dialog, uint16_t& word) {
  uint32_t size = 0;
  uint8_t head[3];
  if (!DosFileSize(dialog, size).Ok() || size < 3 || !ReadFileAt(dialog, 0, 3, head).Ok()) return false;
  word = GetWord(head + 1);
  return true;
}

// What the dialog file holds from byte 1.
enum class Found { Foreign, Incomplete, Replayed };

// A piece's head that proves itself. AnyWord: the first head, whose word the
// end of the journal writes over in place (a cut may leave neither word).
bool ReadPieceHead(FileEntry& dialog, int64_t at, uint32_t size, uint8_t head[JournalPieceHeadSize], bool anyWord) {
  if (at + int64_t(JournalPieceHeadSize) > int64_t(size)) return false;
  if (!ReadFileAt(dialog, at, JournalPieceHeadSize, head).Ok()) return false;
  return (anyWord || GetWord(head) == JournalPieceKind) && uint32_t(GetLong(head + 14)) == Crc32(0, head + 2, 12);
}

// Reads the pieces of a journal that prove themselves and puts their images
// back, last first, onto Data and Index (null without an index file); then
// a data file longer than its restored header counts is cut, and both files
// are committed. Found tells whether the journal was none of ours, one never
// acted on (its first piece does not prove itself) or one replayed. A piece
// that proves itself but does not read as images, or a failed read, write or
// commit: a failure.
Outcome ApplyProvedJournal(FileEntry& dialog, FileEntry& data, FileEntry* index, bool shared, Found& found) {
  found = Found::Foreign;
  uint32_t size = 0;
  if (const Outcome sized = DosFileSize(dialog, size); !sized.Ok()) return sized;
  uint8_t head[JournalPieceHeadSize];
  if (!ReadPieceHead(dialog, 1, size, head, true)) {
    // A head that cannot be read is none: what its read noted is no failure.
    ForgetDosNotes();
    // Only the second head: a first sector that holds neither the old nor
    // the new bytes. The word alone: the journal's bytes reached the disk
    // only as far as the file's old length. Zeros where the heads go: a
    // length that reached the disk without the journal's bytes. None of
    // these journals was acted on. (The second head is never replayed from:
    // it may be an older journal's.)
    uint8_t start[JournalFirstRecordsAt] = {};
    const int64_t n = std::min<int64_t>(size, JournalFirstRecordsAt) - 1;
    if (n > 0) {
      if (const Outcome read = ReadFileAt(dialog, 1, n, start); !read.Ok()) return read;
    }
    if (ReadPieceHead(dialog, JournalHeadCopyAt, size, head, false) || (n >= 2 && GetWord(start) == JournalPieceKind) ||
        std::all_of(start, start + n, [](uint8_t b) { return b == 0; }))
      found = Found::Incomplete;
    ForgetDosNotes();
    return {};
  }
  found = Found::Incomplete;
  const uint32_t serial = uint32_t(GetLong(head + 2));
  std::vector<uint8_t> records;
  int64_t at = JournalFirstRecordsAt;
  for (bool first = true;; first = false) {
    if (!first && (!ReadPieceHead(dialog, at - int64_t(JournalPieceHeadSize), size, head, false) ||
                   uint32_t(GetLong(head + 2)) != serial))
      break;
    const uint32_t length = uint32_t(GetLong(head + 6));
    if (int64_t(length) > int64_t(size) - at) break;
    const size_t base = records.size();
    records.resize(base + length);
    if (length > 0) {
      if (const Outcome read = ReadFileAt(dialog, at, length, records.data() + base); !read.Ok()) return read;
    }
    if (Crc32(0, records.data() + base, length) != uint32_t(GetLong(head + 10))) {
      records.resize(base);
      break;
    }
    if (first) found = Found::Replayed;
    at += int64_t(length) + int64_t(JournalPieceHeadSize);
  }
  // The piece after the last is none: what its read noted is no failure.
  ForgetDosNotes();
  if (found != Found::Replayed) return {};
  struct Image {
    uint8_t File;
    int64_t Position;
    uint32_t Count;
    size_t Offset;
  };
  std::vector<Image> images;
  for (size_t p = 0; p < records.size();) {
    if (records.size() - p < JournalImageHeadSize) return RepairFailed;
    const Image im{records[p], int64_t(uint32_t(GetLong(&records[p + 1]))), uint32_t(GetLong(&records[p + 5])),
                   p + JournalImageHeadSize};
    if (im.File > JournalIndexFile || (im.File == JournalIndexFile && index == nullptr) ||
        im.Count > records.size() - im.Offset || !WithinFormat(im.Position, im.Count))
      return RepairFailed;
    images.push_back(im);
    p = im.Offset + im.Count;
  }
  const Image* header = nullptr;
  for (size_t i = images.size(); i-- > 0;) {
    const Image& im = images[i];
    if (!WriteFileAt(im.File == JournalDataFile ? data : *index, im.Position, im.Count, &records[im.Offset]).Ok())
      return RepairFailed;
    if (im.File == JournalDataFile && im.Position == 0 && im.Count >= DataHeaderSize) header = &im;
  }
  // Records stored behind the restored last one go: a rebuild, which takes
  // the records by the file's length, must not bring them back.
  if (header != nullptr) {
    const DataHeader h = DecodeDataHeader(&records[header->Offset]);
    uint32_t dataSize = 0;
    if (!DosFileSize(data, dataSize).Ok()) return RepairFailed;
    const int64_t end = RecordPosition(h.HighestRecord, h.RecordLength) + h.RecordLength;
    if (SoundDataHeader(h) && int64_t(dataSize) > end && !WriteFileAt(data, end, 0, nullptr).Ok()) return RepairFailed;
  }
  bool done = false;
  if (!CommitFile(data, done, shared).Ok()) return RepairFailed;
  if (index != nullptr && !CommitFile(*index, done, shared).Ok()) return RepairFailed;
  return {};
}

// A journal of this format in an open Fileblock: the images go back, the
// headers are read again from the files, the journal goes.
Outcome ReplayProved(Fileblock* f) {
  ClearEngineStatus();
  DropFileblockPages(f);
  // The word 2000 at byte 1: an emptied journal, or a station area.
  uint16_t word = 0;
  uint32_t size = 0;
  if (!DosFileSize(f->DialogFile, size).Ok()) return RepairFailed;
  if (size < 3 || (FirstWord(f->DialogFile, word) && word == StationAreaWord)) {
    if (!TruncateJournal(f).Ok()) return RepairFailed;
    return {};
  }
  ClearEngineStatus();
  Found found = Found::Foreign;
  if (!ApplyProvedJournal(f->DialogFile, f->DataFile, f->KeyCount > 0 ? &f->IndexFile : nullptr, SharedOnNetwork(*f),
                          found)
           .Ok())
    return RepairFailed;
  // Neither ours nor of the first format: kept for a look, as it is; unless
  // it is exactly as long as the station area, between stations: the area a
  // cut left unreadable, after the change that wrote it was done.
  if (found == Found::Foreign &&
      (f->NetInfo == nullptr || int64_t(size) != int64_t(f->NetInfo->StationAreaLength) + StationAreaOffset))
    return RepairFailed;
  for (int k = 0; k <= f->KeyCount; ++k) {
    uint8_t inUse = 0;
    if (!ReadHeader(f, k, inUse).Ok()) return RepairFailed;
    f->Descriptors[k]->HeaderDirty = false;
  }
  if (!TruncateJournal(f).Ok()) return RepairFailed;
  return {};
}

}  // namespace

bool JournalBeforeOpen(FileEntry& dialog) {
  uint16_t word = 0;
  const bool journal = FirstWord(dialog, word) && word != StationAreaWord && !FirstFormatKind(word);
  ClearEngineStatus();
  return journal;
}

Outcome ReplayBeforeOpen(FileEntry& dialog, const FileblockStems& stems, bool shared) {
  if (!JournalBeforeOpen(dialog)) return {};
  FileEntry data, index;
  if (const Outcome named = StemFileEntry(data, stems.Data.View(), DataExtension); !named.Ok()) return named;
  if (const Outcome named = StemFileEntry(index, stems.Index.View(), IndexExtension); !named.Ok()) return named;
  // Without its data file nothing is opened anyway; the open says why.
  if (!DosOpenFile(data, shared, false).Ok()) {
    ClearEngineStatus();
    return {};
  }
  bool haveIndex = FileEntryExists(index) && DosOpenFile(index, shared, false).Ok();
  ClearEngineStatus();
  Found found = Found::Foreign;
  bool ok = ApplyProvedJournal(dialog, data, haveIndex ? &index : nullptr, shared && !NoNetwork, found).Ok();
  {
    // The closes' calls are not what the replay's notes name.
    const KeepEngineStatus notes;
    ForgetDosNotes();
    if (haveIndex && !DosCloseFile(index).Ok()) ok = false;
    if (!DosCloseFile(data).Ok()) ok = false;
  }
  if (!ok) return RepairFailed;
  // None of ours: the open finds it and says so.
  if (found == Found::Foreign) return {};
  // Replayed, or never acted on: either way the journal has done its work.
  bool done = false;
  if (!WriteFileAt(dialog, 1, 0, nullptr).Ok() || !CommitFile(dialog, done, shared && !NoNetwork).Ok())
    return RepairFailed;
  return {};
}

Outcome FileblockRepair(Fileblock* f) {
  if (f->ReadOnly) return Outcome::Failure(ErrRepairReadOnly);
  // Records still in memory go to the file first: the replay puts back the
  // headers in memory too.
  if (!WriteJournal(f).Ok()) {
    ForgetJournal(f);
    return RepairFailed;
  }
  uint16_t word = 0;
  const bool firstFormat = FirstWord(f->DialogFile, word) && FirstFormatKind(word);
  ClearEngineStatus();
  // The replay maps pages of its own; a mapping saved by the caller is left to it.
  const bool saved = ReplayContextSave != nullptr && ReplayContextSave();
  const Outcome replayed = firstFormat ? ReplayJournal(f) : ReplayProved(f);
  if (saved && ReplayContextRestore != nullptr) ReplayContextRestore();
  return replayed;
}

namespace {

Outcome ReplayJournal(Fileblock* f) {
  ClearEngineStatus();
  DropFileblockPages(f);
  for (bool& done : HeaderReplayed) done = false;
  RestoredCount = 0;
  // Byte 0 is written back as it is, so that a journal that cannot be
  // replayed stays exactly as it was found (a file cut to nothing by a
  // crash gets its byte back).
  uint8_t byte = 0;
  if (!DosSeek(f->DialogFile, 0).Ok()) return RepairFailed;
  if (const Outcome read = ReadExact(f->DialogFile, &byte, 1); !read.Ok()) {
    if (read.Code() != ErrFileRead) return RepairFailed;
    byte = 0;
  }
  if (!DosSeek(f->DialogFile, 0).Ok() || !WriteExact(f->DialogFile, &byte, 1).Ok()) return RepairFailed;
  bool stationArea = false;
  Outcome ended;
  for (;;) {
    uint8_t word[2];
    ended = ReadExact(f->DialogFile, word, 2);
    if (!ended.Ok()) break;
    uint16_t kind = GetWord(word);
    if (kind >= 1 && kind <= MaxItemsPerPage) {
      ended = ReplayPage(f, kind);
    } else if (kind == JournalHeaderKind) {
      ended = ReplayHeader(f);
    } else if (kind == JournalLinkKind) {
      ended = ReplayLink(f);
    } else if (kind == JournalRecordKind) {
      ended = ReplayRecord(f);
    } else if (kind == StationAreaWord) {
      stationArea = true;
      break;
    } else {
      ended = RepairFailed;
    }
    if (!ended.Ok()) break;
  }
  // The end of the journal, a last record cut short (every complete record
  // was applied), or a station area.
  if (!stationArea && ended.Code() != ErrFileRead) return RepairFailed;
  if (HeaderReplayed[0] && !CutStoredBeyondHighest(f).Ok()) return RepairFailed;
  if (!CommitRestoredFiles(f, stationArea).Ok()) return RepairFailed;
  if (!TruncateJournal(f).Ok()) return RepairFailed;
  return {};
}

}  // namespace

}  // namespace engine
