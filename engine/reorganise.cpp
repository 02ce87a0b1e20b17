#include "engine/reorganise.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/rebuild.h"
#include "engine/status.h"
#include "engine/varrecord.h"
#include "platform/core/heap.h"

namespace engine {

ReorgReadCacheRecord* ReorgReadCache = nullptr;
ReorgWriteBufferRecord* ReorgWriteBuffer = nullptr;
RebuildRecordCount LastRebuildCount;

namespace {

constexpr uint32_t ShrinkStepBytes = 1024;

SimpleConvertRecord UserConverter = nullptr;

[[nodiscard]] bool CallUserConverter(void* oldRec, void* newRec, uint16_t& length) {
  return UserConverter(oldRec, newRec, length);
}

// A buffer of whole records, Capacity of them, as large as memory allows
// within the cache limit; false when fewer than two fit.
[[nodiscard]] bool MakeRecordBuffer(uint16_t recordLength, uint8_t*& buffer, uint16_t& bufferBytes,
                                    uint16_t& capacity) {
  const size_t room = std::min<size_t>(platform::heap::LargestFree(), ReorgCacheMaxBytes);
  const size_t cap = room / recordLength;
  if (cap < 2) return false;
  buffer = static_cast<uint8_t*>(platform::heap::Allocate(cap * recordLength));
  if (buffer == nullptr) return false;
  capacity = uint16_t(cap);
  bufferBytes = uint16_t(cap * recordLength);
  return true;
}

// Gives back about 1 KB of whole records; true when the buffer is gone.
[[nodiscard]] bool ShrinkRecordBuffer(uint8_t*& buffer, uint16_t& bufferBytes, uint16_t& capacity,
                                      uint16_t recordLength) {
  const uint32_t step = ShrinkStepBytes / recordLength + 1;
  uint32_t remaining = capacity > step ? capacity - step : 0;
  if (remaining * recordLength < ShrinkStepBytes || remaining < 2) remaining = 0;
  platform::heap::Free(buffer);
  buffer = nullptr;
  if (remaining > 0) buffer = static_cast<uint8_t*>(platform::heap::Allocate(remaining * recordLength));
  if (buffer == nullptr) {
    bufferBytes = 0;
    capacity = 0;
    return true;
  }
  capacity = uint16_t(remaining);
  bufferBytes = uint16_t(remaining * recordLength);
  return false;
}

void FreeReadCache() {
  if (ReorgReadCache == nullptr) return;
  platform::heap::Free(ReorgReadCache->Buffer);
  platform::heap::Delete(ReorgReadCache);
  ReorgReadCache = nullptr;
}

void FreeWriteBuffer() {
  if (ReorgWriteBuffer == nullptr) return;
  platform::heap::Free(ReorgWriteBuffer->Buffer);
  platform::heap::Delete(ReorgWriteBuffer);
  ReorgWriteBuffer = nullptr;
}

Outcome MarkIncomplete(Fileblock* f) {
  const uint8_t one = 1;
  if (const Outcome marked = WriteFileAt(f->DataFile, DataInUseOffset, 1, &one); !marked.Ok()) return marked;
  if (const Outcome committed = CommitDataFile(f); !committed.Ok()) return committed;
  f->InUseWritten = true;
  return {};
}

std::string TwoStemSpec(const FileblockStems& stems) {
  return std::string(stems.Data.View()) + ";" + std::string(stems.Index.View());
}

}  // namespace

// ---- the shared buffers ------------------------------------------------------------

void SetUpReorgCaches(uint16_t readLength, Fileblock* newFileblock) {
  const KeepEngineStatus kept;
  FreeReadCache();
  FreeWriteBuffer();
  if (newFileblock != nullptr) {
    const int32_t r = FileblockRecordLength(newFileblock);
    const int32_t slots = RecordSlots(newFileblock);
    if (r >= 1 && r <= 16383 && slots == 1 && platform::heap::LargestFree() >= 20) {
      ReorgWriteBuffer = platform::heap::New<ReorgWriteBufferRecord>();
      if (ReorgWriteBuffer != nullptr) {
        ReorgWriteBuffer->Fileblock = newFileblock;
        ReorgWriteBuffer->RecordLength = uint16_t(r);
        if (!MakeRecordBuffer(uint16_t(r), ReorgWriteBuffer->Buffer, ReorgWriteBuffer->BufferBytes,
                              ReorgWriteBuffer->Capacity))
          FreeWriteBuffer();
      }
    }
  }
  if (readLength > 0 && platform::heap::LargestFree() >= 16) {
    ReorgReadCache = platform::heap::New<ReorgReadCacheRecord>();
    if (ReorgReadCache != nullptr) {
      ReorgReadCache->RecordLength = readLength;
      if (!MakeRecordBuffer(readLength, ReorgReadCache->Buffer, ReorgReadCache->BufferBytes, ReorgReadCache->Capacity))
        FreeReadCache();
    }
  }
}

Outcome ReadThroughCache(FileEntry& file, int64_t position, int64_t count, void* dest) {
  ReorgReadCacheRecord* c = ReorgReadCache;
  if (c != nullptr && count > 0) {
    const int64_t rl = c->RecordLength;
    auto windowStart = [&] { return int64_t(c->FirstRecord) * rl; };
    auto windowEnd = [&] { return (int64_t(c->FirstRecord) + c->InBuffer) * rl; };
    auto inside = [&] { return position >= windowStart() && position + count <= windowEnd(); };
    if (!inside()) {
      const int64_t limit = (int64_t(c->FirstRecord) + c->InBuffer + c->Capacity) * rl;
      if (position >= windowEnd() && position < limit) {
        uint32_t got = 0;
        if (const Outcome sought = DosSeek(file, windowEnd()); !sought.Ok()) return sought;
        if (const Outcome read = DosRead(file, c->Buffer, c->BufferBytes, got); !read.Ok()) return read;
        c->FirstRecord += c->InBuffer;
        c->InBuffer = uint16_t(got / rl);
      }
    }
    if (inside()) {
      std::memcpy(dest, c->Buffer + (position - windowStart()), size_t(count));
      return {};
    }
  }
  return ReadFileAt(file, position, count, dest);
}

bool AppendThroughBuffer(Fileblock* block, void* rec) {
  ReorgWriteBufferRecord* w = ReorgWriteBuffer;
  if (w == nullptr) {
    const int32_t rl = FileblockRecordLength(block);
    if (!EngineStatus) return false;
    int32_t ref = 0;
    StoreNewRecord(block, ref, rec, rl);
    return EngineStatus;
  }
  if (w->Pending == w->Capacity && !Report(FlushWriteBuffer())) return false;
  std::memcpy(w->Buffer + size_t(w->Pending) * w->RecordLength, rec, w->RecordLength);
  ++w->Pending;
  return true;
}

Outcome FlushWriteBuffer() {
  ReorgWriteBufferRecord* w = ReorgWriteBuffer;
  if (w == nullptr || w->Pending == 0) return {};
  // The counters move only once the records are on disk: a failed write
  // must not leave a header counting records that are not there.
  if (const Outcome written = WriteFileAt(w->Fileblock->DataFile, RecordPosition(w->FirstRecord, w->RecordLength),
                                          int64_t(w->Pending) * w->RecordLength, w->Buffer);
      !written.Ok())
    return written;
  // An entry point: its failure is in the status words.
  int32_t* highest = HighestRecordCounter(w->Fileblock);
  if (highest == nullptr) return StatusFailure();
  *highest += w->Pending;
  w->FirstRecord += w->Pending;
  w->Pending = 0;
  return {};
}

bool ShrinkReorgCaches() {
  if (ReorgReadCache != nullptr) {
    ReorgReadCacheRecord* c = ReorgReadCache;
    // The loaded records are dropped; the window moves on past them so
    // that the next record in sequence refills it.
    c->FirstRecord += c->InBuffer;
    c->InBuffer = 0;
    if (ShrinkRecordBuffer(c->Buffer, c->BufferBytes, c->Capacity, c->RecordLength)) FreeReadCache();
    return true;
  }
  if (ReorgWriteBuffer != nullptr) {
    if (!Report(FlushWriteBuffer())) return false;
    ReorgWriteBufferRecord* w = ReorgWriteBuffer;
    if (ShrinkRecordBuffer(w->Buffer, w->BufferBytes, w->Capacity, w->RecordLength)) FreeWriteBuffer();
    return true;
  }
  return false;
}

bool GetMemReleasing(platform::heap::Block& block, uint32_t size) {
  block.Reset();
  while (platform::heap::LargestFree() < size)
    if (!ShrinkReorgCaches()) return false;
  block = platform::heap::Block(size);
  return bool(block);
}

Outcome FreeReorgCaches() {
  FreeReadCache();
  if (ReorgWriteBuffer == nullptr) return {};
  const Outcome flushed = FlushWriteBuffer();
  FreeWriteBuffer();
  return flushed;
}

void ResetReadCache() {
  ReorgReadCacheRecord* c = ReorgReadCache;
  if (c != nullptr && c->FirstRecord != 1) {
    c->FirstRecord = 1;
    c->InBuffer = 0;
  }
}

void MarkCachedRecord(int32_t recNo) {
  ReorgReadCacheRecord* c = ReorgReadCache;
  if (c == nullptr) return;
  if (recNo >= c->FirstRecord && int64_t(recNo) < int64_t(c->FirstRecord) + c->InBuffer)
    c->Buffer[size_t(recNo - c->FirstRecord) * c->RecordLength] = 1;
}

// ---- variable-length records in a file ---------------------------------------------

bool ReadVarRecordFromFile(FileEntry& file, int32_t sectionLength, int32_t& recNo, uint8_t* buffer, uint32_t bufferSize,
                           bool& fits, uint32_t& length) {
  length = 0;
  fits = true;
  const int32_t sl = sectionLength;
  for (;;) {
    ++recNo;
    uint8_t head[4];
    if (!Report(ReadThroughCache(file, RecordPosition(recNo, sl), 4, head))) {
      if (EngineErrorCode != ErrFileRead) return false;
      ClearEngineStatus();
      return true;  // no further record
    }
    if (GetLong(head) == 0) break;
  }
  const int32_t start = recNo;
  if (VarRecBuffer == nullptr || VarRecBufferSize < sl) {
    SetEngineError(ErrNoMemory);
    return false;
  }
  const int32_t maxSections = (65519 - (sl - 6)) / (sl - 6) + 2;
  uint32_t sum = 0;
  int32_t next = start;
  for (int32_t sections = 1;; ++sections) {
    if (sections > maxSections) {
      SetEngineError(ErrTooManyRecords);
      return false;
    }
    if (!Report(ReadThroughCache(file, RecordPosition(next, sl), sl, VarRecBuffer))) return false;
    const bool first = sections == 1;
    if (!first && VarRecBuffer[0] != VarContinuationMark) {
      SetEngineError(ErrTooManyRecords);
      return false;
    }
    const uint32_t count = GetWord(VarRecBuffer + sl - 6);
    const uint32_t room = uint32_t(first ? FirstSectionPayload(sl) : LaterSectionPayload(sl));
    if (count > room) {
      SetEngineError(ErrTooManyRecords);
      return false;
    }
    if (fits && sum + count <= bufferSize)
      std::memcpy(buffer + sum, VarRecBuffer + (first ? 0 : 1), count);
    else
      fits = false;
    sum += count;
    next = GetLong(VarRecBuffer + sl - 4);
    if (next == 0) break;
  }
  if (sum == 0) {
    SetEngineError(ErrTooManyRecords);
    return false;
  }
  length = sum;
  if (!fits) recNo = start - 1;
  return true;
}

bool WriteVarRecord(Fileblock* block, const uint8_t* rec, uint32_t length) {
  const int32_t sl = FileblockRecordLength(block);
  if (!EngineStatus) return false;
  if (VarRecBuffer == nullptr || VarRecBufferSize < sl) {
    SetEngineError(ErrNoMemory);
    return false;
  }
  uint32_t done = 0;
  bool first = true;
  do {
    const uint32_t room = uint32_t(first ? FirstSectionPayload(sl) : LaterSectionPayload(sl));
    const uint32_t n = std::min(room, length - done);
    std::memset(VarRecBuffer, 0, size_t(sl));
    if (!first) VarRecBuffer[0] = VarContinuationMark;
    std::memcpy(VarRecBuffer + (first ? 0 : 1), rec + done, n);
    done += n;
    int32_t current = 0;
    if (ReorgWriteBuffer != nullptr) {
      current = ReorgWriteBuffer->FirstRecord + ReorgWriteBuffer->Pending;
    } else {
      current = RecordSlots(block);
      if (!EngineStatus) return false;
    }
    PutWord(VarRecBuffer + sl - 6, uint16_t(n));
    PutLong(VarRecBuffer + sl - 4, done < length ? current + 1 : 0);
    if (ReorgWriteBuffer != nullptr) {
      if (!AppendThroughBuffer(block, VarRecBuffer)) return false;
    } else {
      int32_t ref = 0;
      StoreNewRecord(block, ref, VarRecBuffer, sl);
      if (!EngineStatus) return false;
      // The store gives every record a first long of 0; a continuation
      // keeps its mark.
      if (!first && !Report(WriteFileAt(block->DataFile, RecordPosition(ref, sl), sl, VarRecBuffer))) return false;
    }
    first = false;
  } while (done < length);
  return true;
}

// ---- the reorganisation --------------------------------------------------------------

bool CopyUsedRecord(void* oldRec, void* newRec, uint16_t& length) {
  if (GetLong(static_cast<const uint8_t*>(oldRec)) != 0) return false;
  std::memcpy(newRec, oldRec, length);
  return true;
}

namespace {

struct ReorgRun {
  bool Resumed = false;
  bool SeparateSave = false;
  bool Moved = false;  // the records are in the save file now
  FileblockStems Stems;
  FileEntry Data, Index, Save;
};

// The old file's header must describe records of the length the caller
// converts from: read at a wrong length every record would be cut at the
// wrong place and the result would replace the only good copy. A header
// whose record length cannot be the file's own (outside the format's range,
// or not dividing the file's length) has itself been damaged: then the
// caller's length reads the records when the file's length bears it out.
[[nodiscard]] bool CheckOldLength(FileEntry source, int32_t oldLength, int32_t limit) {
  if (!Report(DosOpenFile(source, false, true))) {
    if (EngineErrorCode == ErrAccess) SetEngineError(ErrHeldElsewhere);
    return false;
  }
  uint8_t bytes[DataHeaderSize];
  uint32_t size = 0;
  const bool read = Report(ReadExact(source, bytes, DataHeaderSize)) && Report(DosFileSize(source, size));
  {
    // A failed read stays the outcome whatever the close meets.
    KeepEngineStatus outcome;
    Report(DosCloseFile(source));
    if (read) outcome.Drop();
  }
  if (!read) {
    if (EngineErrorCode == ErrFileRead) SetEngineError(ErrConsistency);
    return false;
  }
  const int32_t stored = DecodeDataHeader(bytes).RecordLength;
  if (stored == oldLength) return true;
  const bool storedFits = stored >= MinRecordLength && stored <= limit && size % uint32_t(stored) == 0;
  if (storedFits || size % uint32_t(oldLength) != 0) {
    SetEngineError(ErrConsistency);
    return false;
  }
  return true;
}

// Puts the old data file back from the save file (not when the run resumed
// from a save file it found: then that file is where the records stay).
Outcome RestoreDataFromSave(ReorgRun& run) {
  if (run.Resumed || !run.Moved) return {};
  FileEntry save = run.Save;
  if (DosRenameFile(save, run.Data.NameView()).Ok()) {
    run.Moved = false;
    return {};
  }
  // A rename that fails is made a copy; what the rename noted is not the copy's failure.
  ForgetDosNotes();
  if (const Outcome copied = CopyFile(run.Save.NameView(), run.Data.NameView(), true); !copied.Ok()) return copied;
  run.Moved = false;
  return {};
}

// Removes the new files and puts the old data back.
void UndoNewFiles(ReorgRun& run) {
  Quietly([&] {
    ClearEngineStatus();
    FileblockErase(TwoStemSpec(run.Stems));
    NotTheOutcome(RestoreDataFromSave(run));
  });
}

[[nodiscard]] bool RunReorganize(std::string_view spec, int32_t newLength, int32_t oldLength, bool varRecords,
                                 int32_t lengthAllowance, ConvertRecord convert, RecordTransform transform,
                                 int32_t user, bool keepSave, ReorgRun& run) {
  ClearEngineStatus();
  LastRebuildCount = RebuildRecordCount();
  if (transform == nullptr) transform = IdentityTransform;
  if (!Report(SplitFileblockSpec(spec, run.Stems))) return false;
  run.SeparateSave = run.Stems.Save.View() != run.Stems.Data.View();
  if (!Report(StemFileEntry(run.Data, run.Stems.Data.View(), DataExtension)) ||
      !Report(StemFileEntry(run.Index, run.Stems.Index.View(), IndexExtension)) ||
      !Report(StemFileEntry(run.Save, run.Stems.Save.View(), SaveExtension)))
    return false;

  const int32_t limit = varRecords ? MaxSectionLength : MaxFixedRecordLength;
  if (newLength > limit || oldLength > limit) {
    SetEngineError(ErrSectionTooLong);
    return false;
  }
  if (newLength < MinRecordLength || oldLength < MinRecordLength) {
    SetEngineError(ErrRecordLength);
    return false;
  }
  const bool dataExists = FileEntryExists(run.Data);
  const bool saveExists = FileEntryExists(run.Save);
  if (!EngineStatus) return false;
  if (dataExists && saveExists) {
    SetEngineError(ErrDataAndSave);
    return false;
  }
  if ((dataExists || saveExists) && !CheckOldLength(dataExists ? run.Data : run.Save, oldLength, limit)) return false;
  if (varRecords) {
    if (!EnsureVarRecBufferGuarded(uint16_t(std::max(newLength, oldLength)))) {
      SetEngineError(ErrWorkBuffers);
      return false;
    }
  } else {
    lengthAllowance = 0;
  }

  Fileblock* fresh = nullptr;
  FileEntry saveFile = run.Save;
  platform::heap::Block oldBlock, newBlock;
  uint8_t* oldRec = nullptr;
  uint8_t* newRec = nullptr;
  uint32_t oldSize = 0, newSize = 0;
  auto freeBuffers = [&] {
    oldBlock.Reset();
    newBlock.Reset();
    oldRec = newRec = nullptr;
  };
  auto abort = [&](int stage, int16_t code) {
    Quietly([&] {
      freeBuffers();
      if (stage >= 4 && saveFile.Handle >= 0) NotTheOutcome(DosCloseFile(saveFile));
      if (stage >= 3) {
        FreeReadCache();
        FreeWriteBuffer();
        if (fresh != nullptr) FileblockClose(fresh);
      }
      if (stage >= 1)
        UndoNewFiles(run);
      else if (!FileEntryExists(run.Data))
        NotTheOutcome(RestoreDataFromSave(run));
    });
    SetEngineError(code);
    return false;
  };

  // The data file becomes the save file.
  FileEntry data = run.Data;
  if (Report(DosRenameFile(data, run.Save.NameView()))) {
    run.Moved = true;
  } else if (EngineErrorCode == ErrAccess) {
    SetEngineError(ErrHeldElsewhere);
    return false;
  } else if (saveExists) {
    ClearEngineStatus();
    run.Resumed = true;
  } else if (run.SeparateSave && dataExists) {
    ClearEngineStatus();
    FileEntry index = run.Index;
    if (!Report(DosEraseFile(index)) && EngineErrorCode != ErrFileNotFound) return false;
    ClearEngineStatus();
    if (!Report(CopyFile(run.Data.NameView(), run.Save.NameView(), true))) {
      // The copy erased its partial save file; a copy that is complete
      // but whose source could not be deleted leaves both: ErrDataAndSave next.
      return false;
    }
    run.Moved = true;
  } else {
    SetEngineError(ErrDataFileNotFound);
    return false;
  }

  const std::string newSpec = TwoStemSpec(run.Stems);
  KeyDefinitions noKeys;
  FileblockCreate(newSpec, newLength, 0, noKeys);
  if (!EngineStatus) return abort(0, EngineErrorCode);
  FileblockOpen(fresh, newSpec);
  if (!EngineStatus) return abort(1, EngineErrorCode);
  // Until its last record is on disk the new file says it is incomplete: a
  // run cut off leaves it asking for a rebuild, never as an empty database
  // beside the save file that holds every record.
  if (const Outcome marked = MarkIncomplete(fresh); !marked.Ok()) return abort(3, marked.Code());

  SetUpReorgCaches(uint16_t(oldLength), fresh);
  oldSize = uint32_t(oldLength);
  newSize = uint32_t(newLength);
  if (varRecords) newSize = lengthAllowance < 0 ? uint32_t(-lengthAllowance) : uint32_t(oldLength + lengthAllowance);
  if (!GetMemReleasing(oldBlock, oldSize)) return abort(3, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
  oldRec = oldBlock.data();
  if (!GetMemReleasing(newBlock, newSize)) return abort(3, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
  newRec = newBlock.data();
  ClearEngineStatus();
  if (!Report(DosOpenFile(saveFile, false, false))) return abort(3, EngineErrorCode);
  if (!varRecords) {
    uint8_t head[DataHeaderSize];
    if (Report(ReadFileAt(saveFile, 0, DataHeaderSize, head))) {
      const DataHeader h = DecodeDataHeader(head);
      LastRebuildCount.Counted = h.HighestRecord - h.FreeCount;
    }
    ClearEngineStatus();
  }

  int32_t recordsRead = 0, recordsWritten = 0;
  int32_t n = 0;
  for (;;) {
    uint32_t length = 0;
    if (!varRecords) {
      ++n;
      if (!Report(ReadThroughCache(saveFile, RecordPosition(n, oldLength), oldLength, oldRec))) {
        if (EngineErrorCode != ErrFileRead) return abort(4, EngineErrorCode);
        ClearEngineStatus();
        break;
      }
      length = uint32_t(oldLength);
    } else {
      bool fits = true;
      if (!ReadVarRecordFromFile(saveFile, oldLength, n, oldRec, oldSize, fits, length)) {
        if (EngineErrorCode != ErrTooManyRecords && EngineErrorCode != ErrFileRead) return abort(4, EngineErrorCode);
        ClearEngineStatus();
        continue;
      }
      if (length == 0) break;
      if (!fits) {
        freeBuffers();
        oldSize = length;
        newSize = lengthAllowance < 0 ? uint32_t(-lengthAllowance) : length + uint32_t(lengthAllowance);
        if (!GetMemReleasing(oldBlock, oldSize)) return abort(4, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
        oldRec = oldBlock.data();
        if (!GetMemReleasing(newBlock, newSize)) return abort(4, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
        newRec = newBlock.data();
        ClearEngineStatus();
        continue;
      }
    }
    ++recordsRead;
    transform(oldRec, int32_t(length), 1, user);
    const uint16_t oldLen = uint16_t(std::min<uint32_t>(length, 0xFFFF));
    uint16_t convLength = oldLen;
    ClearEngineStatus();
    const bool keep = convert(oldRec, newRec, convLength);
    if (!EngineStatus) return abort(4, ErrConverting);
    length = varRecords ? convLength : uint32_t(newLength);
    if (keep) {
      if (varRecords && length > newSize) return abort(4, ErrConverting);
      transform(newRec, int32_t(length), 0, user);
      bool ok;
      if (varRecords) {
        ok = WriteVarRecord(fresh, newRec, length);
      } else {
        // The first long is the engine's: 0 for a record in use.
        PutLong(newRec, 0);
        ok = AppendThroughBuffer(fresh, newRec);
      }
      if (!ok) return abort(4, EngineErrorCode);
      ++recordsWritten;
    }
    if (ReorgProgress != nullptr) {
      ClearEngineStatus();
      ReorgProgress(0, recordsRead, recordsWritten, oldRec, oldLen);
      if (!EngineStatus) return abort(4, ErrReorgAborted);
    }
  }

  // The end: pending records out, the new file closed; only then may the
  // save file go.
  freeBuffers();
  ClearEngineStatus();
  if (!Report(FreeReorgCaches())) return abort(4, EngineErrorCode);
  // The records reach the disk before the close clears the mark.
  if (!Report(CommitDataFile(fresh))) return abort(4, EngineErrorCode);
  FileblockClose(fresh);
  if (!EngineStatus) {
    const int16_t code = EngineErrorCode;
    // One more attempt, so the new Fileblock is not left open.
    if (fresh != nullptr) FileblockClose(fresh);
    return abort(4, code);
  }
  ClearEngineStatus();
  LastRebuildCount.Kept = recordsWritten;
  if (!Report(DosCloseFile(saveFile))) return false;
  if (!keepSave) {
    FileEntry save = run.Save;
    if (!Report(DosEraseFile(save))) return false;
    run.Moved = false;
  }
  return true;
}

// The wrappers: reorganise keeping the save file, rebuild, and only then let
// the save file go. A failed rebuild puts the old data file back.
void ReorganizeThenRebuild(std::string_view spec, int32_t newLength, int32_t oldLength, uint16_t keys,
                           const KeyDefinitions& defs, MakeKeyFunc makeKey, ConvertRecord convert, bool* logWritten) {
  const KeyDefinitions defsCopy = defs;
  bool logged = false;
  if (logWritten != nullptr) *logWritten = false;
  ReorgRun run;
  if (!RunReorganize(spec, newLength, oldLength, false, 0, convert, IdentityTransform, 0, true, run)) return;
  if (keys > 0) {
    const int32_t counted = LastRebuildCount.Counted;
    ReindexFileblock(spec, keys, defsCopy, false, makeKey, true, logged, IdentityTransform, 0);
    // The records the old file counted, not those the new one holds.
    LastRebuildCount.Counted = counted;
    if (logWritten != nullptr) *logWritten = logged;
    if (!EngineStatus) {
      UndoNewFiles(run);
      return;
    }
  }
  // The new files are complete: the old records may go now.
  ClearEngineStatus();
  if (run.Moved || run.Resumed) {
    FileEntry save = run.Save;
    Report(DosEraseFile(save));
  }
}

}  // namespace

void ReorganizeDataFile(std::string_view spec, int32_t newLength, int32_t oldLength, bool varRecords,
                        int32_t lengthAllowance, ConvertRecord convert, RecordTransform transform, int32_t user) {
  ReorgRun run;
  LeftInStatus(
      RunReorganize(spec, newLength, oldLength, varRecords, lengthAllowance, convert, transform, user, false, run));
}

void ReorganizeAndRebuild(std::string_view spec, int32_t recLength, uint16_t keys, const KeyDefinitions& defs,
                          MakeKeyFunc makeKey, bool* logWritten) {
  ReorganizeThenRebuild(spec, recLength, recLength, keys, defs, makeKey, CopyUsedRecord, logWritten);
}

void ReorganizeConvertAndRebuild(std::string_view spec, int32_t newLength, uint16_t keys, const KeyDefinitions& defs,
                                 int32_t oldLength, MakeKeyFunc makeKey, SimpleConvertRecord convert,
                                 bool* logWritten) {
  const SimpleConvertRecord savedConverter = UserConverter;
  UserConverter = convert;
  ReorganizeThenRebuild(spec, newLength, oldLength, keys, defs, makeKey, CallUserConverter, logWritten);
  UserConverter = savedConverter;
}

namespace {

enum class HeaderRead { Read, TooShort, Failed };

// The data header at the start of a file, read without taking it from anyone.
HeaderRead ReadHeaderOf(FileEntry file, DataHeader& h) {
  if (!Report(DosOpenFile(file, false, true))) return HeaderRead::Failed;
  uint8_t head[DataHeaderSize];
  const bool read = Report(ReadFileAt(file, 0, DataHeaderSize, head));
  Quietly([&] { NotTheOutcome(DosCloseFile(file)); });
  if (read) {
    h = DecodeDataHeader(head);
    return HeaderRead::Read;
  }
  if (EngineErrorCode != ErrFileRead) return HeaderRead::Failed;
  ClearEngineStatus();
  return HeaderRead::TooShort;
}

// The run's files beside the save file: no data file yet, one not even
// holding its header, the new data file (made without keys or free
// records, which only the rebuild's key count changes), or a rebuild under
// way (the index gone, its own new index there) over no more records than
// the save file had. A database made later under the name is none of these.
[[nodiscard]] bool LeftByCutOffRun(ReorgRun& run, bool dataExists, const DataHeader& save, const std::string& tempStem,
                                   bool& ours) {
  ours = true;
  if (!dataExists) return true;
  DataHeader data;
  const HeaderRead r = ReadHeaderOf(run.Data, data);
  if (r == HeaderRead::Failed) return false;
  if (r == HeaderRead::TooShort || data.RecordLength < MinRecordLength) return true;
  if (uint8_t(data.KeyCount) == 0 && data.FreeHead == -1 && data.FreeCount == 0) return true;
  FileEntry tempIndex, tempData;
  if (!Report(StemFileEntry(tempIndex, tempStem, IndexExtension)) ||
      !Report(StemFileEntry(tempData, tempStem, DataExtension)))
    return false;
  ours = !FileEntryExists(run.Index) && FileEntryExists(tempIndex) && !FileEntryExists(tempData) &&
         data.HighestRecord <= save.HighestRecord;
  return EngineStatus;
}

// A save file that belongs to no run goes out of the database's way under
// the first free of "<stem>.SA1" to "<stem>.SA9"; it stays when none is free.
[[nodiscard]] bool KeepSaveFileAside(ReorgRun& run) {
  for (char n = '1'; n <= '9'; ++n) {
    FileEntry aside;
    if (!Report(StemFileEntry(aside, run.Stems.Save.View(), std::string("SA") + n))) return false;
    const bool taken = FileEntryExists(aside);
    if (!EngineStatus) return false;
    if (taken) continue;
    FileEntry save = run.Save;
    return Report(DosRenameFile(save, aside.NameView()));
  }
  return true;
}

}  // namespace

bool UndoInterruptedReorganisation(std::string_view spec) {
  ClearEngineStatus();
  ReorgRun run;
  FileEntry tempIndex, tempData;
  std::string tempStem;
  if (!Report(SplitFileblockSpec(spec, run.Stems)) ||
      !Report(StemFileEntry(run.Data, run.Stems.Data.View(), DataExtension)) ||
      !Report(StemFileEntry(run.Index, run.Stems.Index.View(), IndexExtension)) ||
      !Report(StemFileEntry(run.Save, run.Stems.Save.View(), SaveExtension)))
    return false;
  const bool saveExists = FileEntryExists(run.Save);
  const bool dataExists = FileEntryExists(run.Data);
  if (!EngineStatus) return false;
  if (!saveExists) return true;
  if (dataExists && run.Stems.Save.View() != run.Stems.Data.View()) return true;
  size_t dot = 0;
  std::string_view base = run.Stems.Index.View();
  if (HasExtension(base, dot)) base = base.substr(0, dot);
  tempStem = std::string(base) + std::string(RebuildStemSuffix);
  // Only the run's own save file takes the data file's place, also one cut
  // short with the data file it was made from: its records are all there
  // are. It needs no more than a header whose record length reads it.
  DataHeader save;
  const HeaderRead read = ReadHeaderOf(run.Save, save);
  if (read == HeaderRead::Failed) return false;
  bool ours =
      read == HeaderRead::Read && save.RecordLength >= MinRecordLength && save.RecordLength <= MaxFixedRecordLength;
  if (ours && !LeftByCutOffRun(run, dataExists, save, tempStem, ours)) return false;
  if (!ours) return KeepSaveFileAside(run);
  // The rebuild's own index, unless its name is another database's.
  if (Report(StemFileEntry(tempIndex, tempStem, IndexExtension)) &&
      Report(StemFileEntry(tempData, tempStem, DataExtension)) && !FileEntryExists(tempData) && EngineStatus &&
      FileEntryExists(tempIndex))
    NotTheOutcome(DosEraseFile(tempIndex));
  ClearEngineStatus();
  FileEntry index = run.Index;
  if (!Report(DosEraseFile(index)) && EngineErrorCode != ErrFileNotFound) return false;
  ClearEngineStatus();
  FileEntry dialog;
  if (!Report(StemFileEntry(dialog, run.Stems.Data.View(), DialogExtension))) return false;
  if (!Report(DosEraseFile(dialog)) && EngineErrorCode != ErrFileNotFound) return false;
  ClearEngineStatus();
  if (dataExists) {
    FileEntry data = run.Data;
    if (!Report(DosEraseFile(data))) return false;
  }
  run.Moved = true;
  if (!Report(RestoreDataFromSave(run))) return false;
  ClearEngineStatus();
  return true;
}

}  // namespace engine
