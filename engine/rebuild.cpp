#include "engine/rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/bulkindex.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/keypages.h"
#include "engine/status.h"
#include "engine/varrecord.h"
#include "platform/core/heap.h"

namespace engine {

bool RebuildAddsEmptyKeys = true;

namespace {

constexpr uint16_t IoDiskWrite = 101;  // the run-time's "disk write error"

// The stem without its extension, with the rebuild's suffix: the new index
// is built as "<stem>~RB.IX".
Outcome RebuildStem(std::string_view stem, std::string& out) {
  size_t dot = 0;
  std::string_view base = stem;
  if (HasExtension(stem, dot)) base = stem.substr(0, dot);
  out = std::string(base) + std::string(RebuildStemSuffix);
  if (out.size() + 4 > MaxFileNameLength) return Outcome::Failure(ErrInvalidPath);
  return {};
}

// The log's input/output result after a failed call.
int16_t LogError() {
  const uint16_t r = FirstDosError != 0 ? FirstDosError : IoDiskWrite;
  return int16_t(LogErrorBase + std::min<uint16_t>(r, 399));
}

void ToKeyText(const platform::Text255& key, uint8_t out[KeyTextBytes]) {
  const size_t n = std::min<size_t>(key.size(), MaxKeyLength);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, key.data(), n);
}

Outcome EraseIfThere(FileEntry entry) {
  const Outcome erased = DosEraseFile(entry);
  if (erased.Ok() || erased.Code() != ErrFileNotFound) return erased;
  // A file that is not there is erased: what its erase noted is no failure.
  ForgetDosNotes();
  return {};
}

// Sets the key count and clears the in-use byte of the data header.
Outcome WriteKeyCount(FileEntry data, uint16_t keys) {
  if (const Outcome opened = DosOpenFile(data, false, false); !opened.Ok()) return opened;
  uint8_t bytes[DataHeaderSize];
  Outcome written = ReadFileAt(data, 0, DataHeaderSize, bytes);
  if (written.Ok()) {
    PutLong(bytes + 16, keys);
    bytes[DataInUseOffset] = 0;
    written = WriteFileAt(data, 0, DataHeaderSize, bytes);
  }
  if (!written.Ok()) {
    Quietly([&] { NotTheOutcome(DosCloseFile(data)); });
    return written;
  }
  return DosCloseFile(data);
}

Outcome SoundKeyDefinitions(uint16_t keys, const KeyDefinitions& defs) {
  if (keys > MaxKeys) return Outcome::Failure(ErrKeyCount);
  for (int k = 0; k < keys; ++k)
    if (defs.Keys[k].KeyLength < 1 || defs.Keys[k].KeyLength > MaxKeyLength) return Outcome::Failure(ErrKeyLength);
  return {};
}

// The new index alone, its keys empty, as a create makes it. No data file is
// made under the rebuild's name: that name may be a database's (checked by
// the caller), and a file left by a run cut off would then look like one.
Outcome CreateIndexFile(FileEntry entry, uint16_t keys, const KeyDefinitions& defs) {
  int32_t size = 0;
  for (int k = 0; k < keys; ++k) size += CreatedPageBytes(defs.Keys[k].KeyLength);
  if (const Outcome created = DosCreateFile(entry); !created.Ok()) return created;
  Outcome written = WriteZeros(entry, 0, size);
  int32_t base = 0;
  for (int k = 0; k < keys && written.Ok(); ++k) {
    KeyHeader h;
    h.PageBytes = CreatedPageBytes(defs.Keys[k].KeyLength);
    h.AllowDuplicates = defs.Keys[k].AllowDuplicates ? 1 : 0;
    uint8_t image[KeyHeaderSize];
    EncodeKeyHeader(h, image);
    written = WriteFileAt(entry, base, KeyHeaderSize, image);
    base += h.PageBytes;
  }
  if (written.Ok()) return DosCloseFile(entry);
  Quietly([&] {
    NotTheOutcome(DosCloseFile(entry));
    NotTheOutcome(DosEraseFile(entry));
  });
  return written;
}

struct RebuildLog {
  FileEntry Entry;
  bool Open = false;

  bool Write(const void* bytes, size_t count) {
    ClearEngineStatus();
    if (count == 0) return true;
    return Report(WriteExact(Entry, bytes, uint32_t(count)));
  }
  bool WriteText(std::string_view s) { return Write(s.data(), s.size()); }
};

}  // namespace

Outcome CheckDataFile(FileEntry& data, int32_t& recLength) {
  recLength = 0;
  if (const Outcome opened = DosOpenFile(data, false, true); !opened.Ok()) return opened;
  uint32_t size = 0;
  uint8_t bytes[DataHeaderSize];
  Outcome read = DosFileSize(data, size);
  if (read.Ok()) read = ReadFileAt(data, 0, DataHeaderSize, bytes);
  bool inconsistent = !read.Ok() && read.Code() == ErrFileRead;
  DataHeader h;
  if (read.Ok()) {
    h = DecodeDataHeader(bytes);
    const int64_t rl = h.RecordLength;
    if (rl < MinRecordLength || size % rl != 0 || int64_t(size) / rl - 1 != h.HighestRecord || h.FreeHead == 0 ||
        h.FreeHead < -1 || h.FreeHead > h.HighestRecord) {
      inconsistent = true;
    } else if (h.FreeHead > 0) {
      // A free record carries its link, never 0.
      uint8_t link[4];
      read = ReadFileAt(data, RecordPosition(h.FreeHead, h.RecordLength), 4, link);
      if (read.Ok() && GetLong(link) == 0) inconsistent = true;
    }
  }
  Outcome closed;
  {
    // A failed read stays the outcome whatever the close meets, and so do its notes.
    KeepEngineStatus notes;
    closed = DosCloseFile(data);
    if (read.Ok() || inconsistent) notes.Drop();
  }
  if (inconsistent) return Outcome::Failure(ErrDataInconsistent);
  if (!read.Ok()) return read;
  if (!closed.Ok()) return closed;
  recLength = h.RecordLength;
  return {};
}

void ReindexFileblock(std::string_view spec, uint16_t keys, const KeyDefinitions& defs, bool varRecords,
                      MakeKeyFunc makeKey, bool deleteOnKeyFailure, bool& logWritten, RecordTransform transform,
                      int32_t user) {
  const KeyDefinitions defsCopy = defs;
  ClearEngineStatus();
  logWritten = false;
  if (transform == nullptr) transform = IdentityTransform;

  FileblockStems stems;
  FileEntry data, index, dialog, tempIndex, tempData;
  RebuildLog log;
  std::string tempIndexStem;
  if (!Report(SplitFileblockSpec(spec, stems)) || !Report(StemFileEntry(data, stems.Data.View(), DataExtension)) ||
      !Report(StemFileEntry(index, stems.Index.View(), IndexExtension)) ||
      !Report(StemFileEntry(dialog, stems.Data.View(), DialogExtension)) ||
      !Report(StemFileEntry(log.Entry, stems.Data.View(), LogExtension)) ||
      !Report(RebuildStem(stems.Index.View(), tempIndexStem)) ||
      !Report(StemFileEntry(tempIndex, tempIndexStem, IndexExtension)) ||
      !Report(StemFileEntry(tempData, tempIndexStem, DataExtension)))
    return;

  Fileblock* f = nullptr;
  platform::heap::Block recordBlock;
  uint8_t* record = nullptr;
  uint32_t recordSize = 0;
  bool indexGone = false;

  auto closeLog = [&]() -> bool {
    if (!log.Open) return true;
    log.Open = false;
    ClearEngineStatus();
    if (Report(DosCloseFile(log.Entry))) return true;
    SetEngineError(LogError());
    return false;
  };
  // Every failure ends here. Once the old index is gone the new one is
  // never given its name, so the database reads as needing a rebuild.
  auto abort = [&](int stage, int16_t code) {
    Quietly([&] {
      recordBlock.Reset();
      record = nullptr;
      closeLog();
      if (stage >= 2) {
        ClearEngineStatus();
        NotTheOutcome(FreeReorgCaches());
      }
      if (stage >= 1 && f != nullptr) {
        MarkFileblockDamaged(f);
        FileblockClose(f);
        if (f != nullptr) FileblockClose(f);
      }
      if (indexGone) NotTheOutcome(EraseIfThere(tempIndex));
    });
    SetEngineError(code);
  };

  LastRebuildCount = RebuildRecordCount();
  // The new index is made under a name of its own, whose files the create
  // erases first: that name must not be another database's.
  const bool nameTaken = FileEntryExists(tempData);
  if (!EngineStatus) return;
  // The rebuild's own name is taken by a database: "Access not possible".
  if (nameTaken) return SetEngineError(ErrAccess);

  if (!Report(SoundKeyDefinitions(keys, defsCopy))) return;
  int32_t recLength = 0;
  if (!Report(CheckDataFile(data, recLength))) return;
  const int32_t limit = varRecords ? MaxSectionLength : MaxFixedRecordLength;
  if (recLength > limit) return SetEngineError(ErrSectionTooLong);
  if (varRecords && !EnsureVarRecBufferGuarded(uint16_t(recLength))) return SetEngineError(ErrWorkBuffers);

  // The old index and any journal go first (a journal would be replayed
  // into the new index); from here on the index file is missing.
  ClearEngineStatus();
  if (!Report(EraseIfThere(index)) || !Report(EraseIfThere(dialog))) return;
  indexGone = true;
  if (const Outcome written = WriteKeyCount(data, keys); !written.Ok()) return abort(0, written.Code());
  if (keys > 0) {
    if (const Outcome created = CreateIndexFile(tempIndex, keys, defsCopy); !created.Ok())
      return abort(0, created.Code());
  }

  FileblockOpen(f, std::string(stems.Data.View()) + ";" + tempIndexStem);
  if (!EngineStatus) return abort(0, EngineErrorCode);

  SetUpReorgCaches(uint16_t(recLength), nullptr);
  if (!GetMemReleasing(recordBlock, uint32_t(recLength)))
    return abort(2, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
  record = recordBlock.data();
  recordSize = uint32_t(recLength);
  ClearEngineStatus();

  // The next record in use after N into record (Length its length); false
  // at the end (the status clear) or on a failure (the run is over).
  auto nextRecord = [&](int32_t& n, uint32_t& length) -> bool {
    for (;;) {
      length = uint32_t(recLength);
      if (!varRecords) {
        for (;;) {
          ++n;
          if (!Report(ReadThroughCache(f->DataFile, RecordPosition(n, recLength), recLength, record))) {
            if (EngineErrorCode != ErrFileRead) {
              abort(4, EngineErrorCode);
              return false;
            }
            ClearEngineStatus();
            return false;
          }
          if (GetLong(record) == 0) break;
        }
      } else {
        bool fits = true;
        if (!ReadVarRecordFromFile(f->DataFile, recLength, n, record, recordSize, fits, length)) {
          if (EngineErrorCode != ErrTooManyRecords && EngineErrorCode != ErrFileRead) {
            abort(4, EngineErrorCode);
            return false;
          }
          ClearEngineStatus();
          continue;
        }
        if (length == 0) return false;
        if (!fits) {
          recordBlock.Reset();
          record = nullptr;
          if (!GetMemReleasing(recordBlock, length)) {
            abort(2, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
            return false;
          }
          record = recordBlock.data();
          recordSize = length;
          ClearEngineStatus();
          continue;
        }
      }
      transform(record, int32_t(length), 1, user);
      return true;
    }
  };
  auto failed = [&] { return !EngineStatus; };
  // A record whose key K duplicates an earlier one: logged, and on request
  // removed with the keys it already has.
  int32_t removed = 0;
  auto refused = [&](uint16_t k, int32_t n, const uint8_t* keyText, uint32_t length) -> bool {
    // Logged before anything is removed: a record is freed only once its
    // dump is written.
    ClearEngineStatus();
    if (!log.Open) {
      if (!Report(DosCreateFile(log.Entry))) return abort(2, LogError()), false;
      log.Open = true;
      logWritten = true;
    }
    char line[96];
    const int used = std::snprintf(line, sizeof line, "> KeyNr: %u Ref: %ld not added\r\n", unsigned(k), long(n));
    if (!log.WriteText("Key:<") || !log.Write(keyText + 1, keyText[0]) || !log.Write(line, size_t(used)))
      return abort(2, LogError()), false;
    if (deleteOnKeyFailure) {
      if (!log.WriteText("Data record deleted - Dump follows\r\n") || !log.Write(record, length) ||
          !log.WriteText("\r\n\r\n"))
        return abort(2, LogError()), false;
      for (uint16_t j = 1; j < k; ++j) {
        ClearEngineStatus();
        const platform::Text255 earlier = makeKey(record, j);
        if (!EngineStatus) continue;
        uint8_t earlierText[KeyTextBytes];
        ToKeyText(earlier, earlierText);
        RemoveKey(f, j, n, earlierText);
      }
      ClearEngineStatus();
      if (varRecords)
        FreeVarRecord(f, n);
      else
        FreeRecord(f, n);
      MarkCachedRecord(n);
      ++removed;
    }
    // The removal steps do not stop the run.
    ClearEngineStatus();
    return true;
  };

  // Each key from its entries sorted, pages filled bottom-up; where the
  // heap has no room for them, one entry at a time.
  LastRebuildCount.Counted = varRecords ? -1 : Descriptor(*f, 0).Highest - Descriptor(*f, 0).FreeCount;
  int32_t firstPassRead = LastRebuildCount.Counted;
  BulkKeyBuilder builder;
  platform::heap::Block duplicatesBlock;
  for (uint16_t k = 1; k <= keys; ++k) {
    ResetReadCache();
    const FileDescriptor& kd = Descriptor(*f, k);
    const bool bulk = builder.Reserve(std::max<int32_t>(Descriptor(*f, 0).Highest, 1));
    int32_t n = 0;
    int32_t recordsRead = 0, keysAdded = 0;
    uint32_t length = 0;
    while (nextRecord(n, length)) {
      ++recordsRead;
      ClearEngineStatus();
      const platform::Text255 key = makeKey(record, k);
      if (!EngineStatus) return abort(2, ErrBuildingKey);
      uint8_t keyText[KeyTextBytes];
      ToKeyText(key, keyText);
      if (RebuildAddsEmptyKeys || keyText[0] != 0) {
        if (bulk) {
          if (keyText[0] > kd.KeyLength) return abort(2, ErrKeyTooLong);
          if (!builder.Add(n, keyText)) return abort(2, ErrDataInconsistent);
          ++keysAdded;
        } else {
          InsertKey(f, k, n, keyText);
          if (EngineStatus) {
            ++keysAdded;
          } else if (EngineErrorCode == ErrDuplicateKey) {
            if (!refused(k, n, keyText, length)) return;
          } else {
            return abort(2, EngineErrorCode);
          }
        }
      }
      if (ReorgProgress != nullptr) {
        ClearEngineStatus();
        ReorgProgress(k, recordsRead, keysAdded, record, uint16_t(std::min<uint32_t>(length, 0xFFFF)));
        if (!EngineStatus) return abort(2, ErrReorgAborted);
      }
    }
    if (failed()) return;
    if (k == 1) firstPassRead = recordsRead;
    if (!bulk) continue;
    builder.Sort();
    if (!kd.AllowDuplicates) {
      // Of equal texts the first record stays; the later ones are
      // logged (and removed) in record order, as one by one would.
      duplicatesBlock.Reset();
      duplicatesBlock = platform::heap::Block(size_t(std::max<int32_t>(builder.Count(), 1)) * sizeof(int32_t));
      if (!duplicatesBlock) return abort(2, ErrWorkBuffers);
      int32_t* const duplicates = reinterpret_cast<int32_t*>(duplicatesBlock.data());
      const int32_t taken = builder.TakeDuplicates(duplicates);
      if (taken > 0) {
        ResetReadCache();
        int32_t next = 0;
        n = 0;
        while (next < taken && nextRecord(n, length)) {
          if (n != duplicates[next]) continue;
          ++next;
          ClearEngineStatus();
          const platform::Text255 key = makeKey(record, k);
          if (!EngineStatus) return abort(2, ErrBuildingKey);
          uint8_t keyText[KeyTextBytes];
          ToKeyText(key, keyText);
          if (!refused(k, n, keyText, length)) return;
        }
        if (failed()) return;
        keysAdded -= taken;
        if (ReorgProgress != nullptr) {
          ClearEngineStatus();
          ReorgProgress(k, recordsRead, keysAdded, record, uint16_t(std::min<uint32_t>(length, 0xFFFF)));
          if (!EngineStatus) return abort(2, ErrReorgAborted);
        }
      }
    }
    ClearEngineStatus();
    if (const Outcome written = builder.WriteTree(f, k); !written.Ok()) return abort(2, written.Code());
  }
  builder.Reserve(0);
  LastRebuildCount.Kept = firstPassRead < 0 ? -1 : firstPassRead - removed;

  recordBlock.Reset();
  record = nullptr;
  ClearEngineStatus();
  if (!Report(FreeReorgCaches())) return abort(1, EngineErrorCode);
  if (!closeLog()) return abort(1, EngineErrorCode);
  ClearEngineStatus();
  FileblockClose(f);
  if (!EngineStatus) {
    const int16_t code = EngineErrorCode;
    return abort(1, code);
  }
  // Every key is complete: the new index takes the index's name.
  if (keys > 0) {
    FileEntry built = tempIndex;
    if (!Report(DosRenameFile(built, index.NameView()))) return;
  }
  ClearEngineStatus();
}

}  // namespace engine
