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

ReorgReadCacheRecord* ReorgReadCache = nullptr;
ReorgWriteBufferRecord* ReorgWriteBuffer = nullptr;
RebuildRecordCount LastRebuildCount;

namespace {

constexpr uint32_t ShrinkStepBytes = 1024;

SimpleConvertRecord UserConverter = nullptr;

bool CallUserConverter(void* OldRec, void* NewRec, uint16_t& Length) {
    return UserConverter(OldRec, NewRec, Length);
}

// A buffer of whole records, Capacity of them, as large as memory allows
// within the cache limit; false when fewer than two fit.
bool MakeRecordBuffer(uint16_t RecordLength, uint8_t*& Buffer, uint16_t& BufferBytes, uint16_t& Capacity) {
    const size_t Room = std::min<size_t>(platform::heap::LargestFree(), ReorgCacheMaxBytes);
    const size_t Cap = Room / RecordLength;
    if (Cap < 2) return false;
    Buffer = static_cast<uint8_t*>(platform::heap::Allocate(Cap * RecordLength));
    if (Buffer == nullptr) return false;
    Capacity = uint16_t(Cap);
    BufferBytes = uint16_t(Cap * RecordLength);
    return true;
}

// Gives back about 1 KB of whole records; true when the buffer is gone.
bool ShrinkRecordBuffer(uint8_t*& Buffer, uint16_t& BufferBytes, uint16_t& Capacity, uint16_t RecordLength) {
    const uint32_t Step = ShrinkStepBytes / RecordLength + 1;
    uint32_t Remaining = Capacity > Step ? Capacity - Step : 0;
    if (Remaining * RecordLength < ShrinkStepBytes || Remaining < 2) Remaining = 0;
    platform::heap::Free(Buffer);
    Buffer = nullptr;
    if (Remaining > 0) Buffer = static_cast<uint8_t*>(platform::heap::Allocate(Remaining * RecordLength));
    if (Buffer == nullptr) {
        BufferBytes = 0;
        Capacity = 0;
        return true;
    }
    Capacity = uint16_t(Remaining);
    BufferBytes = uint16_t(Remaining * RecordLength);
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

bool MarkIncomplete(Fileblock* F) {
    const uint8_t One = 1;
    if (!WriteFileAt(F->DataFile, DataInUseOffset, 1, &One) || !CommitDataFile(F)) return false;
    F->InUseWritten = true;
    return true;
}

std::string TwoStemSpec(const FileblockStems& Stems) {
    return std::string(Stems.Data.view()) + ";" + std::string(Stems.Index.view());
}

}  // namespace

// ---- the shared buffers ------------------------------------------------------------

void SetUpReorgCaches(uint16_t ReadLength, Fileblock* NewFileblock) {
    EngineStatusBlock Saved;
    SaveEngineStatus(Saved);
    FreeReadCache();
    FreeWriteBuffer();
    if (NewFileblock != nullptr) {
        const int32_t R = FileblockRecordLength(NewFileblock);
        const int32_t Slots = RecordSlots(NewFileblock);
        if (R >= 1 && R <= 16383 && Slots == 1 && platform::heap::LargestFree() >= 20) {
            ReorgWriteBuffer = platform::heap::New<ReorgWriteBufferRecord>();
            if (ReorgWriteBuffer != nullptr) {
                ReorgWriteBuffer->Fileblock = NewFileblock;
                ReorgWriteBuffer->RecordLength = uint16_t(R);
                if (!MakeRecordBuffer(uint16_t(R), ReorgWriteBuffer->Buffer, ReorgWriteBuffer->BufferBytes,
                                      ReorgWriteBuffer->Capacity))
                    FreeWriteBuffer();
            }
        }
    }
    if (ReadLength > 0 && platform::heap::LargestFree() >= 16) {
        ReorgReadCache = platform::heap::New<ReorgReadCacheRecord>();
        if (ReorgReadCache != nullptr) {
            ReorgReadCache->RecordLength = ReadLength;
            if (!MakeRecordBuffer(ReadLength, ReorgReadCache->Buffer, ReorgReadCache->BufferBytes,
                                  ReorgReadCache->Capacity))
                FreeReadCache();
        }
    }
    RestoreEngineStatus(Saved);
}

bool ReadThroughCache(FileEntry& File, int64_t Position, int64_t Count, void* Dest) {
    ReorgReadCacheRecord* C = ReorgReadCache;
    if (C != nullptr && Count > 0) {
        const int64_t RL = C->RecordLength;
        auto WindowStart = [&] { return int64_t(C->FirstRecord) * RL; };
        auto WindowEnd = [&] { return (int64_t(C->FirstRecord) + C->InBuffer) * RL; };
        auto Inside = [&] { return Position >= WindowStart() && Position + Count <= WindowEnd(); };
        if (!Inside()) {
            const int64_t Limit = (int64_t(C->FirstRecord) + C->InBuffer + C->Capacity) * RL;
            if (Position >= WindowEnd() && Position < Limit) {
                uint32_t Got = 0;
                if (!DosSeek(File, WindowEnd()) || !DosRead(File, C->Buffer, C->BufferBytes, Got)) return false;
                C->FirstRecord += C->InBuffer;
                C->InBuffer = uint16_t(Got / RL);
            }
        }
        if (Inside()) {
            std::memcpy(Dest, C->Buffer + (Position - WindowStart()), size_t(Count));
            return true;
        }
    }
    return ReadFileAt(File, Position, Count, Dest);
}

bool AppendThroughBuffer(Fileblock* Block, void* Rec) {
    ReorgWriteBufferRecord* W = ReorgWriteBuffer;
    if (W == nullptr) {
        const int32_t RL = FileblockRecordLength(Block);
        if (!EngineStatus) return false;
        int32_t Ref = 0;
        StoreNewRecord(Block, Ref, Rec, RL);
        return EngineStatus;
    }
    if (W->Pending == W->Capacity && !FlushWriteBuffer()) return false;
    std::memcpy(W->Buffer + size_t(W->Pending) * W->RecordLength, Rec, W->RecordLength);
    ++W->Pending;
    return true;
}

bool FlushWriteBuffer() {
    ReorgWriteBufferRecord* W = ReorgWriteBuffer;
    if (W == nullptr || W->Pending == 0) return true;
    // The counters move only once the records are on disk: a failed write
    // must not leave a header counting records that are not there.
    if (!WriteFileAt(W->Fileblock->DataFile, RecordPosition(W->FirstRecord, W->RecordLength),
                     int64_t(W->Pending) * W->RecordLength, W->Buffer))
        return false;
    int32_t* Highest = HighestRecordCounter(W->Fileblock);
    if (Highest == nullptr) return false;
    *Highest += W->Pending;
    W->FirstRecord += W->Pending;
    W->Pending = 0;
    return true;
}

bool ShrinkReorgCaches() {
    if (ReorgReadCache != nullptr) {
        ReorgReadCacheRecord* C = ReorgReadCache;
        // The loaded records are dropped; the window moves on past them so
        // that the next record in sequence refills it.
        C->FirstRecord += C->InBuffer;
        C->InBuffer = 0;
        if (ShrinkRecordBuffer(C->Buffer, C->BufferBytes, C->Capacity, C->RecordLength)) FreeReadCache();
        return true;
    }
    if (ReorgWriteBuffer != nullptr) {
        if (!FlushWriteBuffer()) return false;
        ReorgWriteBufferRecord* W = ReorgWriteBuffer;
        if (ShrinkRecordBuffer(W->Buffer, W->BufferBytes, W->Capacity, W->RecordLength)) FreeWriteBuffer();
        return true;
    }
    return false;
}

bool GetMemReleasing(platform::heap::Block& Block, uint32_t Size) {
    Block.reset();
    while (platform::heap::LargestFree() < Size)
        if (!ShrinkReorgCaches()) return false;
    Block = platform::heap::Block(Size);
    return bool(Block);
}

void FreeReorgCaches() {
    ClearEngineStatus();
    FreeReadCache();
    if (ReorgWriteBuffer != nullptr) {
        FlushWriteBuffer();
        FreeWriteBuffer();
    }
}

void ResetReadCache() {
    ReorgReadCacheRecord* C = ReorgReadCache;
    if (C != nullptr && C->FirstRecord != 1) {
        C->FirstRecord = 1;
        C->InBuffer = 0;
    }
}

void MarkCachedRecord(int32_t RecNo) {
    ReorgReadCacheRecord* C = ReorgReadCache;
    if (C == nullptr) return;
    if (RecNo >= C->FirstRecord && int64_t(RecNo) < int64_t(C->FirstRecord) + C->InBuffer)
        C->Buffer[size_t(RecNo - C->FirstRecord) * C->RecordLength] = 1;
}

// ---- variable-length records in a file ---------------------------------------------

bool ReadVarRecordFromFile(FileEntry& File, int32_t SectionLength, int32_t& RecNo, uint8_t* Buffer,
                           uint32_t BufferSize, bool& Fits, uint32_t& Length) {
    Length = 0;
    Fits = true;
    const int32_t SL = SectionLength;
    for (;;) {
        ++RecNo;
        uint8_t Head[4];
        if (!ReadThroughCache(File, RecordPosition(RecNo, SL), 4, Head)) {
            if (EngineErrorCode != ErrFileRead) return false;
            ClearEngineStatus();
            return true;  // no further record
        }
        if (GetLong(Head) == 0) break;
    }
    const int32_t Start = RecNo;
    if (VarRecBuffer == nullptr || VarRecBufferSize < SL) {
        SetEngineError(ErrNoMemory);
        return false;
    }
    const int32_t MaxSections = (65519 - (SL - 6)) / (SL - 6) + 2;
    uint32_t Sum = 0;
    int32_t Next = Start;
    for (int32_t Sections = 1;; ++Sections) {
        if (Sections > MaxSections) {
            SetEngineError(ErrTooManyRecords);
            return false;
        }
        if (!ReadThroughCache(File, RecordPosition(Next, SL), SL, VarRecBuffer)) return false;
        const bool First = Sections == 1;
        if (!First && VarRecBuffer[0] != VarContinuationMark) {
            SetEngineError(ErrTooManyRecords);
            return false;
        }
        const uint32_t Count = GetWord(VarRecBuffer + SL - 6);
        const uint32_t Room = uint32_t(First ? FirstSectionPayload(SL) : LaterSectionPayload(SL));
        if (Count > Room) {
            SetEngineError(ErrTooManyRecords);
            return false;
        }
        if (Fits && Sum + Count <= BufferSize)
            std::memcpy(Buffer + Sum, VarRecBuffer + (First ? 0 : 1), Count);
        else
            Fits = false;
        Sum += Count;
        Next = GetLong(VarRecBuffer + SL - 4);
        if (Next == 0) break;
    }
    if (Sum == 0) {
        SetEngineError(ErrTooManyRecords);
        return false;
    }
    Length = Sum;
    if (!Fits) RecNo = Start - 1;
    return true;
}

bool WriteVarRecord(Fileblock* Block, const uint8_t* Rec, uint32_t Length) {
    const int32_t SL = FileblockRecordLength(Block);
    if (!EngineStatus) return false;
    if (VarRecBuffer == nullptr || VarRecBufferSize < SL) {
        SetEngineError(ErrNoMemory);
        return false;
    }
    uint32_t Done = 0;
    bool First = true;
    do {
        const uint32_t Room = uint32_t(First ? FirstSectionPayload(SL) : LaterSectionPayload(SL));
        const uint32_t N = std::min(Room, Length - Done);
        std::memset(VarRecBuffer, 0, size_t(SL));
        if (!First) VarRecBuffer[0] = VarContinuationMark;
        std::memcpy(VarRecBuffer + (First ? 0 : 1), Rec + Done, N);
        Done += N;
        int32_t Current = 0;
        if (ReorgWriteBuffer != nullptr) {
            Current = ReorgWriteBuffer->FirstRecord + ReorgWriteBuffer->Pending;
        } else {
            Current = RecordSlots(Block);
            if (!EngineStatus) return false;
        }
        PutWord(VarRecBuffer + SL - 6, uint16_t(N));
        PutLong(VarRecBuffer + SL - 4, Done < Length ? Current + 1 : 0);
        if (ReorgWriteBuffer != nullptr) {
            if (!AppendThroughBuffer(Block, VarRecBuffer)) return false;
        } else {
            int32_t Ref = 0;
            StoreNewRecord(Block, Ref, VarRecBuffer, SL);
            if (!EngineStatus) return false;
            // The store gives every record a first long of 0; a continuation
            // keeps its mark.
            if (!First && !WriteFileAt(Block->DataFile, RecordPosition(Ref, SL), SL, VarRecBuffer)) return false;
        }
        First = false;
    } while (Done < Length);
    return true;
}

// ---- the reorganisation --------------------------------------------------------------

bool CopyUsedRecord(void* OldRec, void* NewRec, uint16_t& Length) {
    if (GetLong(static_cast<const uint8_t*>(OldRec)) != 0) return false;
    std::memcpy(NewRec, OldRec, Length);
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
// wrong place and the result would replace the only good copy.
bool CheckOldLength(FileEntry Source, int32_t OldLength) {
    if (!DosOpenFile(Source, false, true)) {
        if (EngineErrorCode == ErrAccess) SetEngineError(ErrHeldElsewhere);
        return false;
    }
    uint8_t Bytes[DataHeaderSize];
    const bool Read = ReadExact(Source, Bytes, DataHeaderSize);
    EngineStatusBlock Outcome;
    SaveEngineStatus(Outcome);
    DosCloseFile(Source);
    if (!Read) {
        RestoreEngineStatus(Outcome);
        if (EngineErrorCode == ErrFileRead) SetEngineError(ErrConsistency);
        return false;
    }
    if (DecodeDataHeader(Bytes).RecordLength != OldLength) {
        SetEngineError(ErrConsistency);
        return false;
    }
    return true;
}

// Puts the old data file back from the save file (not when the run resumed
// from a save file it found: then that file is where the records stay).
bool RestoreDataFromSave(ReorgRun& Run) {
    if (Run.Resumed || !Run.Moved) return true;
    ClearEngineStatus();
    FileEntry Save = Run.Save;
    if (DosRenameFile(Save, Run.Data.NameView())) {
        Run.Moved = false;
        return true;
    }
    ClearEngineStatus();
    if (CopyFile(Run.Save.NameView(), Run.Data.NameView(), true)) {
        Run.Moved = false;
        return true;
    }
    return false;
}

// Removes the new files and puts the old data back.
void UndoNewFiles(ReorgRun& Run) {
    Quietly([&] {
        ClearEngineStatus();
        FileblockErase(TwoStemSpec(Run.Stems));
        RestoreDataFromSave(Run);
    });
}

bool RunReorganize(std::string_view Spec, int32_t NewLength, int32_t OldLength, bool VarRecords,
                   int32_t LengthAllowance, ConvertRecord Convert, RecordTransform Transform, int32_t User,
                   bool KeepSave, ReorgRun& Run) {
    ClearEngineStatus();
    LastRebuildCount = RebuildRecordCount();
    if (Transform == nullptr) Transform = IdentityTransform;
    if (!SplitFileblockSpec(Spec, Run.Stems)) return false;
    Run.SeparateSave = Run.Stems.Save.view() != Run.Stems.Data.view();
    if (!StemFileEntry(Run.Data, Run.Stems.Data.view(), DataExtension) ||
        !StemFileEntry(Run.Index, Run.Stems.Index.view(), IndexExtension) ||
        !StemFileEntry(Run.Save, Run.Stems.Save.view(), SaveExtension))
        return false;

    const int32_t Limit = VarRecords ? MaxSectionLength : MaxFixedRecordLength;
    if (NewLength > Limit || OldLength > Limit) {
        SetEngineError(ErrSectionTooLong);
        return false;
    }
    if (NewLength < MinRecordLength || OldLength < MinRecordLength) {
        SetEngineError(ErrRecordLength);
        return false;
    }
    const bool DataExists = FileEntryExists(Run.Data);
    const bool SaveExists = FileEntryExists(Run.Save);
    if (!EngineStatus) return false;
    if (DataExists && SaveExists) {
        SetEngineError(ErrDataAndSave);
        return false;
    }
    if ((DataExists || SaveExists) && !CheckOldLength(DataExists ? Run.Data : Run.Save, OldLength)) return false;
    if (VarRecords) {
        if (!EnsureVarRecBufferGuarded(uint16_t(std::max(NewLength, OldLength)))) {
            SetEngineError(ErrWorkBuffers);
            return false;
        }
    } else {
        LengthAllowance = 0;
    }

    Fileblock* New = nullptr;
    FileEntry SaveFile = Run.Save;
    platform::heap::Block OldBlock, NewBlock;
    uint8_t* OldRec = nullptr;
    uint8_t* NewRec = nullptr;
    uint32_t OldSize = 0, NewSize = 0;
    auto FreeBuffers = [&] {
        OldBlock.reset();
        NewBlock.reset();
        OldRec = NewRec = nullptr;
    };
    auto Abort = [&](int Stage, int16_t Code) {
        Quietly([&] {
            FreeBuffers();
            if (Stage >= 4 && SaveFile.Handle >= 0) DosCloseFile(SaveFile);
            if (Stage >= 3) {
                FreeReadCache();
                FreeWriteBuffer();
                if (New != nullptr) FileblockClose(New);
            }
            if (Stage >= 1)
                UndoNewFiles(Run);
            else if (!FileEntryExists(Run.Data))
                RestoreDataFromSave(Run);
        });
        SetEngineError(Code);
        return false;
    };

    // The data file becomes the save file.
    FileEntry Data = Run.Data;
    if (DosRenameFile(Data, Run.Save.NameView())) {
        Run.Moved = true;
    } else if (EngineErrorCode == ErrAccess) {
        SetEngineError(ErrHeldElsewhere);
        return false;
    } else if (SaveExists) {
        ClearEngineStatus();
        Run.Resumed = true;
    } else if (Run.SeparateSave && DataExists) {
        ClearEngineStatus();
        FileEntry Index = Run.Index;
        if (!DosEraseFile(Index) && EngineErrorCode != ErrFileNotFound) return false;
        ClearEngineStatus();
        if (!CopyFile(Run.Data.NameView(), Run.Save.NameView(), true)) {
            // The copy erased its partial save file; a copy that is complete
            // but whose source could not be deleted leaves both: ErrDataAndSave next.
            return false;
        }
        Run.Moved = true;
    } else {
        SetEngineError(ErrDataFileNotFound);
        return false;
    }

    const std::string NewSpec = TwoStemSpec(Run.Stems);
    KeyDefinitions NoKeys;
    FileblockCreate(NewSpec, NewLength, 0, NoKeys);
    if (!EngineStatus) return Abort(0, EngineErrorCode);
    FileblockOpen(New, NewSpec);
    if (!EngineStatus) return Abort(1, EngineErrorCode);
    // Until its last record is on disk the new file says it is incomplete: a
    // run cut off leaves it asking for a rebuild, never as an empty database
    // beside the save file that holds every record.
    if (!MarkIncomplete(New)) return Abort(3, EngineErrorCode);

    SetUpReorgCaches(uint16_t(OldLength), New);
    OldSize = uint32_t(OldLength);
    NewSize = uint32_t(NewLength);
    if (VarRecords) NewSize = LengthAllowance < 0 ? uint32_t(-LengthAllowance) : uint32_t(OldLength + LengthAllowance);
    if (!GetMemReleasing(OldBlock, OldSize)) return Abort(3, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
    OldRec = OldBlock.data();
    if (!GetMemReleasing(NewBlock, NewSize)) return Abort(3, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
    NewRec = NewBlock.data();
    ClearEngineStatus();
    if (!DosOpenFile(SaveFile, false, false)) return Abort(3, EngineErrorCode);
    if (!VarRecords) {
        uint8_t Head[DataHeaderSize];
        if (ReadFileAt(SaveFile, 0, DataHeaderSize, Head)) {
            const DataHeader H = DecodeDataHeader(Head);
            LastRebuildCount.Counted = H.HighestRecord - H.FreeCount;
        }
        ClearEngineStatus();
    }

    int32_t RecordsRead = 0, RecordsWritten = 0;
    int32_t N = 0;
    for (;;) {
        uint32_t Length = 0;
        if (!VarRecords) {
            ++N;
            if (!ReadThroughCache(SaveFile, RecordPosition(N, OldLength), OldLength, OldRec)) {
                if (EngineErrorCode != ErrFileRead) return Abort(4, EngineErrorCode);
                ClearEngineStatus();
                break;
            }
            Length = uint32_t(OldLength);
        } else {
            bool Fits = true;
            if (!ReadVarRecordFromFile(SaveFile, OldLength, N, OldRec, OldSize, Fits, Length)) {
                if (EngineErrorCode != ErrTooManyRecords && EngineErrorCode != ErrFileRead)
                    return Abort(4, EngineErrorCode);
                ClearEngineStatus();
                continue;
            }
            if (Length == 0) break;
            if (!Fits) {
                FreeBuffers();
                OldSize = Length;
                NewSize = LengthAllowance < 0 ? uint32_t(-LengthAllowance) : Length + uint32_t(LengthAllowance);
                if (!GetMemReleasing(OldBlock, OldSize))
                    return Abort(4, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
                OldRec = OldBlock.data();
                if (!GetMemReleasing(NewBlock, NewSize))
                    return Abort(4, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
                NewRec = NewBlock.data();
                ClearEngineStatus();
                continue;
            }
        }
        ++RecordsRead;
        Transform(OldRec, int32_t(Length), 1, User);
        const uint16_t OldLen = uint16_t(std::min<uint32_t>(Length, 0xFFFF));
        uint16_t ConvLength = OldLen;
        ClearEngineStatus();
        const bool Keep = Convert(OldRec, NewRec, ConvLength);
        if (!EngineStatus) return Abort(4, ErrConverting);
        Length = VarRecords ? ConvLength : uint32_t(NewLength);
        if (Keep) {
            if (VarRecords && Length > NewSize) return Abort(4, ErrConverting);
            Transform(NewRec, int32_t(Length), 0, User);
            bool Ok;
            if (VarRecords) {
                Ok = WriteVarRecord(New, NewRec, Length);
            } else {
                // The first long is the engine's: 0 for a record in use.
                PutLong(NewRec, 0);
                Ok = AppendThroughBuffer(New, NewRec);
            }
            if (!Ok) return Abort(4, EngineErrorCode);
            ++RecordsWritten;
        }
        if (ReorgProgress != nullptr) {
            ClearEngineStatus();
            ReorgProgress(0, RecordsRead, RecordsWritten, OldRec, OldLen);
            if (!EngineStatus) return Abort(4, ErrReorgAborted);
        }
    }

    // The end: pending records out, the new file closed; only then may the
    // save file go.
    FreeBuffers();
    FreeReorgCaches();
    if (!EngineStatus) return Abort(4, EngineErrorCode);
    // The records reach the disk before the close clears the mark.
    if (!CommitDataFile(New)) return Abort(4, EngineErrorCode);
    FileblockClose(New);
    if (!EngineStatus) {
        const int16_t Code = EngineErrorCode;
        // One more attempt, so the new Fileblock is not left open.
        if (New != nullptr) FileblockClose(New);
        return Abort(4, Code);
    }
    ClearEngineStatus();
    LastRebuildCount.Kept = RecordsWritten;
    if (!DosCloseFile(SaveFile)) return false;
    if (!KeepSave) {
        FileEntry Save = Run.Save;
        if (!DosEraseFile(Save)) return false;
        Run.Moved = false;
    }
    return true;
}

// The wrappers: reorganise keeping the save file, rebuild, and only then let
// the save file go. A failed rebuild puts the old data file back.
void ReorganizeThenRebuild(std::string_view Spec, int32_t NewLength, int32_t OldLength, uint16_t Keys,
                           const KeyDefinitions& Defs, MakeKeyFunc MakeKey, ConvertRecord Convert, bool* LogWritten) {
    const KeyDefinitions DefsCopy = Defs;
    bool Logged = false;
    if (LogWritten != nullptr) *LogWritten = false;
    ReorgRun Run;
    if (!RunReorganize(Spec, NewLength, OldLength, false, 0, Convert, IdentityTransform, 0, true, Run)) return;
    if (Keys > 0) {
        const int32_t Counted = LastRebuildCount.Counted;
        ReindexFileblock(Spec, Keys, DefsCopy, false, MakeKey, true, Logged, IdentityTransform, 0);
        // The records the old file counted, not those the new one holds.
        LastRebuildCount.Counted = Counted;
        if (LogWritten != nullptr) *LogWritten = Logged;
        if (!EngineStatus) {
            UndoNewFiles(Run);
            return;
        }
    }
    // The new files are complete: the old records may go now.
    ClearEngineStatus();
    if (Run.Moved || Run.Resumed) {
        FileEntry Save = Run.Save;
        DosEraseFile(Save);
    }
}

}  // namespace

void ReorganizeDataFile(std::string_view Spec, int32_t NewLength, int32_t OldLength, bool VarRecords,
                        int32_t LengthAllowance, ConvertRecord Convert, RecordTransform Transform, int32_t User) {
    ReorgRun Run;
    RunReorganize(Spec, NewLength, OldLength, VarRecords, LengthAllowance, Convert, Transform, User, false, Run);
}

void ReorganizeAndRebuild(std::string_view Spec, int32_t RecLength, uint16_t Keys, const KeyDefinitions& Defs,
                          MakeKeyFunc MakeKey, bool* LogWritten) {
    ReorganizeThenRebuild(Spec, RecLength, RecLength, Keys, Defs, MakeKey, CopyUsedRecord, LogWritten);
}

void ReorganizeConvertAndRebuild(std::string_view Spec, int32_t NewLength, uint16_t Keys, const KeyDefinitions& Defs,
                                 int32_t OldLength, MakeKeyFunc MakeKey, SimpleConvertRecord Convert,
                                 bool* LogWritten) {
    const SimpleConvertRecord SavedConverter = UserConverter;
    UserConverter = Convert;
    ReorganizeThenRebuild(Spec, NewLength, OldLength, Keys, Defs, MakeKey, CallUserConverter, LogWritten);
    UserConverter = SavedConverter;
}

bool UndoInterruptedReorganisation(std::string_view Spec) {
    ClearEngineStatus();
    ReorgRun Run;
    FileEntry TempIndex, TempData;
    std::string TempStem;
    if (!SplitFileblockSpec(Spec, Run.Stems) || !StemFileEntry(Run.Data, Run.Stems.Data.view(), DataExtension) ||
        !StemFileEntry(Run.Index, Run.Stems.Index.view(), IndexExtension) ||
        !StemFileEntry(Run.Save, Run.Stems.Save.view(), SaveExtension))
        return false;
    const bool SaveExists = FileEntryExists(Run.Save);
    const bool DataExists = FileEntryExists(Run.Data);
    if (!EngineStatus) return false;
    if (!SaveExists) return true;
    if (DataExists && Run.Stems.Save.view() != Run.Stems.Data.view()) return true;
    // Only a save file that is a whole data file takes the data file's place.
    {
        FileEntry Save = Run.Save;
        if (!DosOpenFile(Save, false, true)) return false;
        uint8_t Head[DataHeaderSize];
        uint32_t Size = 0;
        const bool Read = ReadFileAt(Save, 0, DataHeaderSize, Head) && DosFileSize(Save, Size);
        ClearEngineStatus();
        DosCloseFile(Save);
        ClearEngineStatus();
        const DataHeader H = DecodeDataHeader(Head);
        if (!Read || !SoundDataHeader(H) || (int64_t(H.HighestRecord) + 1) * H.RecordLength > int64_t(Size)) {
            SetEngineError(ErrDataInconsistent);
            return false;
        }
    }
    // The rebuild's own index, unless its name is another database's.
    size_t Dot = 0;
    std::string_view Base = Run.Stems.Index.view();
    if (HasExtension(Base, Dot)) Base = Base.substr(0, Dot);
    TempStem = std::string(Base) + std::string(RebuildStemSuffix);
    if (StemFileEntry(TempIndex, TempStem, IndexExtension) && StemFileEntry(TempData, TempStem, DataExtension) &&
        !FileEntryExists(TempData) && EngineStatus && FileEntryExists(TempIndex))
        DosEraseFile(TempIndex);
    ClearEngineStatus();
    FileEntry Index = Run.Index;
    if (!DosEraseFile(Index) && EngineErrorCode != ErrFileNotFound) return false;
    ClearEngineStatus();
    FileEntry Dialog;
    if (!StemFileEntry(Dialog, Run.Stems.Data.view(), DialogExtension)) return false;
    if (!DosEraseFile(Dialog) && EngineErrorCode != ErrFileNotFound) return false;
    ClearEngineStatus();
    if (DataExists) {
        FileEntry Data = Run.Data;
        if (!DosEraseFile(Data)) return false;
    }
    Run.Moved = true;
    if (!RestoreDataFromSave(Run)) return false;
    ClearEngineStatus();
    return true;
}
