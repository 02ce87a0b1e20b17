#include "engine/formats.h"

#include "engine/errors.h"

void EncodeDataHeader(const DataHeader& H, uint8_t Out[DataHeaderSize]) {
    PutLong(Out + 0, H.FreeHead);
    PutLong(Out + 4, H.FreeCount);
    PutLong(Out + 8, H.HighestRecord);
    PutLong(Out + 12, H.RecordLength);
    PutLong(Out + 16, H.KeyCount);
    Out[20] = H.InUse;
}

DataHeader DecodeDataHeader(const uint8_t In[DataHeaderSize]) {
    DataHeader H;
    H.FreeHead = GetLong(In + 0);
    H.FreeCount = GetLong(In + 4);
    H.HighestRecord = GetLong(In + 8);
    H.RecordLength = GetLong(In + 12);
    H.KeyCount = GetLong(In + 16);
    H.InUse = In[20];
    return H;
}

void EncodeKeyHeader(const KeyHeader& H, uint8_t Out[KeyHeaderSize]) {
    PutLong(Out + 0, H.FreeHead);
    PutLong(Out + 4, H.FreeCount);
    PutLong(Out + 8, H.HighestPage);
    PutLong(Out + 12, H.PageBytes);
    PutLong(Out + 16, H.Root);
    Out[20] = H.AllowDuplicates;
    Out[21] = H.Reserved;
    PutLong(Out + 22, H.EntryCount);
    PutWord(Out + 26, H.ItemsPerPage);
}

KeyHeader DecodeKeyHeader(const uint8_t In[KeyHeaderSize]) {
    KeyHeader H;
    H.FreeHead = GetLong(In + 0);
    H.FreeCount = GetLong(In + 4);
    H.HighestPage = GetLong(In + 8);
    H.PageBytes = GetLong(In + 12);
    H.Root = GetLong(In + 16);
    H.AllowDuplicates = In[20];
    H.Reserved = In[21];
    H.EntryCount = GetLong(In + 22);
    H.ItemsPerPage = GetWord(In + 26);
    return H;
}

bool SoundDataHeader(const DataHeader& H) {
    if (H.RecordLength < MinRecordLength) return false;
    if (H.HighestRecord < 0) return false;
    if (!WithinFormat(RecordPosition(H.HighestRecord, H.RecordLength), H.RecordLength)) return false;
    if (H.FreeCount < 0 || H.FreeCount > H.HighestRecord) return false;
    if (H.FreeHead != -1 && (H.FreeHead < 1 || H.FreeHead > H.HighestRecord)) return false;
    return true;
}

bool SoundKeyHeader(const KeyHeader& H) {
    if (H.HighestPage < 0) return false;
    if (H.FreeCount < 0 || H.FreeCount > H.HighestPage) return false;
    if (H.FreeHead != -1 && (H.FreeHead < 1 || H.FreeHead > H.HighestPage)) return false;
    if (H.Root < 0 || H.Root > H.HighestPage) return false;
    if (H.EntryCount < 0) return false;
    return true;
}

KeyGeometry CheckKeyGeometry(int32_t PageBytes, uint16_t StoredItemsPerPage) {
    KeyGeometry G;
    int64_t Items = EffectiveItemsPerPage(StoredItemsPerPage);
    // A split keeps Items / 2 on each side and hands one item up, so an
    // odd count would drop an entry; tiny pages make trees deeper than 8.
    if (Items > MaxItemsPerPage || Items < MinItemsPerPage || Items % 2 != 0) {
        G.Code = ErrItemsPerPage;
        return G;
    }
    // F = 10000 x ((PageBytes - 6) / Items - 9), truncated as the format's
    // check has always done, but in 64 bits so that no size wraps.
    int64_t F = (int64_t(PageBytes) * 10000 - 60000) / Items - 90000;
    if (F % 10000 != 0) {
        G.Code = ErrPageSizeMismatch;
        return G;
    }
    if (F < 10000 || F > int64_t(MaxKeyLength) * 10000) {
        G.Code = ErrKeyLengthMismatch;
        return G;
    }
    G.KeyLength = uint8_t(F / 10000);
    return G;
}

int32_t LayoutPageSet(int KeyCount, const int32_t* PageBytes, int32_t* Bases) {
    int32_t S = 0;
    for (int k = 0; k < KeyCount; ++k) {
        Bases[k] = S;
        S += PageBytes[k];
    }
    return S;
}

DialogState ClassifyDialogFile(int64_t Size, uint16_t Word, int KeyCount, bool Shared) {
    if (Size == 1) return DialogState::Fresh;
    if (Size < StationAreaOffset || Word != StationAreaWord) return DialogState::Repair;
    int64_t Slot = SlotBytes(KeyCount);
    int64_t Area = Size - StationAreaOffset;
    if (Area % Slot != 0) return DialogState::Repair;
    int64_t Slots = Area / Slot;
    if (Shared ? (Slots > 1 && Slots <= MaxStations + 1) : Slots == 1) return DialogState::Clean;
    return DialogState::Repair;
}
