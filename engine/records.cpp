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

namespace {

FileDescriptor& DataDescriptor(Fileblock* F) { return *F->Descriptors[0]; }

int64_t RecordAt(Fileblock* F, int32_t Ref) { return RecordPosition(Ref, DataDescriptor(F).RecordLength); }

// A record number the data file holds (0, the header record, included).
bool InFile(Fileblock* F, int32_t Ref) { return Ref >= 0 && Ref <= DataDescriptor(F).Highest; }

// Save mode, after the record was written or freed: the header reaches the
// file (and, where commits are made, the disk).
bool SaveModeHeader(Fileblock* F) {
    // Inside a change of several calls the header goes with the change's end.
    if (F->ChangeOpen) return true;
    if (SaveModeCommits(*F)) return FlushDataHeader(F);
    return WriteHeader(F, 0, 0);
}

}  // namespace

bool ReadRecordEntry(Fileblock* F, int32_t Ref, void* Buffer) {
    if (!EngineStatus) return false;
    // A file longer than its header says holds no records beyond HighestRecord.
    if (!InFile(F, Ref)) {
        SetEngineError(ErrFileRead);
        return false;
    }
    return ReadFileAt(F->DataFile, RecordAt(F, Ref), DataDescriptor(F).RecordLength, Buffer);
}

bool ReadRecordOrLocked(Fileblock* F, int32_t Ref, void* Buffer) {
    if (ReadRecordEntry(F, Ref, Buffer)) return true;
    if (EngineErrorCode != ErrAccess) return false;
    ClearEngineStatus();
    int32_t Length = DataDescriptor(F).RecordLength;
    if (!ReadFileAt(F->DataFile, RecordAt(F, Ref) + 4, Length - 4, static_cast<uint8_t*>(Buffer) + 4))
        return false;
    SetEngineError(ErrRecordLocked);
    return false;
}

bool ReadLeadingLong(Fileblock* F, int32_t Ref, int32_t& Value) {
    if (!EngineStatus) return false;
    if (!InFile(F, Ref)) {
        SetEngineError(ErrFileRead);
        return false;
    }
    uint8_t Bytes[4];
    if (!ReadFileAt(F->DataFile, RecordAt(F, Ref), 4, Bytes)) return false;
    Value = GetLong(Bytes);
    return true;
}

bool WriteRecordEntry(Fileblock* F, int32_t Ref, const void* Buffer) {
    if (Ref == 0) {
        SetEngineError(ErrRecordZero);
        return false;
    }
    // Beyond HighestRecord a rewrite would be lost to the next store; on a free
    // record it would leave a record in use inside the free list.
    if (Ref < 1 || Ref > DataDescriptor(F).Highest) {
        SetEngineError(ErrRecordRange);
        return false;
    }
    int32_t Leading = 0;
    if (!ReadLeadingLong(F, Ref, Leading)) return false;
    if (Leading != 0) {
        SetEngineError(ErrNoSuchReference);
        return false;
    }
    // Inside a change of several calls the record's old bytes go to the
    // journal, so that the change can be put back whole.
    if (F->SaveMode && F->ChangeOpen) {
        const int32_t RL = DataDescriptor(F).RecordLength;
        platform::heap::Block Old{size_t(RL)};
        if (!Old) {
            SetEngineError(ErrNoMemory);
            return false;
        }
        // The pages journalled before keep their flags until the change's end
        // (a page written earlier only finds the journal committed already).
        if (!ReadRecordEntry(F, Ref, Old.data()) || !JournalRecord(F, Ref, Old.data())) return false;
        if (!CommitDialogFile(F, true)) return false;
    }
    if (!WriteFileAt(F->DataFile, RecordAt(F, Ref), DataDescriptor(F).RecordLength, Buffer)) return false;
    if (F->SaveMode && !F->ChangeOpen && SaveModeCommits(*F)) return CommitDataFile(F);
    return true;
}

bool StoreRecordEntry(Fileblock* F, int32_t& Ref, const void* Buffer) {
    FileDescriptor& D = DataDescriptor(F);
    if (!MarkInUse(F)) return false;
    uint8_t HeaderBefore[HeaderImageSize];
    if (F->SaveMode) HeaderImage(F, 0, HeaderBefore);
    int32_t OldHead = D.FreeHead;
    if (!AllocateEntry(F, Ref, 0)) return false;
    bool Reused = D.EntryReused;
    auto Undo = [&] {
        if (Reused) {
            D.FreeHead = OldHead;
            D.FreeCount += 1;
        } else {
            D.Highest -= 1;
        }
    };
    if (F->SaveMode) {
        // Inside a change the header's first image is the one; a record that
        // goes behind the last one covers nothing on disk, and waits for the
        // change's commit of the journal.
        const bool Journal = !F->ChangeOpen || !JournalSetAdd(0, -2);
        const bool Commit = !F->ChangeOpen || Reused;
        if ((Journal && !JournalHeader(F, 0, HeaderBefore, Reused ? D.FreeHead : -2)) ||
            (Commit && SaveModeCommits(*F) && !CommitDialogFile(F, true))) {
            Undo();
            return false;
        }
    }
    if (!WriteFileAt(F->DataFile, RecordAt(F, Ref), D.RecordLength, Buffer)) {
        Undo();
        return false;
    }
    if (F->SaveMode) return SaveModeHeader(F);
    return true;
}

bool FreeRecordEntry(Fileblock* F, int32_t Ref) {
    FileDescriptor& D = DataDescriptor(F);
    if (Ref < 1 || Ref > D.Highest) {
        SetEngineError(ErrRecordRange);
        return false;
    }
    // Freeing a free record would make the list loop and hand one number out twice.
    int32_t Leading = 0;
    if (!ReadLeadingLong(F, Ref, Leading)) return false;
    if (Leading != 0) {
        SetEngineError(ErrNoSuchReference);
        return false;
    }
    if (!MarkInUse(F)) return false;
    if (F->SaveMode) {
        uint8_t Image[HeaderImageSize];
        HeaderImage(F, 0, Image);
        // The record's first long too, so that an undone free puts it back in use.
        const bool Journal = !F->ChangeOpen || !JournalSetAdd(0, -2);
        if ((Journal && !JournalHeader(F, 0, Image, -2)) || !JournalLink(F, 0, Ref, 0)) return false;
        if (SaveModeCommits(*F) && !CommitDialogFile(F, true)) return false;
    }
    if (!ReleaseEntry(F, Ref, 0)) return false;
    if (F->SaveMode) return SaveModeHeader(F);
    return true;
}

bool StepUsedEntry(Fileblock* F, int32_t& Ref, int Direction) {
    int32_t Highest = DataDescriptor(F).Highest;
    bool Found = false;
    int32_t Value = 0;
    if (Direction == 0) {
        if (Ref >= 1 && ReadLeadingLong(F, Ref, Value)) Found = Value == 0;
    } else if (Direction > 0) {
        Ref = Ref < 1 ? 0 : Ref - 1;
        // Records beyond HighestRecord are not the file's, whatever its length.
        while (Ref < Highest) {
            Ref += 1;
            if (!ReadLeadingLong(F, Ref, Value)) break;
            if ((Found = Value == 0)) break;
        }
    } else {
        Ref = Ref > Highest ? Highest + 1 : Ref + 1;
        while (Ref > 1) {
            Ref -= 1;
            if (!ReadLeadingLong(F, Ref, Value)) break;
            if ((Found = Value == 0)) break;
        }
    }
    if (EngineErrorCode == ErrAccess) {
        SetEngineError(ErrRecordLockedInStep);
        return false;
    }
    if (EngineErrorCode == ErrInvalidHandle) return false;
    ClearEngineStatus();
    if (!Found) {
        SetEngineError(ErrNoSuchReference);
        return false;
    }
    return true;
}

int SignificantBits(int32_t Value, bool IsLong) {
    uint32_t U = IsLong ? uint32_t(Value) : uint32_t(uint16_t(Value));
    if (U == 0) return 0;
    return std::bit_width(U) + 1;
}

// Scale + 1 is formed in 32 bits everywhere, so a scale of 65535 works too.
bool RecordFraction(Fileblock* F, uint16_t& Fraction, uint16_t Scale, int32_t Ref) {
    if (Scale == 0) {
        SetEngineError(ErrScaleInvalid);
        return false;
    }
    uint32_t Positions = uint32_t(Scale) + 1;
    uint32_t H = uint32_t(DataDescriptor(F).Highest) + 1;
    uint32_t R = Ref < 0 ? 0 : std::min(uint32_t(Ref), H);
    int B = SignificantBits(int32_t(Positions), true) + SignificantBits(int32_t(R), true);
    if (B > 31) {
        R >>= (B - 31);
        H >>= (B - 31);
    }
    // Only a scale of 65535 reaches 65536 here; it must not wrap to 0.
    Fraction = uint16_t(std::min<uint64_t>((uint64_t(Positions) * R) / H, 0xFFFF));
    return true;
}

bool FractionRecord(Fileblock* F, uint16_t Fraction, uint16_t Scale, int32_t& Ref) {
    if (Scale == 0 || Fraction > Scale) {
        SetEngineError(ErrFractionInvalid);
        return false;
    }
    uint32_t Positions = uint32_t(Scale) + 1;
    uint32_t H = uint32_t(DataDescriptor(F).Highest) + 1;
    uint32_t Q = H / Positions;
    uint32_t T;
    if (SignificantBits(Fraction, false) + SignificantBits(int32_t(H), true) > 31)
        T = uint32_t(Fraction) * Q;
    else
        T = uint32_t((uint64_t(Fraction) * H) / Positions);
    // The middle of the fraction's share can lie one past the last record.
    Ref = int32_t(std::min<uint64_t>(uint64_t(T) + Q - Q / 2, uint64_t(DataDescriptor(F).Highest)));
    return true;
}

namespace {

// The key cut to 30 characters.
void CutKey(const uint8_t* Key, uint8_t Out[KeyTextBytes]) {
    uint8_t Length = std::min<uint8_t>(Key[0], MaxKeyLength);
    Out[0] = Length;
    std::memcpy(Out + 1, Key + 1, Length);
}

}  // namespace

bool KeyFraction(Fileblock* F, int KeyNr, uint16_t& Fraction, uint16_t Scale, const uint8_t* Key, int32_t Ref) {
    uint8_t Probe[KeyTextBytes] = {0};
    CutKey(Key, Probe);
    if (Scale == 0) {
        SetEngineError(ErrScaleInvalid);
        return false;
    }
    FileDescriptor& D = *F->Descriptors[KeyNr];
    if (D.Root == 0) {
        SetEngineError(ErrIndexEmptyForFraction);
        return false;
    }
    int32_t N = D.ItemsPerPage - D.ItemsPerPage / 4;
    PageBuffer* B = nullptr;
    if (!GetPage(F, D.Root, KeyNr, B)) return false;
    PageSearch S1 = SearchPage(B, Probe, Ref, D.AllowDuplicates);
    int32_t C1 = PageCount(B);
    int32_t I1 = S1.Found ? S1.M : S1.R;
    int32_t I2 = 0, D2 = N;
    int32_t Child = ChildAt(B, S1.R);
    if (PageLeftChild(B) != 0 && !S1.Found) {
        if (!GetPage(F, Child, KeyNr, B)) return false;
        PageSearch S2 = SearchPage(B, Probe, Ref, D.AllowDuplicates);
        D2 = PageCount(B);
        I2 = S2.Found ? S2.M : S2.R;
    }
    int32_t Total = (C1 + 1) * (N + 1);
    int32_t Pos;
    if (I2 == 1 && I1 == 0) {
        Pos = 1;
    } else {
        int32_t T = D2 > 0 ? (I2 * (N + 1) * 2) / D2 : 0;
        Pos = (N + 1) * I1 + T - T / 2;
    }
    int64_t Result = (int64_t(Pos) * (int64_t(Scale) + 1)) / Total;
    Fraction = uint16_t(std::min<int64_t>(Result, Scale));
    return true;
}

bool FractionKey(Fileblock* F, int KeyNr, uint16_t Fraction, uint16_t Scale, uint8_t* Key, int32_t& Ref) {
    if (Scale == 0 || Fraction > Scale) {
        SetEngineError(ErrFractionInvalid);
        return false;
    }
    FileDescriptor& D = *F->Descriptors[KeyNr];
    if (D.Root == 0) {
        SetEngineError(ErrIndexEmpty);
        return false;
    }
    PageBuffer* B = nullptr;
    if (!GetPage(F, D.Root, KeyNr, B)) return false;
    bool Leaf = PageLeftChild(B) == 0;
    int32_t N = Leaf ? 0 : D.ItemsPerPage - D.ItemsPerPage / 4;
    int32_t Count = PageCount(B);
    int32_t Total = (Count + 1) * (N + 1);
    int32_t Q = Total / Scale;
    int32_t G = int32_t((int64_t(Total) * Fraction) / (int64_t(Scale) + 1)) + Q - Q / 2;
    if (G >= Total) G = Total - 1;
    int32_t Hi = G / (N + 1);
    int32_t Lo = G % (N + 1);
    int Item;
    if (Leaf || Lo == 0) {
        if (Hi == 0) {
            Key[0] = 0;
            Ref = 0;
            return true;
        }
        Item = Hi;
    } else {
        if (!GetPage(F, ChildAt(B, Hi), KeyNr, B)) return false;
        int32_t ChildCount = PageCount(B);
        int32_t S;
        if (Lo == 2 && Hi == 0) {
            S = 2;
        } else {
            int32_t T = (Lo * ChildCount * 2) / N;
            S = T - T / 2;
        }
        // A page with few items may hold fewer than the estimate.
        Item = std::clamp(S, int32_t(1), ChildCount);
    }
    CutKey(ItemKey(B, Item), Key);
    Ref = ItemRef(B, Item);
    return true;
}
