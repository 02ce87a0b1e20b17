#include "engine/bulkindex.h"

#include <algorithm>
#include <cstring>

#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"

namespace {

constexpr int16_t FileDefect = 10010;
constexpr int16_t FileTooLarge = 10415;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

bool Before(const BulkKeyEntry& A, const BulkKeyEntry& B) { return CompareKeys(A.Key, B.Key, A.Ref, B.Ref, true) < 0; }

bool SameText(const BulkKeyEntry& A, const BulkKeyEntry& B) {
    return A.Key[0] == B.Key[0] && std::memcmp(A.Key + 1, B.Key + 1, A.Key[0]) == 0;
}

// Pages on a level of M entries: one when they fit, else as few as hold
// them with a separator between each two. The fewest items a page then gets
// is half a page (M = Items + 1 gives two pages of Items / 2).
int64_t PagesFor(int64_t M, int Items) { return M <= Items ? 1 : (M + 1 + Items) / (Items + 1); }

// A page in its packed form, as the page cache writes it back.
class PackedPage {
public:
    PackedPage(int KeyLength, int32_t PageBytes) : KeyLength_(KeyLength) {
        Slot_ = std::min<int64_t>(PageBytes, PageImageBytes);
        std::memset(Bytes_, 0, sizeof Bytes_);
    }
    void Start(int32_t LeftChild) {
        std::memset(Bytes_, 0, size_t(Slot_));
        Count_ = 0;
        PutLong(Bytes_ + 2, LeftChild);
    }
    void Add(const BulkKeyEntry& E, int32_t Child) {
        uint8_t* P = Bytes_ + PageHeadSize + size_t(Count_) * ItemBytes(KeyLength_);
        PutLong(P, E.Ref);
        PutLong(P + 4, Child);
        const int N = std::min<int>(E.Key[0], KeyLength_);
        P[8] = uint8_t(N);
        std::memcpy(P + 9, E.Key + 1, size_t(N));
        ++Count_;
    }
    bool Write(Fileblock* F, const FileDescriptor& D, int32_t PageNumber) {
        PutWord(Bytes_, uint16_t(Count_));
        return WriteFileAt(F->IndexFile, PagePosition(PageNumber, F->PageSetSize, D.KeyBase), Slot_, Bytes_);
    }

private:
    int KeyLength_;
    int64_t Slot_ = 0;
    int Count_ = 0;
    uint8_t Bytes_[PageImageBytes] = {0};
};

// A level's entries above the leaves: indexes into the sorted entries.
struct IndexArray {
    int32_t* Items = nullptr;
    ~IndexArray() { platform::heap::Free(Items); }
    bool Make(int64_t N) {
        platform::heap::Free(Items);
        Items = static_cast<int32_t*>(platform::heap::Allocate(size_t(std::max<int64_t>(N, 1)) * sizeof(int32_t)));
        return Items != nullptr;
    }
};

}  // namespace

BulkKeyBuilder::~BulkKeyBuilder() { platform::heap::Free(Entries_); }

bool BulkKeyBuilder::Reserve(int32_t Capacity) {
    platform::heap::Free(Entries_);
    Entries_ = nullptr;
    Capacity_ = Count_ = 0;
    const size_t Bytes = size_t(std::max<int32_t>(Capacity, 1)) * sizeof(BulkKeyEntry);
    if (platform::heap::LargestFree() < Bytes) return false;
    Entries_ = static_cast<BulkKeyEntry*>(platform::heap::Allocate(Bytes));
    if (Entries_ == nullptr) return false;
    Capacity_ = std::max<int32_t>(Capacity, 1);
    return true;
}

bool BulkKeyBuilder::Add(int32_t Ref, const uint8_t* Key) {
    if (Count_ >= Capacity_) return false;
    BulkKeyEntry& E = Entries_[Count_++];
    E.Ref = Ref;
    CopyKeyString(Key, E.Key);
    return true;
}

void BulkKeyBuilder::Sort() { std::sort(Entries_, Entries_ + Count_, Before); }

int32_t BulkKeyBuilder::TakeDuplicates(int32_t* Refs) {
    int32_t Kept = 0, Taken = 0;
    for (int32_t I = 0; I < Count_; ++I) {
        if (Kept > 0 && SameText(Entries_[Kept - 1], Entries_[I]))
            Refs[Taken++] = Entries_[I].Ref;
        else
            Entries_[Kept++] = Entries_[I];
    }
    Count_ = Kept;
    std::sort(Refs, Refs + Taken);
    return Taken;
}

bool BulkKeyBuilder::WriteTree(Fileblock* F, int KeyNr) const {
    FileDescriptor& D = Descriptor(*F, KeyNr);
    if (D.Root != 0 || D.Highest != 0 || D.EntryCount != 0 || D.ItemsPerPage < 2 ||
        D.ItemsPerPage > MaxItemsPerPage)
        return Fail(FileDefect);
    const int Items = D.ItemsPerPage;
    int64_t Total = 0;
    int Height = 0;
    for (int64_t M = Count_; M > 0;) {
        const int64_t P = PagesFor(M, Items);
        Total += P;
        ++Height;
        if (P == 1) break;
        M = P - 1;
    }
    if (Height > MaxHeight) return Fail(FileDefect);
    if (Total > F->PageSetCount) {
        const int64_t At = (int64_t(F->PageSetCount) + 1) * F->PageSetSize;
        const int64_t Bytes = (Total - F->PageSetCount) * int64_t(F->PageSetSize);
        if (Total > INT32_MAX || !WithinFormat(At, Bytes)) return Fail(FileTooLarge);
        if (!WriteZeros(F->IndexFile, At, Bytes)) return false;
        F->PageSetCount = int32_t(Total);
    }
    DropKeyPages(F, KeyNr);

    PackedPage Page(D.KeyLength, D.PageBytes);
    IndexArray Cur, Next;
    bool Leaves = true;
    int64_t M = Count_;
    int32_t First = 1;  // the level's first page number
    int32_t Below = 0;  // the first page number of the level below
    int32_t Root = 0;
    auto EntryAt = [&](int64_t Pos) -> const BulkKeyEntry& {
        return Entries_[Leaves ? Pos : Cur.Items[Pos]];
    };
    while (M > 0) {
        const int64_t P = PagesFor(M, Items);
        if (P > 1 && !Next.Make(P - 1)) return Fail(ErrWorkBuffers);
        const int64_t InPages = M - (P - 1);
        const int64_t Base = InPages / P, Extra = InPages % P;
        int64_t Pos = 0;
        int32_t Child = Below;
        auto NextChild = [&] { return Leaves ? 0 : Child++; };
        for (int64_t I = 0; I < P; ++I) {
            const int64_t C = Base + (I < Extra ? 1 : 0);
            Page.Start(NextChild());
            for (int64_t T = 0; T < C; ++T) {
                const BulkKeyEntry& E = EntryAt(Pos++);
                Page.Add(E, NextChild());
            }
            if (!Page.Write(F, D, First + int32_t(I))) return false;
            if (I + 1 < P) Next.Items[I] = Leaves ? int32_t(Pos) : Cur.Items[Pos];
            if (I + 1 < P) ++Pos;
        }
        if (P == 1) {
            Root = First;
            break;
        }
        std::swap(Cur.Items, Next.Items);
        Leaves = false;
        M = P - 1;
        Below = First;
        First += int32_t(P);
    }
    D.Root = Root;
    D.Highest = int32_t(Total);
    D.EntryCount = Count_;
    D.FreeHead = -1;
    D.FreeCount = 0;
    D.PositionValid = false;
    D.KeyPathDepth = 0;
    D.HeaderDirty = true;
    return true;
}

// ---- bulk load -------------------------------------------------------------------

bool StartBulkLoad(Fileblock* F) {
    EnterFileblock(F, GuardWrite | GuardLockRequired);
    if (EngineStatus) {
        const uint8_t One = 1;
        if (WriteFileAt(F->DataFile, DataInUseOffset, 1, &One) && CommitDataFile(F)) {
            F->InUseWritten = true;
            MarkFileblockDamaged(F);
            F->SaveMode = false;
        }
    }
    LeaveEngine(F);
    return EngineStatus;
}

bool FinishBulkLoadData(Fileblock* F, bool SaveMode) {
    EnterFileblock(F, GuardWrite | GuardLockRequired);
    if (EngineStatus) {
        Descriptor(*F, 0).HeaderDirty = true;
        if (FlushFileblock(F, false) && WriteHeader(F, 0, 1)) CommitDataFile(F);
    }
    LeaveEngine(F);
    if (FileblockRegistered(F)) F->SaveMode = SaveMode;
    return EngineStatus;
}
