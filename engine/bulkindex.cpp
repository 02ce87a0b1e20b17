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

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

// The order of CompareKeys with record numbers, inlined for the sort.
inline bool Before(const BulkKeyEntry& A, const BulkKeyEntry& B) {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    const int LA = std::min<int>(A.Key[0], MaxKeyLength), LB = std::min<int>(B.Key[0], MaxKeyLength);
    // Equal prefixes of texts of 8 characters or fewer: equal texts, or one
    // ends in zeros that the other has not.
    if (LA <= 8 && LB <= 8) return LA != LB ? LA < LB : A.Ref < B.Ref;
    const int C = std::memcmp(A.Key + 1, B.Key + 1, size_t(std::min(LA, LB)));
    if (C != 0) return C < 0;
    if (LA != LB) return LA < LB;
    return A.Ref < B.Ref;
}

bool SameText(const BulkKeyEntry& A, const BulkKeyEntry& B) {
    return A.Key[0] == B.Key[0] && std::memcmp(A.Key + 1, B.Key + 1, A.Key[0]) == 0;
}

// Pages on a level of M entries: one when they fit, else as few as hold
// them with a separator between each two. The fewest items a page then gets
// is half a page (M = Items + 1 gives two pages of Items / 2).
int64_t PagesFor(int64_t M, int Items) { return M <= Items ? 1 : (M + 1 + Items) / (Items + 1); }

// The key's pages go out through a window of whole page sets, read and
// written in one piece each: the pages of one key lie a page set apart, and
// are written in the order of their numbers. Page sets past the end of the
// file start as zeros, as an allocation appends them.
class PageSetWindow {
public:
    PageSetWindow(Fileblock* F, const FileDescriptor& D) : F_(F), D_(D) {
        // As much as the heap can spare, one page set at least.
        const int64_t Room = std::min<int64_t>(WindowBytes, int64_t(platform::heap::LargestFree() / 2));
        Sets_ = std::max<int64_t>(1, Room / F->PageSetSize);
    }
    ~PageSetWindow() { platform::heap::Free(Bytes_); }
    bool Put(int32_t PageNumber, const uint8_t* Page, int64_t Count) {
        if (Bytes_ == nullptr || PageNumber < First_ || PageNumber >= First_ + Sets_) {
            if (!Flush() || !Load(PageNumber)) return false;
        }
        const int64_t At = int64_t(PageNumber - First_) * F_->PageSetSize + D_.KeyBase;
        std::memcpy(Bytes_ + At, Page, size_t(Count));
        Used_ = std::max<int64_t>(Used_, PageNumber - First_ + 1);
        return true;
    }
    bool Flush() {
        if (Bytes_ == nullptr || Used_ == 0) return true;
        const int64_t Position = int64_t(First_) * F_->PageSetSize;
        if (!WriteFileAt(F_->IndexFile, Position, Used_ * F_->PageSetSize, Bytes_)) return false;
        if (First_ + Used_ - 1 > F_->PageSetCount) F_->PageSetCount = int32_t(First_ + Used_ - 1);
        Used_ = 0;
        return true;
    }

private:
    static constexpr int64_t WindowBytes = 256 * 1024;
    bool Load(int32_t PageNumber) {
        if (Bytes_ == nullptr) {
            Bytes_ = static_cast<uint8_t*>(platform::heap::Allocate(size_t(Sets_ * F_->PageSetSize)));
            if (Bytes_ == nullptr) return Fail(ErrWorkBuffers);
        }
        First_ = PageNumber;
        std::memset(Bytes_, 0, size_t(Sets_ * F_->PageSetSize));
        // The sets the file holds already keep the other keys' pages.
        const int64_t Present = std::min<int64_t>(int64_t(F_->PageSetCount) - First_ + 1, Sets_);
        if (Present > 0 &&
            !ReadFileAt(F_->IndexFile, int64_t(First_) * F_->PageSetSize, Present * F_->PageSetSize, Bytes_))
            return false;
        Used_ = std::max<int64_t>(Present, 0);
        return true;
    }
    Fileblock* F_;
    const FileDescriptor& D_;
    int64_t Sets_ = 1;
    int32_t First_ = 0;
    int64_t Used_ = 0;
    uint8_t* Bytes_ = nullptr;
};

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
    bool Write(PageSetWindow& W, int32_t PageNumber) {
        PutWord(Bytes_, uint16_t(Count_));
        return W.Put(PageNumber, Bytes_, Slot_);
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
    E.Prefix = 0;
    for (int I = 1; I <= 8; ++I) E.Prefix = (E.Prefix << 8) | (I <= E.Key[0] ? E.Key[I] : 0);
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
        return Fail(ErrFileDefect);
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
    if (Height > MaxHeight) return Fail(ErrFileDefect);
    if (Total > INT32_MAX || !WithinFormat(0, (Total + 1) * int64_t(F->PageSetSize))) return Fail(ErrTooManyRecords);
    DropKeyPages(F, KeyNr);
    // Pages of other keys cached from the sets about to be rewritten go
    // back first, so the window reads them as they are.
    if (!FlushPages(F, false)) return false;

    PageSetWindow Window(F, D);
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
            if (!Page.Write(Window, First + int32_t(I))) return false;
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
    if (!Window.Flush()) return false;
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
