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

bool RebuildAddsEmptyKeys = true;

namespace {

constexpr uint16_t IoDiskWrite = 101;  // the run-time's "disk write error"

// The stem without its extension, with the rebuild's suffix: the new index
// is built as "<stem>~RB.IX".
bool RebuildStem(std::string_view Stem, std::string& Out) {
    size_t Dot = 0;
    std::string_view Base = Stem;
    if (HasExtension(Stem, Dot)) Base = Stem.substr(0, Dot);
    Out = std::string(Base) + std::string(RebuildStemSuffix);
    if (Out.size() + 4 > MaxFileNameLength) {
        SetEngineError(ErrInvalidPath);
        return false;
    }
    return true;
}

// The log's input/output result after a failed call.
int16_t LogError() {
    const uint16_t R = FirstDosError != 0 ? FirstDosError : IoDiskWrite;
    return int16_t(LogErrorBase + std::min<uint16_t>(R, 399));
}

void ToKeyText(const platform::Text255& Key, uint8_t Out[KeyTextBytes]) {
    const size_t N = std::min<size_t>(Key.size(), MaxKeyLength);
    Out[0] = uint8_t(N);
    std::memcpy(Out + 1, Key.data(), N);
}

bool EraseIfThere(FileEntry Entry) {
    if (DosEraseFile(Entry)) return true;
    if (EngineErrorCode != ErrFileNotFound) return false;
    ClearEngineStatus();
    return true;
}

// Sets the key count and clears the in-use byte of the data header.
bool WriteKeyCount(FileEntry Data, uint16_t Keys) {
    if (!DosOpenFile(Data, false, false)) return false;
    uint8_t Bytes[DataHeaderSize];
    bool Ok = ReadFileAt(Data, 0, DataHeaderSize, Bytes);
    if (Ok) {
        PutLong(Bytes + 16, Keys);
        Bytes[DataInUseOffset] = 0;
        Ok = WriteFileAt(Data, 0, DataHeaderSize, Bytes);
    }
    if (!Ok) {
        Quietly([&] { DosCloseFile(Data); });
        return false;
    }
    return DosCloseFile(Data);
}

bool SoundKeyDefinitions(uint16_t Keys, const KeyDefinitions& Defs) {
    if (Keys > MaxKeys) return SetEngineError(ErrKeyCount), false;
    for (int K = 0; K < Keys; ++K)
        if (Defs.Keys[K].KeyLength < 1 || Defs.Keys[K].KeyLength > MaxKeyLength)
            return SetEngineError(ErrKeyLength), false;
    return true;
}

// The new index alone, its keys empty, as a create makes it. No data file is
// made under the rebuild's name: that name may be a database's (checked by
// the caller), and a file left by a run cut off would then look like one.
bool CreateIndexFile(FileEntry Entry, uint16_t Keys, const KeyDefinitions& Defs) {
    int32_t Size = 0;
    for (int K = 0; K < Keys; ++K) Size += CreatedPageBytes(Defs.Keys[K].KeyLength);
    if (!DosCreateFile(Entry)) return false;
    bool Ok = WriteZeros(Entry, 0, Size);
    int32_t Base = 0;
    for (int K = 0; K < Keys && Ok; ++K) {
        KeyHeader H;
        H.PageBytes = CreatedPageBytes(Defs.Keys[K].KeyLength);
        H.AllowDuplicates = Defs.Keys[K].AllowDuplicates ? 1 : 0;
        uint8_t Image[KeyHeaderSize];
        EncodeKeyHeader(H, Image);
        Ok = WriteFileAt(Entry, Base, KeyHeaderSize, Image);
        Base += H.PageBytes;
    }
    if (Ok) return DosCloseFile(Entry);
    Quietly([&] {
        DosCloseFile(Entry);
        DosEraseFile(Entry);
    });
    return false;
}

struct RebuildLog {
    FileEntry Entry;
    bool Open = false;

    bool Write(const void* Bytes, size_t Count) {
        ClearEngineStatus();
        if (Count == 0) return true;
        return WriteExact(Entry, Bytes, uint32_t(Count));
    }
    bool WriteText(std::string_view S) { return Write(S.data(), S.size()); }
};

}  // namespace

bool CheckDataFile(FileEntry& Data, int32_t& RecLength) {
    RecLength = 0;
    if (!DosOpenFile(Data, false, true)) return false;
    uint32_t Size = 0;
    uint8_t Bytes[DataHeaderSize];
    bool Ok = DosFileSize(Data, Size) && ReadFileAt(Data, 0, DataHeaderSize, Bytes);
    bool Inconsistent = false;
    if (!Ok && EngineErrorCode == ErrFileRead) Inconsistent = true;
    DataHeader H;
    if (Ok) {
        H = DecodeDataHeader(Bytes);
        const int64_t RL = H.RecordLength;
        if (RL < MinRecordLength || Size % RL != 0 || int64_t(Size) / RL - 1 != H.HighestRecord || H.FreeHead == 0 ||
            H.FreeHead < -1 || H.FreeHead > H.HighestRecord) {
            Inconsistent = true;
        } else if (H.FreeHead > 0) {
            // A free record carries its link, never 0.
            uint8_t Link[4];
            Ok = ReadFileAt(Data, RecordPosition(H.FreeHead, H.RecordLength), 4, Link);
            if (Ok && GetLong(Link) == 0) Inconsistent = true;
        }
    }
    EngineStatusBlock Outcome;
    SaveEngineStatus(Outcome);
    const bool Closed = DosCloseFile(Data);
    if (Inconsistent) {
        SetEngineError(ErrDataInconsistent);
        return false;
    }
    if (!Ok) {
        RestoreEngineStatus(Outcome);
        return false;
    }
    if (!Closed) return false;
    RecLength = H.RecordLength;
    return true;
}

void ReindexFileblock(std::string_view Spec, uint16_t Keys, const KeyDefinitions& Defs, bool VarRecords,
                      MakeKeyFunc MakeKey, bool DeleteOnKeyFailure, bool& LogWritten, RecordTransform Transform,
                      int32_t User) {
    const KeyDefinitions DefsCopy = Defs;
    ClearEngineStatus();
    LogWritten = false;
    if (Transform == nullptr) Transform = IdentityTransform;

    FileblockStems Stems;
    FileEntry Data, Index, Dialog, TempIndex, TempData;
    RebuildLog Log;
    std::string TempIndexStem;
    if (!SplitFileblockSpec(Spec, Stems) || !StemFileEntry(Data, Stems.Data.view(), DataExtension) ||
        !StemFileEntry(Index, Stems.Index.view(), IndexExtension) ||
        !StemFileEntry(Dialog, Stems.Data.view(), DialogExtension) ||
        !StemFileEntry(Log.Entry, Stems.Data.view(), LogExtension) ||
        !RebuildStem(Stems.Index.view(), TempIndexStem) ||
        !StemFileEntry(TempIndex, TempIndexStem, IndexExtension) ||
        !StemFileEntry(TempData, TempIndexStem, DataExtension))
        return;

    Fileblock* F = nullptr;
    platform::heap::Block RecordBlock;
    uint8_t* Record = nullptr;
    uint32_t RecordSize = 0;
    bool IndexGone = false;

    auto CloseLog = [&]() -> bool {
        if (!Log.Open) return true;
        Log.Open = false;
        ClearEngineStatus();
        if (DosCloseFile(Log.Entry)) return true;
        SetEngineError(LogError());
        return false;
    };
    // Every failure ends here. Once the old index is gone the new one is
    // never given its name, so the database reads as needing a rebuild.
    auto Abort = [&](int Stage, int16_t Code) {
        Quietly([&] {
            RecordBlock.reset();
            Record = nullptr;
            CloseLog();
            if (Stage >= 2) FreeReorgCaches();
            if (Stage >= 1 && F != nullptr) {
                MarkFileblockDamaged(F);
                FileblockClose(F);
                if (F != nullptr) FileblockClose(F);
            }
            if (IndexGone) {
                ClearEngineStatus();
                EraseIfThere(TempIndex);
            }
        });
        SetEngineError(Code);
    };

    LastRebuildCount = RebuildRecordCount();
    // The new index is made under a name of its own, whose files the create
    // erases first: that name must not be another database's.
    const bool NameTaken = FileEntryExists(TempData);
    if (!EngineStatus) return;
    // The rebuild's own name is taken by a database: "Access not possible".
    if (NameTaken) return SetEngineError(ErrAccess);

    if (!SoundKeyDefinitions(Keys, DefsCopy)) return;
    int32_t RecLength = 0;
    if (!CheckDataFile(Data, RecLength)) return;
    const int32_t Limit = VarRecords ? MaxSectionLength : MaxFixedRecordLength;
    if (RecLength > Limit) return SetEngineError(ErrSectionTooLong);
    if (VarRecords && !EnsureVarRecBufferGuarded(uint16_t(RecLength))) return SetEngineError(ErrWorkBuffers);

    // The old index and any journal go first (a journal would be replayed
    // into the new index); from here on the index file is missing.
    ClearEngineStatus();
    if (!EraseIfThere(Index) || !EraseIfThere(Dialog)) return;
    IndexGone = true;
    if (!WriteKeyCount(Data, Keys)) return Abort(0, EngineErrorCode);
    if (Keys > 0 && !CreateIndexFile(TempIndex, Keys, DefsCopy)) return Abort(0, EngineErrorCode);

    FileblockOpen(F, std::string(Stems.Data.view()) + ";" + TempIndexStem);
    if (!EngineStatus) return Abort(0, EngineErrorCode);

    SetUpReorgCaches(uint16_t(RecLength), nullptr);
    if (!GetMemReleasing(RecordBlock, uint32_t(RecLength)))
        return Abort(2, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
    Record = RecordBlock.data();
    RecordSize = uint32_t(RecLength);
    ClearEngineStatus();

    // The next record in use after N into Record (Length its length); false
    // at the end (the status clear) or on a failure (the run is over).
    auto NextRecord = [&](int32_t& N, uint32_t& Length) -> bool {
        for (;;) {
            Length = uint32_t(RecLength);
            if (!VarRecords) {
                for (;;) {
                    ++N;
                    if (!ReadThroughCache(F->DataFile, RecordPosition(N, RecLength), RecLength, Record)) {
                        if (EngineErrorCode != ErrFileRead) {
                            Abort(4, EngineErrorCode);
                            return false;
                        }
                        ClearEngineStatus();
                        return false;
                    }
                    if (GetLong(Record) == 0) break;
                }
            } else {
                bool Fits = true;
                if (!ReadVarRecordFromFile(F->DataFile, RecLength, N, Record, RecordSize, Fits, Length)) {
                    if (EngineErrorCode != ErrTooManyRecords && EngineErrorCode != ErrFileRead) {
                        Abort(4, EngineErrorCode);
                        return false;
                    }
                    ClearEngineStatus();
                    continue;
                }
                if (Length == 0) return false;
                if (!Fits) {
                    RecordBlock.reset();
                    Record = nullptr;
                    if (!GetMemReleasing(RecordBlock, Length)) {
                        Abort(2, EngineStatus ? ErrWorkBuffers : EngineErrorCode);
                        return false;
                    }
                    Record = RecordBlock.data();
                    RecordSize = Length;
                    ClearEngineStatus();
                    continue;
                }
            }
            Transform(Record, int32_t(Length), 1, User);
            return true;
        }
    };
    auto Failed = [&] { return !EngineStatus; };
    // A record whose key K duplicates an earlier one: logged, and on request
    // removed with the keys it already has.
    int32_t Removed = 0;
    auto Refused = [&](uint16_t K, int32_t N, const uint8_t* KeyText, uint32_t Length) -> bool {
        // Logged before anything is removed: a record is freed only once its
        // dump is written.
        ClearEngineStatus();
        if (!Log.Open) {
            if (!DosCreateFile(Log.Entry)) return Abort(2, LogError()), false;
            Log.Open = true;
            LogWritten = true;
        }
        char Line[96];
        const int Used = std::snprintf(Line, sizeof Line, "> KeyNr: %u Ref: %ld not added\r\n", unsigned(K), long(N));
        if (!Log.WriteText("Key:<") || !Log.Write(KeyText + 1, KeyText[0]) || !Log.Write(Line, size_t(Used)))
            return Abort(2, LogError()), false;
        if (DeleteOnKeyFailure) {
            if (!Log.WriteText("Data record deleted - Dump follows\r\n") || !Log.Write(Record, Length) ||
                !Log.WriteText("\r\n\r\n"))
                return Abort(2, LogError()), false;
            for (uint16_t J = 1; J < K; ++J) {
                ClearEngineStatus();
                const platform::Text255 Earlier = MakeKey(Record, J);
                if (!EngineStatus) continue;
                uint8_t EarlierText[KeyTextBytes];
                ToKeyText(Earlier, EarlierText);
                RemoveKey(F, J, N, EarlierText);
            }
            ClearEngineStatus();
            if (VarRecords)
                FreeVarRecord(F, N);
            else
                FreeRecord(F, N);
            MarkCachedRecord(N);
            ++Removed;
        }
        // The removal steps do not stop the run.
        ClearEngineStatus();
        return true;
    };

    // Each key from its entries sorted, pages filled bottom-up; where the
    // heap has no room for them, one entry at a time.
    LastRebuildCount.Counted = VarRecords ? -1 : Descriptor(*F, 0).Highest - Descriptor(*F, 0).FreeCount;
    int32_t FirstPassRead = LastRebuildCount.Counted;
    BulkKeyBuilder Builder;
    platform::heap::Block DuplicatesBlock;
    for (uint16_t K = 1; K <= Keys; ++K) {
        ResetReadCache();
        const FileDescriptor& KD = Descriptor(*F, K);
        const bool Bulk = Builder.Reserve(std::max<int32_t>(Descriptor(*F, 0).Highest, 1));
        int32_t N = 0;
        int32_t RecordsRead = 0, KeysAdded = 0;
        uint32_t Length = 0;
        while (NextRecord(N, Length)) {
            ++RecordsRead;
            ClearEngineStatus();
            const platform::Text255 Key = MakeKey(Record, K);
            if (!EngineStatus) return Abort(2, ErrBuildingKey);
            uint8_t KeyText[KeyTextBytes];
            ToKeyText(Key, KeyText);
            if (RebuildAddsEmptyKeys || KeyText[0] != 0) {
                if (Bulk) {
                    if (KeyText[0] > KD.KeyLength) return Abort(2, ErrKeyTooLong);
                    if (!Builder.Add(N, KeyText)) return Abort(2, ErrDataInconsistent);
                    ++KeysAdded;
                } else {
                    InsertKey(F, K, N, KeyText);
                    if (EngineStatus) {
                        ++KeysAdded;
                    } else if (EngineErrorCode == ErrDuplicateKey) {
                        if (!Refused(K, N, KeyText, Length)) return;
                    } else {
                        return Abort(2, EngineErrorCode);
                    }
                }
            }
            if (ReorgProgress != nullptr) {
                ClearEngineStatus();
                ReorgProgress(K, RecordsRead, KeysAdded, Record, uint16_t(std::min<uint32_t>(Length, 0xFFFF)));
                if (!EngineStatus) return Abort(2, ErrReorgAborted);
            }
        }
        if (Failed()) return;
        if (K == 1) FirstPassRead = RecordsRead;
        if (!Bulk) continue;
        Builder.Sort();
        if (!KD.AllowDuplicates) {
            // Of equal texts the first record stays; the later ones are
            // logged (and removed) in record order, as one by one would.
            DuplicatesBlock.reset();
            DuplicatesBlock = platform::heap::Block(size_t(std::max<int32_t>(Builder.Count(), 1)) * sizeof(int32_t));
            if (!DuplicatesBlock) return Abort(2, ErrWorkBuffers);
            int32_t* const Duplicates = reinterpret_cast<int32_t*>(DuplicatesBlock.data());
            const int32_t Taken = Builder.TakeDuplicates(Duplicates);
            if (Taken > 0) {
                ResetReadCache();
                int32_t Next = 0;
                N = 0;
                while (Next < Taken && NextRecord(N, Length)) {
                    if (N != Duplicates[Next]) continue;
                    ++Next;
                    ClearEngineStatus();
                    const platform::Text255 Key = MakeKey(Record, K);
                    if (!EngineStatus) return Abort(2, ErrBuildingKey);
                    uint8_t KeyText[KeyTextBytes];
                    ToKeyText(Key, KeyText);
                    if (!Refused(K, N, KeyText, Length)) return;
                }
                if (Failed()) return;
                KeysAdded -= Taken;
                if (ReorgProgress != nullptr) {
                    ClearEngineStatus();
                    ReorgProgress(K, RecordsRead, KeysAdded, Record, uint16_t(std::min<uint32_t>(Length, 0xFFFF)));
                    if (!EngineStatus) return Abort(2, ErrReorgAborted);
                }
            }
        }
        ClearEngineStatus();
        if (!Builder.WriteTree(F, K)) return Abort(2, EngineErrorCode);
    }
    Builder.Reserve(0);
    LastRebuildCount.Kept = FirstPassRead < 0 ? -1 : FirstPassRead - Removed;

    RecordBlock.reset();
    Record = nullptr;
    FreeReorgCaches();
    if (!EngineStatus) return Abort(1, EngineErrorCode);
    if (!CloseLog()) return Abort(1, EngineErrorCode);
    ClearEngineStatus();
    FileblockClose(F);
    if (!EngineStatus) {
        const int16_t Code = EngineErrorCode;
        return Abort(1, Code);
    }
    // Every key is complete: the new index takes the index's name.
    if (Keys > 0) {
        FileEntry Built = TempIndex;
        if (!DosRenameFile(Built, Index.NameView())) return;
    }
    ClearEngineStatus();
}
