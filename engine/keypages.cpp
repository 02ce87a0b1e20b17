#include "engine/keypages.h"

#include <cstring>

#include "engine/status.h"

namespace {

bool Fail(int16_t Code) {
    SetEngineError(Code);
    return false;
}

int KeyLen(const uint8_t* Key) { return Key[0] > MaxKeyLength ? MaxKeyLength : Key[0]; }

void ReturnItem(const PageBuffer* B, int I, int32_t& Ref, uint8_t* Key) {
    Ref = ItemRef(B, I);
    CopyKeyString(ItemKey(B, I), Key);
}

// Pushes a level; a tree deeper than the path can hold is a damaged file.
bool PushLevel(FileDescriptor& D, int32_t Page, int Index) {
    if (D.KeyPathDepth >= MaxHeight) return Fail(ErrFileDefect);
    D.KeyPathDepth++;
    D.KeyPath[D.KeyPathDepth].PageNumber = Page;
    D.KeyPath[D.KeyPathDepth].Index = uint8_t(Index);
    return true;
}

// The page of the path's top level; its index must lie within the page.
bool TopPage(Fileblock* F, int KeyNr, PageBuffer*& B) {
    FileDescriptor& D = Descriptor(*F, KeyNr);
    const KeyPathLevel& L = D.KeyPath[D.KeyPathDepth];
    if (!GetPage(F, L.PageNumber, KeyNr, B)) return false;
    if (L.Index > PageCount(B)) return Fail(ErrFileDefect);
    return true;
}

}  // namespace

PageItem GetItem(const PageBuffer* B, int I) {
    PageItem It;
    It.Ref = ItemRef(B, I);
    It.Child = ItemChild(B, I);
    CopyKeyString(ItemKey(B, I), It.Key);
    return It;
}

void PutItem(PageBuffer* B, int I, const PageItem& Item) {
    uint8_t* S = ItemSlot(B, I);
    PutLong(S, Item.Ref);
    PutLong(S + 4, Item.Child);
    CopyKeyString(Item.Key, S + 8);
}

PageItem MakeItem(int32_t Ref, int32_t Child, const uint8_t* Key) {
    PageItem It;
    It.Ref = Ref;
    It.Child = Child;
    CopyKeyString(Key, It.Key);
    return It;
}

void PackPage(PageBuffer* B, int KeyLength) {
    if (KeyLength >= MaxKeyLength || KeyLength < 0) return;
    int Count = PageCount(B);
    if (Count > MaxItemsPerPage) Count = MaxItemsPerPage;
    const int Item = ItemBytes(KeyLength);
    for (int I = 2; I <= Count; I++)
        std::memmove(B->Bytes + PageHeadSize + (I - 1) * Item, ItemSlot(B, I), size_t(Item));
}

void UnpackPage(PageBuffer* B, int KeyLength) {
    if (KeyLength >= MaxKeyLength || KeyLength < 0) return;
    int Count = PageCount(B);
    if (Count > MaxItemsPerPage) Count = MaxItemsPerPage;
    const int Item = ItemBytes(KeyLength);
    for (int I = Count; I >= 2; I--)
        std::memmove(ItemSlot(B, I), B->Bytes + PageHeadSize + (I - 1) * Item, size_t(Item));
}

void CopyKeyString(const uint8_t* Source, uint8_t* Dest) {
    const int N = KeyLen(Source);
    std::memmove(Dest + 1, Source + 1, size_t(N));
    Dest[0] = uint8_t(N);
}

int CompareKeys(const uint8_t* KeyA, const uint8_t* KeyB, int32_t RefA, int32_t RefB, bool UseRefs) {
    const int LA = KeyLen(KeyA), LB = KeyLen(KeyB);
    const int Common = LA < LB ? LA : LB;
    for (int I = 1; I <= Common; I++)
        if (KeyA[I] != KeyB[I]) return KeyA[I] > KeyB[I] ? 1 : -1;
    if (LA != LB) return LA > LB ? 1 : -1;
    // Record numbers compare as numbers; a difference could overflow.
    if (UseRefs && RefA != RefB) return RefA > RefB ? 1 : -1;
    return 0;
}

PageSearch SearchPage(const PageBuffer* B, const uint8_t* Key, int32_t Ref, bool UseRefs) {
    PageSearch S;
    int L = 1, R = PageCount(B), M = 0;
    while (L <= R) {
        M = (L + R) / 2;
        const int C = CompareKeys(Key, ItemKey(B, M), Ref, ItemRef(B, M), UseRefs);
        if (C <= 0) R = M - 1;
        if (C >= 0) L = M + 1;
    }
    S.Found = L - R > 1;
    S.M = M;
    S.R = R;
    return S;
}

bool SearchKey(Fileblock* F, int KeyNr, int32_t& Ref, const uint8_t* Key) {
    // Callers tell a miss from a failure by the error code.
    ClearEngineStatus();
    FileDescriptor& D = Descriptor(*F, KeyNr);
    D.PositionValid = false;
    D.KeyPathDepth = 0;
    int32_t Page = D.Root;
    bool Found = false;
    while (Page != 0 && !Found) {
        if (!PushLevel(D, Page, 0)) return false;
        PageBuffer* B = nullptr;
        // A failed read leaves the position invalid, so the next step searches
        // again instead of walking a partial path.
        if (!GetPage(F, Page, KeyNr, B)) return false;
        const PageSearch S = SearchPage(B, Key, Ref, D.AllowDuplicates);
        if (S.Found) {
            Ref = ItemRef(B, S.M);
            D.KeyPath[D.KeyPathDepth].Index = uint8_t(S.M);
            Found = true;
        } else {
            D.KeyPath[D.KeyPathDepth].Index = uint8_t(S.R);
            Page = ChildAt(B, S.R);
        }
    }
    if (!Found)
        while (D.KeyPathDepth > 0 && D.KeyPath[D.KeyPathDepth].Index == 0) D.KeyPathDepth--;
    D.PositionValid = true;
    EngineStatus = Found;
    return Found;
}

void ResetKeyPosition(Fileblock* F, int KeyNr) {
    FileDescriptor& D = Descriptor(*F, KeyNr);
    D.KeyPathDepth = 0;
    D.PositionValid = true;
}

bool NextKey(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key) {
    FileDescriptor& D = Descriptor(*F, KeyNr);
    if (!D.PositionValid) {
        if (!D.SequentialAllowed) return Fail(ErrSequentialForward);
        int32_t R = Ref;
        uint8_t K[KeyTextBytes];
        CopyKeyString(Key, K);
        SearchKey(F, KeyNr, R, K);
        if (EngineErrorCode != 0) return false;
        // A miss leaves the path at the predecessor, where the step starts.
    }
    D.PositionValid = false;
    PageBuffer* B = nullptr;
    int32_t Child = D.Root;
    if (D.KeyPathDepth > 0) {
        if (!TopPage(F, KeyNr, B)) return false;
        Child = ChildAt(B, D.KeyPath[D.KeyPathDepth].Index);
    }
    while (Child != 0) {
        if (!PushLevel(D, Child, 0)) return false;
        if (!GetPage(F, Child, KeyNr, B)) return false;
        Child = PageLeftChild(B);
    }
    if (D.KeyPathDepth > 0) {
        if (!TopPage(F, KeyNr, B)) return false;
        while (D.KeyPathDepth > 1 && D.KeyPath[D.KeyPathDepth].Index == PageCount(B)) {
            D.KeyPathDepth--;
            if (!TopPage(F, KeyNr, B)) return false;
        }
        KeyPathLevel& L = D.KeyPath[D.KeyPathDepth];
        if (L.Index < PageCount(B)) {
            L.Index++;
            ReturnItem(B, L.Index, Ref, Key);
        } else {
            D.KeyPathDepth = 0;
        }
    }
    D.PositionValid = true;
    if (D.KeyPathDepth == 0) return Fail(ErrNoLargerKey);
    EngineStatus = true;
    return true;
}

bool PrevKey(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key) {
    FileDescriptor& D = Descriptor(*F, KeyNr);
    if (!D.PositionValid) {
        if (!D.SequentialAllowed) return Fail(ErrSequentialBack);
        int32_t R = Ref;
        uint8_t K[KeyTextBytes];
        CopyKeyString(Key, K);
        if (!SeekExact(F, KeyNr, R, K, 0)) {
            if (EngineErrorCode != ErrNoMatchingEntry) return false;
            ClearEngineStatus();
            return SeekExact(F, KeyNr, Ref, Key, -1);
        }
    }
    D.PositionValid = false;
    PageBuffer* B = nullptr;
    int32_t Child = D.Root;
    if (D.KeyPathDepth > 0) {
        if (!TopPage(F, KeyNr, B)) return false;
        KeyPathLevel& L = D.KeyPath[D.KeyPathDepth];
        if (L.Index == 0) return Fail(ErrFileDefect);
        L.Index--;
        Child = ChildAt(B, L.Index);
    }
    while (Child != 0) {
        if (!GetPage(F, Child, KeyNr, B)) return false;
        if (!PushLevel(D, Child, PageCount(B))) return false;
        Child = ItemChild(B, PageCount(B));
    }
    if (D.KeyPathDepth > 0) {
        if (!TopPage(F, KeyNr, B)) return false;
        while (D.KeyPathDepth > 1 && D.KeyPath[D.KeyPathDepth].Index == 0) {
            D.KeyPathDepth--;
            if (!TopPage(F, KeyNr, B)) return false;
        }
        const KeyPathLevel& L = D.KeyPath[D.KeyPathDepth];
        if (L.Index == 0)
            D.KeyPathDepth = 0;
        else
            ReturnItem(B, L.Index, Ref, Key);
    }
    D.PositionValid = true;
    if (D.KeyPathDepth == 0) return Fail(ErrNoSmallerKey);
    EngineStatus = true;
    return true;
}

bool SeekExact(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key, int Direction) {
    if (SearchKey(F, KeyNr, Ref, Key)) return true;
    if (EngineErrorCode != 0) return false;
    ClearEngineStatus();
    FileDescriptor& D = Descriptor(*F, KeyNr);
    if (Direction > 0) return NextKey(F, KeyNr, Ref, Key);
    if (Direction < 0) {
        if (D.KeyPathDepth == 0) return Fail(ErrNoSmallerKey);
        PageBuffer* B = nullptr;
        if (!TopPage(F, KeyNr, B)) return false;
        const int I = D.KeyPath[D.KeyPathDepth].Index;
        if (I == 0) return Fail(ErrFileDefect);
        ReturnItem(B, I, Ref, Key);
        EngineStatus = true;
        return true;
    }
    return Fail(ErrNoMatchingEntry);
}

bool SeekAtOrAfter(Fileblock* F, int KeyNr, int32_t& Ref, uint8_t* Key) {
    Ref = 0;
    if (SearchKey(F, KeyNr, Ref, Key)) return true;
    if (EngineErrorCode == 0) {
        ClearEngineStatus();
        if (NextKey(F, KeyNr, Ref, Key)) return true;
    }
    if (EngineErrorCode == 0 || (EngineErrorCode >= FirstKeyNotFoundCode && EngineErrorCode <= LastKeyNotFoundCode))
        return Fail(ErrNoKeyAtOrAfter);
    return false;
}
