#include "engine/btree.h"

#include <cstring>

#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/status.h"

namespace {

constexpr int32_t NoReusedLink = -2;
constexpr int32_t HeaderInSet = -2;

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

// Entries of one or two pages and a separator, in order, to be dealt out again.
struct ItemRun {
    PageItem Items[2 * MaxItemsPerPage + 2];
    int Count = 0;

    void Add(const PageItem& It) { Items[Count++] = It; }
    // Items From..To of page B.
    void AddPage(const PageBuffer* B, int From, int To) {
        for (int I = From; I <= To; I++) Add(GetItem(B, I));
    }
    // Writes N entries from index First as the whole of page B.
    void Deal(PageBuffer* B, int First, int N) const {
        for (int I = 0; I < N; I++) PutItem(B, I + 1, Items[First + I]);
        SetPageCount(B, N);
    }
};

// Slots I..Count of a page move up one place (making room at I).
void OpenSlot(PageBuffer* B, int I) {
    const int Count = PageCount(B);
    if (I <= Count)
        std::memmove(ItemSlot(B, I + 1), ItemSlot(B, I), size_t(Count - I + 1) * PageItemSlotBytes);
}

// Slot I goes; the slots after it move down one place.
void CloseSlot(PageBuffer* B, int I) {
    const int Count = PageCount(B);
    if (I < Count) std::memmove(ItemSlot(B, I), ItemSlot(B, I + 1), size_t(Count - I) * PageItemSlotBytes);
    SetPageCount(B, Count - 1);
}

class TreeChange {
public:
    TreeChange(Fileblock* F, int KeyNr, int32_t Ref, const uint8_t* Key)
        : F_(F), KeyNr_(KeyNr), D_(Descriptor(*F, KeyNr)), Ref_(Ref) {
        CopyKeyString(Key, Key_);
        Items_ = D_.ItemsPerPage;
        Half_ = Items_ / 2;
    }

    // In save mode a failed change is undone by the replay of the journal,
    // which restores the file but only the headers it holds images of: the
    // key's header in memory goes back to its state at the start as well (its
    // image may not have reached the journal when an allocation had already
    // changed it).
    bool Insert() { return Undone(InsertSteps()); }
    bool Remove() { return Undone(RemoveSteps()); }

private:
    bool InsertSteps();
    bool RemoveSteps();
    bool Undone(bool Result) {
        if (!Result && EngineErrorCode != 0 && F_->SaveMode && HaveImage_) {
            const KeyHeader H = DecodeKeyHeader(HeaderBefore_);
            D_.FreeHead = H.FreeHead;
            D_.FreeCount = H.FreeCount;
            D_.Highest = H.HighestPage;
            D_.Root = H.Root;
            D_.EntryCount = H.EntryCount;
            D_.HeaderDirty = false;
        }
        return Result;
    }

    bool SoundKey() const {
        if (Items_ < 2 || Items_ > MaxItemsPerPage) return Fail(ErrItemsPerPage);
        return true;
    }
    bool Get(int32_t Page, PageBuffer*& B) { return GetPage(F_, Page, KeyNr_, B); }
    // The page's before-image goes to the journal once per operation.
    bool JournalOnce(PageBuffer* B) {
        if (!F_->SaveMode || JournalSetAdd(KeyNr_, B->Node->PageNumber)) return true;
        return JournalPage(B);
    }
    bool JournalHeaderOnce(const uint8_t* Image, int32_t ReusedLink) {
        if (!F_->SaveMode || JournalSetAdd(KeyNr_, HeaderInSet)) return true;
        return JournalHeader(F_, KeyNr_, Image, ReusedLink);
    }
    int32_t ReusedLink() const { return EntryReused(F_, KeyNr_) ? D_.FreeHead : NoReusedLink; }
    // A page taken from the free list holds a link that only the journal
    // keeps: it is written only after the journal is committed.
    bool TakePage(int32_t& Number, PageBuffer*& B) {
        if (!NewPage(F_, Number, B, KeyNr_)) return false;
        if (F_->SaveMode && EntryReused(F_, KeyNr_)) MarkPageJournalled(B->Node);
        return true;
    }
    bool Finish(bool Changed, int Delta);

    bool InsertDescend(int32_t Page, int ParentIndex, int32_t ParentPage, int Depth);
    bool InsertIntoPage(int32_t Page, int Pos, int ParentIndex, int32_t ParentPage);
    bool TryRotate(int32_t Page, int Pos, int ParentIndex, int32_t ParentPage, bool& Moved);
    bool RemoveDescend(int32_t Page, int Depth);
    bool ReplaceWithPredecessor(int32_t Page, int32_t Holder, int M, int Depth);
    bool Rebalance(int32_t Parent, int K, int32_t Child);

    Fileblock* F_;
    int KeyNr_;
    FileDescriptor& D_;
    int32_t Ref_;
    uint8_t Key_[KeyTextBytes];
    int Items_ = 0;
    int Half_ = 0;
    uint8_t HeaderBefore_[HeaderImageSize] = {0};
    bool HaveImage_ = false;
    PageItem Pending_;
    bool Grow_ = false;
    bool Done_ = true;  // Added or Found
    bool Underflow_ = false;
    bool RootFull_ = false;
};

// The end of a change: in save mode the journal is complete and committed
// before any page or header goes back to the file. Inside a change of several
// calls that is left to the change's end.
bool TreeChange::Finish(bool Changed, int Delta) {
    if (F_->SaveMode) {
        if (!JournalHeaderOnce(HeaderBefore_, NoReusedLink)) return false;
        if (!F_->ChangeOpen && SaveModeCommits(*F_)) {
            if (!CommitDialogFile(F_, true)) return false;
            ClearJournalledFlags(F_);
        }
    }
    if (Changed) {
        D_.EntryCount += Delta;
        D_.HeaderDirty = true;
    }
    if (F_->SaveMode && !F_->ChangeOpen) {
        if (!FlushFileblock(F_, false)) return false;
        if (SaveModeCommits(*F_) && !CommitIndexFile(F_)) return false;
    }
    EngineStatus = Changed;
    return Changed;
}

bool TreeChange::InsertSteps() {
    ClearEngineStatus();
    if (!F_->ChangeOpen) ClearJournalSet();
    if (!SoundKey()) return false;
    if (Key_[0] > D_.KeyLength) return Fail(ErrKeyTooLong);
    if (!MarkInUse(F_)) return false;
    if (F_->SaveMode) {
        HeaderImage(F_, KeyNr_, HeaderBefore_);
        HaveImage_ = true;
    }
    D_.PositionValid = false;
    Done_ = true;
    if (!InsertDescend(D_.Root, -1, 0, 1)) return false;
    if (Grow_) {
        // The root was split, or the tree was empty: a new root above it.
        const int32_t OldRoot = D_.Root;
        int32_t NewRoot = 0;
        PageBuffer* B = nullptr;
        if (!TakePage(NewRoot, B)) return false;
        if (!JournalHeaderOnce(HeaderBefore_, ReusedLink())) return false;
        D_.Root = NewRoot;
        D_.HeaderDirty = true;
        SetPageCount(B, 0);
        SetPageLeftChild(B, OldRoot);
        PutItem(B, 1, Pending_);
        SetPageCount(B, 1);
        MarkPageDirty(B);
        Grow_ = false;
    }
    return Finish(Done_, +1);
}

bool TreeChange::InsertDescend(int32_t Page, int ParentIndex, int32_t ParentPage, int Depth) {
    if (Page == 0) {
        // A tree of MaxHeight levels whose root is full might have to grow
        // past what a KeyPath can hold; refused before anything changes.
        if (Depth > MaxHeight && RootFull_) return Fail(ErrFileDefect);
        Grow_ = true;
        Pending_ = MakeItem(Ref_, 0, Key_);
        return true;
    }
    if (Depth > MaxHeight) return Fail(ErrFileDefect);
    PageBuffer* B = nullptr;
    if (!Get(Page, B)) return false;
    if (Depth == 1) RootFull_ = PageCount(B) >= Items_;
    const PageSearch S = SearchPage(B, Key_, Ref_, D_.AllowDuplicates);
    if (S.Found) {
        Done_ = false;
        Grow_ = false;
        return true;
    }
    const int Pos = S.R;
    if (!InsertDescend(ChildAt(B, Pos), Pos, Page, Depth + 1)) return false;
    if (Grow_) return InsertIntoPage(Page, Pos, ParentIndex, ParentPage);
    return true;
}

bool TreeChange::InsertIntoPage(int32_t Page, int Pos, int ParentIndex, int32_t ParentPage) {
    PageBuffer* A = nullptr;
    if (!Get(Page, A) || !JournalOnce(A)) return false;
    const int Count = PageCount(A);
    if (Count < Items_) {
        OpenSlot(A, Pos + 1);
        PutItem(A, Pos + 1, Pending_);
        SetPageCount(A, Count + 1);
        Grow_ = false;
        MarkPageDirty(A);
        return true;
    }
    bool Moved = false;
    if (!TryRotate(Page, Pos, ParentIndex, ParentPage, Moved)) return false;
    if (Moved) return true;

    // Split: A keeps the first half, the median goes up, a new page B takes
    // the rest.
    int32_t NewNumber = 0;
    PageBuffer* B = nullptr;
    if (!TakePage(NewNumber, B)) return false;
    if (!JournalHeaderOnce(HeaderBefore_, ReusedLink())) return false;
    if (!Get(Page, A)) return false;
    ItemRun Run;
    Run.AddPage(A, 1, Pos);
    Run.Add(Pending_);
    Run.AddPage(A, Pos + 1, Count);
    const int Left = Half_;
    PageItem Median = Run.Items[Left];
    Run.Deal(A, 0, Left);
    Run.Deal(B, Left + 1, Run.Count - Left - 1);
    SetPageLeftChild(B, Median.Child);
    Median.Child = NewNumber;
    Pending_ = Median;
    MarkPageDirty(B);
    MarkPageDirty(A);
    return true;
}

bool TreeChange::TryRotate(int32_t Page, int Pos, int ParentIndex, int32_t ParentPage, bool& Moved) {
    Moved = false;
    if (ParentIndex < 0) return true;
    PageBuffer* P = nullptr;
    if (!Get(ParentPage, P)) return false;
    const bool RightSibling = ParentIndex < PageCount(P);
    const int Separator = RightSibling ? ParentIndex + 1 : ParentIndex;
    const int32_t Neighbour = RightSibling ? ItemChild(P, ParentIndex + 1) : ChildAt(P, ParentIndex - 1);
    PageBuffer* N = nullptr;
    if (!Get(Neighbour, N)) return false;
    if (PageCount(N) >= Items_) return true;
    if (!JournalOnce(P) || !JournalOnce(N)) return false;
    PageBuffer* A = nullptr;
    if (!Get(Page, A) || !Get(ParentPage, P) || !Get(Neighbour, N)) return false;

    PageBuffer* LeftB = RightSibling ? A : N;
    PageBuffer* RightB = RightSibling ? N : A;
    const int32_t RightNumber = RightSibling ? Neighbour : Page;
    ItemRun Run;
    auto AddPageWithPending = [&](PageBuffer* B) {
        if (B == A) {
            Run.AddPage(A, 1, Pos);
            Run.Add(Pending_);
            Run.AddPage(A, Pos + 1, PageCount(A));
        } else {
            Run.AddPage(B, 1, PageCount(B));
        }
    };
    AddPageWithPending(LeftB);
    PageItem Sep = GetItem(P, Separator);
    Sep.Child = PageLeftChild(RightB);
    Run.Add(Sep);
    AddPageWithPending(RightB);

    const int T = Run.Count;
    const int Left = RightSibling ? T / 2 : (T + 1) / 2 - 1;
    PageItem Up = Run.Items[Left];
    Run.Deal(LeftB, 0, Left);
    Run.Deal(RightB, Left + 1, T - Left - 1);
    SetPageLeftChild(RightB, Up.Child);
    Up.Child = RightNumber;
    PutItem(P, Separator, Up);
    MarkPageDirty(N);
    MarkPageDirty(P);
    MarkPageDirty(A);
    Grow_ = false;
    Moved = true;
    return true;
}

bool TreeChange::RemoveSteps() {
    ClearEngineStatus();
    if (!F_->ChangeOpen) ClearJournalSet();
    if (!SoundKey()) return false;
    if (!MarkInUse(F_)) return false;
    if (F_->SaveMode) {
        HeaderImage(F_, KeyNr_, HeaderBefore_);
        HaveImage_ = true;
        if (!JournalHeaderOnce(HeaderBefore_, NoReusedLink)) return false;
    }
    D_.PositionValid = false;
    Done_ = true;
    Underflow_ = false;
    if (!RemoveDescend(D_.Root, 1)) return false;
    if (Underflow_) {
        PageBuffer* B = nullptr;
        if (!Get(D_.Root, B)) return false;
        if (PageCount(B) == 0) {
            // The root became empty: its only child (or nothing) is the root now.
            if (!JournalOnce(B)) return false;
            D_.Root = PageLeftChild(B);
            D_.HeaderDirty = true;
            if (!FreePage(B)) return false;
        }
    }
    return Finish(Done_, -1);
}

bool TreeChange::RemoveDescend(int32_t Page, int Depth) {
    if (Page == 0) {
        Done_ = false;
        Underflow_ = false;
        return true;
    }
    if (Depth > MaxHeight) return Fail(ErrFileDefect);
    PageBuffer* A = nullptr;
    if (!Get(Page, A)) return false;
    const PageSearch S = SearchPage(A, Key_, Ref_, D_.AllowDuplicates);
    const int32_t Child = ChildAt(A, S.R);
    if (S.Found) {
        if (Child == 0) {
            if (!JournalOnce(A)) return false;
            CloseSlot(A, S.M);
            Underflow_ = PageCount(A) < Half_;
            MarkPageDirty(A);
            return true;
        }
        if (!ReplaceWithPredecessor(Child, Page, S.M, Depth + 1)) return false;
        if (Underflow_) return Rebalance(Page, S.M - 1, Child);
        return true;
    }
    if (!RemoveDescend(Child, Depth + 1)) return false;
    if (Underflow_) return Rebalance(Page, S.R, Child);
    return true;
}

bool TreeChange::ReplaceWithPredecessor(int32_t Page, int32_t Holder, int M, int Depth) {
    if (Depth > MaxHeight) return Fail(ErrFileDefect);
    PageBuffer* S = nullptr;
    if (!Get(Page, S)) return false;
    const int Count = PageCount(S);
    const int32_t Last = ItemChild(S, Count);
    if (Last != 0) {
        if (!ReplaceWithPredecessor(Last, Holder, M, Depth + 1)) return false;
        if (Underflow_) return Rebalance(Page, Count, Last);
        return true;
    }
    // The greatest entry of the left subtree replaces the one removed.
    PageBuffer* A = nullptr;
    if (!Get(Holder, A) || !JournalOnce(A)) return false;
    if (!Get(Page, S) || !JournalOnce(S)) return false;
    if (!Get(Holder, A)) return false;
    PageItem Pred = GetItem(S, Count);
    Pred.Child = ItemChild(A, M);
    PutItem(A, M, Pred);
    SetPageCount(S, Count - 1);
    Underflow_ = Count - 1 < Half_;
    MarkPageDirty(A);
    MarkPageDirty(S);
    return true;
}

bool TreeChange::Rebalance(int32_t Parent, int K, int32_t Child) {
    PageBuffer* P = nullptr;
    PageBuffer* U = nullptr;
    if (!Get(Parent, P)) return false;
    const int ParentCount = PageCount(P);
    const bool RightSibling = K < ParentCount;
    const int Separator = RightSibling ? K + 1 : K;
    const int32_t Sibling = RightSibling ? ItemChild(P, K + 1) : ChildAt(P, K - 1);
    PageBuffer* S = nullptr;
    if (!Get(Child, U) || !Get(Sibling, S)) return false;
    if (!JournalOnce(P) || !JournalOnce(U) || !JournalOnce(S)) return false;
    if (!Get(Parent, P) || !Get(Child, U) || !Get(Sibling, S)) return false;

    PageBuffer* LeftB = RightSibling ? U : S;
    PageBuffer* RightB = RightSibling ? S : U;
    const int32_t RightNumber = RightSibling ? Sibling : Child;
    const int SibCount = PageCount(S);
    const int ChildCount = PageCount(U);
    int Borrow = (SibCount - Half_ + 1) / 2;
    if (Borrow < 0) Borrow = 0;

    ItemRun Run;
    Run.AddPage(LeftB, 1, PageCount(LeftB));
    PageItem Sep = GetItem(P, Separator);
    Sep.Child = PageLeftChild(RightB);
    Run.Add(Sep);
    Run.AddPage(RightB, 1, PageCount(RightB));

    if (Borrow > 0) {
        const int Left = RightSibling ? ChildCount + Borrow : SibCount - Borrow;
        PageItem Up = Run.Items[Left];
        Run.Deal(LeftB, 0, Left);
        Run.Deal(RightB, Left + 1, Run.Count - Left - 1);
        SetPageLeftChild(RightB, Up.Child);
        Up.Child = RightNumber;
        PutItem(P, Separator, Up);
        Underflow_ = false;
        MarkPageDirty(LeftB);
        MarkPageDirty(RightB);
        MarkPageDirty(P);
        return true;
    }
    // Merge: the left-hand page takes everything, the right-hand page is freed.
    Run.Deal(LeftB, 0, Run.Count);
    CloseSlot(P, Separator);
    Underflow_ = PageCount(P) < Half_;
    MarkPageDirty(LeftB);
    MarkPageDirty(P);
    return FreePage(RightB);
}

}  // namespace

bool InsertKeyEntry(Fileblock* F, int KeyNr, int32_t Ref, const uint8_t* Key) {
    TreeChange Change(F, KeyNr, Ref, Key);
    return Change.Insert();
}

bool RemoveKeyEntry(Fileblock* F, int KeyNr, int32_t Ref, const uint8_t* Key) {
    TreeChange Change(F, KeyNr, Ref, Key);
    return Change.Remove();
}
