#include "engine/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/doslayer.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace engine {

namespace {

FileDescriptor& DataDescriptor(Fileblock* f) { return *f->Descriptors[0]; }

int64_t RecordAt(Fileblock* f, int32_t ref) { return RecordPosition(ref, DataDescriptor(f).RecordLength); }

// A record number the data file holds (0, the header record, included).
[[nodiscard]] bool InFile(Fileblock* f, int32_t ref) { return ref >= 0 && ref <= DataDescriptor(f).Highest; }

// Save mode, after the record was written or freed: the header reaches the
// file (and, where commits are made, the disk).
Outcome SaveModeHeader(Fileblock* f) {
  // Inside a change of several calls the header goes with the change's end.
  if (f->ChangeOpen) return {};
  if (SaveModeCommits(*f)) return FlushDataHeader(f) ? Outcome() : StatusFailure();
  // What the call's lock waits noted is not a failure of the header's write.
  ForgetDosNotes();
  return WriteHeader(f, 0, 0);
}

}  // namespace

Outcome ReadRecordEntry(Fileblock* f, int32_t ref, void* buffer) {
  // A call that failed already reads nothing more.
  if (!EngineStatus) return StatusFailure();
  // A file longer than its header says holds no records beyond HighestRecord.
  if (!InFile(f, ref)) return Outcome::Failure(ErrFileRead);
  return ReadFileAt(f->DataFile, RecordAt(f, ref), DataDescriptor(f).RecordLength, buffer);
}

Outcome ReadRecordOrLocked(Fileblock* f, int32_t ref, void* buffer) {
  const Outcome read = ReadRecordEntry(f, ref, buffer);
  if (read.Ok() || read.Code() != ErrAccess) return read;
  // The locked read is not the failure: the read of the rest tells.
  ForgetDosNotes();
  int32_t length = DataDescriptor(f).RecordLength;
  if (const Outcome rest = ReadFileAt(f->DataFile, RecordAt(f, ref) + 4, length - 4, static_cast<uint8_t*>(buffer) + 4);
      !rest.Ok())
    return rest;
  return Outcome::Failure(ErrRecordLocked);
}

Outcome ReadLeadingLong(Fileblock* f, int32_t ref, int32_t& value) {
  if (!EngineStatus) return StatusFailure();
  if (!InFile(f, ref)) return Outcome::Failure(ErrFileRead);
  uint8_t bytes[4];
  if (const Outcome read = ReadFileAt(f->DataFile, RecordAt(f, ref), 4, bytes); !read.Ok()) return read;
  value = GetLong(bytes);
  return {};
}

Outcome WriteRecordEntry(Fileblock* f, int32_t ref, const void* buffer, const void* stored) {
  if (ref == 0) return Outcome::Failure(ErrRecordZero);
  // Beyond HighestRecord a rewrite would be lost to the next store; on a free
  // record it would leave a record in use inside the free list.
  if (ref < 1 || ref > DataDescriptor(f).Highest) return Outcome::Failure(ErrRecordRange);
  // Inside a change of several calls the record's old bytes go to the
  // journal, so that the change can be put back whole; read once, they also
  // tell whether the record is in use.
  const bool journal = f->SaveMode && f->ChangeOpen;
  platform::heap::Block old;
  if (journal && stored == nullptr) {
    old = platform::heap::Block{size_t(DataDescriptor(f).RecordLength)};
    if (!old) return Outcome::Failure(ErrNoMemory);
    if (const Outcome read = ReadRecordEntry(f, ref, old.data()); !read.Ok()) return read;
    stored = old.data();
  }
  int32_t leading = 0;
  if (stored != nullptr) {
    leading = GetLong(static_cast<const uint8_t*>(stored));
  } else if (const Outcome read = ReadLeadingLong(f, ref, leading); !read.Ok()) {
    return read;
  }
  if (leading != 0) return Outcome::Failure(ErrNoSuchReference);
  if (journal) {
    // The pages journalled before keep their flags until the change's end
    // (a page written earlier only finds the journal committed already).
    if (const Outcome kept = JournalRecord(f, ref, stored); !kept.Ok()) return kept;
    if (const Outcome committed = CommitDialogFile(f, true); !committed.Ok()) return committed;
  }
  if (const Outcome written = WriteFileAt(f->DataFile, RecordAt(f, ref), DataDescriptor(f).RecordLength, buffer);
      !written.Ok())
    return written;
  if (f->SaveMode && !f->ChangeOpen && SaveModeCommits(*f)) return CommitDataFile(f);
  return {};
}

Outcome StoreRecordEntry(Fileblock* f, int32_t& ref, const void* buffer) {
  FileDescriptor& d = DataDescriptor(f);
  // A full file refuses the record before anything is marked or written.
  if (d.FreeHead == -1 && !RoomToAppend(f, 0, 1)) return Outcome::Failure(ErrTooManyRecords);
  if (const Outcome marked = MarkInUse(f); !marked.Ok()) return marked;
  uint8_t headerBefore[HeaderImageSize];
  if (f->SaveMode) HeaderImage(f, 0, headerBefore);
  int32_t oldHead = d.FreeHead;
  if (const Outcome taken = AllocateEntry(f, ref, 0); !taken.Ok()) return taken;
  bool reused = d.EntryReused;
  auto undo = [&] {
    if (reused) {
      d.FreeHead = oldHead;
      d.FreeCount += 1;
    } else {
      d.Highest -= 1;
    }
  };
  if (f->SaveMode) {
    // Inside a change the header's first image is the one; a record that
    // goes behind the last one covers nothing on disk, and waits for the
    // change's commit of the journal.
    const bool journal = !f->ChangeOpen || !JournalSetAdd(0, -2);
    const bool commit = !f->ChangeOpen || reused;
    Outcome kept;
    if (journal) kept = JournalHeader(f, 0, headerBefore, reused ? d.FreeHead : -2);
    if (kept.Ok() && commit && SaveModeCommits(*f)) kept = CommitDialogFile(f, true);
    if (!kept.Ok()) {
      undo();
      return kept;
    }
  }
  if (const Outcome written = WriteFileAt(f->DataFile, RecordAt(f, ref), d.RecordLength, buffer); !written.Ok()) {
    undo();
    return written;
  }
  if (f->SaveMode) return SaveModeHeader(f);
  return {};
}

Outcome FreeRecordEntry(Fileblock* f, int32_t ref) {
  FileDescriptor& d = DataDescriptor(f);
  if (ref < 1 || ref > d.Highest) return Outcome::Failure(ErrRecordRange);
  // Freeing a free record would make the list loop and hand one number out twice.
  int32_t leading = 0;
  if (const Outcome read = ReadLeadingLong(f, ref, leading); !read.Ok()) return read;
  if (leading != 0) return Outcome::Failure(ErrNoSuchReference);
  if (const Outcome marked = MarkInUse(f); !marked.Ok()) return marked;
  if (f->SaveMode) {
    uint8_t image[HeaderImageSize];
    HeaderImage(f, 0, image);
    // The record's first long too, so that an undone free puts it back in use.
    const bool journal = !f->ChangeOpen || !JournalSetAdd(0, -2);
    if (journal) {
      if (const Outcome kept = JournalHeader(f, 0, image, -2); !kept.Ok()) return kept;
    }
    if (const Outcome kept = JournalLink(f, 0, ref, 0); !kept.Ok()) return kept;
    if (SaveModeCommits(*f)) {
      if (const Outcome committed = CommitDialogFile(f, true); !committed.Ok()) return committed;
    }
  }
  if (const Outcome released = ReleaseEntry(f, ref, 0); !released.Ok()) return released;
  if (f->SaveMode) return SaveModeHeader(f);
  return {};
}

Outcome StepUsedEntry(Fileblock* f, int32_t& ref, int direction) {
  int32_t highest = DataDescriptor(f).Highest;
  bool found = false;
  int32_t value = 0;
  Outcome read;
  if (direction == 0) {
    if (ref >= 1) {
      read = ReadLeadingLong(f, ref, value);
      found = read.Ok() && value == 0;
    }
  } else if (direction > 0) {
    ref = ref < 1 ? 0 : ref - 1;
    // Records beyond HighestRecord are not the file's, whatever its length.
    while (ref < highest) {
      ref += 1;
      read = ReadLeadingLong(f, ref, value);
      if (!read.Ok()) break;
      if ((found = value == 0)) break;
    }
  } else {
    ref = ref > highest ? highest + 1 : ref + 1;
    while (ref > 1) {
      ref -= 1;
      read = ReadLeadingLong(f, ref, value);
      if (!read.Ok()) break;
      if ((found = value == 0)) break;
    }
  }
  if (!read.Ok() && read.Code() == ErrAccess) return Outcome::Failure(ErrRecordLockedInStep);
  if (!read.Ok() && read.Code() == ErrInvalidHandle) return read;
  // Any other failed read only ends the step there: what it noted is forgotten.
  ForgetDosNotes();
  if (!found) return Outcome::Failure(ErrNoSuchReference);
  return {};
}

int SignificantBits(int32_t value, bool isLong) {
  uint32_t u = isLong ? uint32_t(value) : uint32_t(uint16_t(value));
  if (u == 0) return 0;
  return std::bit_width(u) + 1;
}

// Scale + 1 is formed in 32 bits everywhere, so a scale of 65535 works too.
Outcome RecordFraction(Fileblock* f, uint16_t& fraction, uint16_t scale, int32_t ref) {
  if (scale == 0) return Outcome::Failure(ErrScaleInvalid);
  uint32_t positions = uint32_t(scale) + 1;
  uint32_t h = uint32_t(DataDescriptor(f).Highest) + 1;
  uint32_t r = ref < 0 ? 0 : std::min(uint32_t(ref), h);
  int b = SignificantBits(int32_t(positions), true) + SignificantBits(int32_t(r), true);
  if (b > 31) {
    r >>= (b - 31);
    h >>= (b - 31);
  }
  // Only a scale of 65535 reaches 65536 here; it must not wrap to 0.
  fraction = uint16_t(std::min<uint64_t>((uint64_t(positions) * r) / h, 0xFFFF));
  return {};
}

Outcome FractionRecord(Fileblock* f, uint16_t fraction, uint16_t scale, int32_t& ref) {
  if (scale == 0 || fraction > scale) return Outcome::Failure(ErrFractionInvalid);
  uint32_t positions = uint32_t(scale) + 1;
  uint32_t h = uint32_t(DataDescriptor(f).Highest) + 1;
  uint32_t q = h / positions;
  uint32_t t;
  if (SignificantBits(fraction, false) + SignificantBits(int32_t(h), true) > 31)
    t = uint32_t(fraction) * q;
  else
    t = uint32_t((uint64_t(fraction) * h) / positions);
  // The middle of the fraction's share can lie one past the last record.
  ref = int32_t(std::min<uint64_t>(uint64_t(t) + q - q / 2, uint64_t(DataDescriptor(f).Highest)));
  return {};
}

namespace {

// The key cut to 30 characters.
void CutKey(const uint8_t* key, uint8_t out[KeyTextBytes]) {
  uint8_t length = std::min<uint8_t>(key[0], MaxKeyLength);
  out[0] = length;
  std::memcpy(out + 1, key + 1, length);
}

}  // namespace

Outcome KeyFraction(Fileblock* f, int keyNr, uint16_t& fraction, uint16_t scale, const uint8_t* key, int32_t ref) {
  uint8_t probe[KeyTextBytes] = {0};
  CutKey(key, probe);
  if (scale == 0) return Outcome::Failure(ErrScaleInvalid);
  FileDescriptor& d = *f->Descriptors[keyNr];
  if (d.Root == 0) return Outcome::Failure(ErrIndexEmptyForFraction);
  int32_t n = d.ItemsPerPage - d.ItemsPerPage / 4;
  PageBuffer* b = nullptr;
  if (const Outcome got = GetPage(f, d.Root, keyNr, b); !got.Ok()) return got;
  PageSearch s1 = SearchPage(b, probe, ref, d.AllowDuplicates);
  int32_t c1 = PageCount(b);
  int32_t i1 = s1.Found ? s1.M : s1.R;
  int32_t i2 = 0, d2 = n;
  int32_t child = ChildAt(b, s1.R);
  if (PageLeftChild(b) != 0 && !s1.Found) {
    if (const Outcome got = GetPage(f, child, keyNr, b); !got.Ok()) return got;
    PageSearch s2 = SearchPage(b, probe, ref, d.AllowDuplicates);
    d2 = PageCount(b);
    i2 = s2.Found ? s2.M : s2.R;
  }
  int32_t total = (c1 + 1) * (n + 1);
  int32_t pos;
  if (i2 == 1 && i1 == 0) {
    pos = 1;
  } else {
    int32_t t = d2 > 0 ? (i2 * (n + 1) * 2) / d2 : 0;
    pos = (n + 1) * i1 + t - t / 2;
  }
  int64_t result = (int64_t(pos) * (int64_t(scale) + 1)) / total;
  fraction = uint16_t(std::min<int64_t>(result, scale));
  return {};
}

Outcome FractionKey(Fileblock* f, int keyNr, uint16_t fraction, uint16_t scale, uint8_t* key, int32_t& ref) {
  if (scale == 0 || fraction > scale) return Outcome::Failure(ErrFractionInvalid);
  FileDescriptor& d = *f->Descriptors[keyNr];
  if (d.Root == 0) return Outcome::Failure(ErrIndexEmpty);
  PageBuffer* b = nullptr;
  if (const Outcome got = GetPage(f, d.Root, keyNr, b); !got.Ok()) return got;
  bool leaf = PageLeftChild(b) == 0;
  int32_t n = leaf ? 0 : d.ItemsPerPage - d.ItemsPerPage / 4;
  int32_t count = PageCount(b);
  int32_t total = (count + 1) * (n + 1);
  int32_t q = total / scale;
  int32_t g = int32_t((int64_t(total) * fraction) / (int64_t(scale) + 1)) + q - q / 2;
  if (g >= total) g = total - 1;
  int32_t hi = g / (n + 1);
  int32_t lo = g % (n + 1);
  int item;
  if (leaf || lo == 0) {
    if (hi == 0) {
      key[0] = 0;
      ref = 0;
      return {};
    }
    item = hi;
  } else {
    if (const Outcome got = GetPage(f, ChildAt(b, hi), keyNr, b); !got.Ok()) return got;
    int32_t childCount = PageCount(b);
    int32_t s;
    if (lo == 2 && hi == 0) {
      s = 2;
    } else {
      int32_t t = (lo * childCount * 2) / n;
      s = t - t / 2;
    }
    // A page with few items may hold fewer than the estimate.
    item = std::clamp(s, int32_t(1), childCount);
  }
  CutKey(ItemKey(b, item), key);
  ref = ItemRef(b, item);
  return {};
}

}  // namespace engine
