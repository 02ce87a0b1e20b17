#include "realmode/emsheap.h"

#include <cstdio>
#include <cstring>

#include "platform/core/exit.h"
#include "platform/ems/ems.h"

namespace ems = platform::ems;

bool EmsHeapActive = false;
EmsErrorHookProc EmsErrorHook = nullptr;
EmsFullHookProc EmsFullHook = nullptr;
uint16_t FrameContents[4] = {};
uint8_t FrameLru = 0x1B;

namespace {

constexpr uint32_t PageBytes = ems::kPageBytes;
constexpr int GranulesPerPage = 256;
constexpr int DataHandles = 8;
constexpr uint16_t MaxDataPages = 2048;

struct EmsHandleRecord {
    uint16_t Handle = 0;  // 0 = not allocated
    uint16_t Pages = 0;
    bool MappingSaved = false;
    uint16_t Contents[4] = {};
    uint8_t Lru = 0;
};

uint8_t* Frame = nullptr;
EmsHandleRecord SaveRecord;
EmsHandleRecord Records[DataHandles + 1];  // 0 = the table handle
uint16_t EntryCount = 0;
uint16_t DataPages = 0;
bool InHook = false;
bool Ending = false;

// --- The free table, in the frame while the heap works ---------------------------------

struct Entry {
    uint8_t Handle;
    uint8_t Page;
    uint16_t Start;  // first free granule
    uint16_t Free;   // free granules, 1 to 256
};

uint8_t* EntryBytes(uint16_t I) { return Frame + uint32_t(I - 1) * 4; }

Entry ReadEntry(uint16_t I) {
    const uint8_t* P = EntryBytes(I);
    return Entry{P[3], P[1], P[0], uint16_t(P[2] + 1)};
}

void WriteEntry(uint16_t I, const Entry& E) {
    uint8_t* P = EntryBytes(I);
    P[0] = uint8_t(E.Start);
    P[1] = E.Page;
    P[2] = uint8_t(E.Free - 1);
    P[3] = E.Handle;
}

void RemoveEntry(uint16_t I) {
    if (I != EntryCount) std::memcpy(EntryBytes(I), EntryBytes(EntryCount), 4);
    std::memset(EntryBytes(EntryCount), 0, 4);
    EntryCount--;
}

bool GrowTable(const Entry& E) {
    if (EntryCount >= EmsMaxEntries) return false;  // the run is lost to the heap
    EntryCount++;
    WriteEntry(EntryCount, E);
    return true;
}

bool MapTableIn() {
    if (InHook) return true;
    if (ems::SaveMapping(SaveRecord.Handle) != ems::kOk) {
        EmsHeapError(100);
        return false;
    }
    SaveRecord.MappingSaved = true;
    if (ems::RestoreMapping(Records[0].Handle) != ems::kOk) {
        EmsHeapError(101);
        if (ems::RestoreMapping(SaveRecord.Handle) == ems::kOk) SaveRecord.MappingSaved = false;
        return false;
    }
    Records[0].MappingSaved = false;
    return true;
}

void MapTableOut() {
    if (InHook) return;
    if (ems::SaveMapping(Records[0].Handle) != ems::kOk)
        EmsHeapError(102);
    else
        Records[0].MappingSaved = true;
    if (ems::RestoreMapping(SaveRecord.Handle) != ems::kOk)
        EmsHeapError(103);
    else
        SaveRecord.MappingSaved = false;
}

// --- Taking and giving back ------------------------------------------------------------

bool TakeOnePage(EmsBlockRef& Ref, uint16_t G) {
    for (uint16_t I = 1; I <= EntryCount; I++) {
        Entry E = ReadEntry(I);
        if (E.Free < G) continue;
        const uint16_t First = uint16_t(E.Start + E.Free - G);
        Ref = EmsBlockRef(E.Handle) | (EmsBlockRef(First) << 16) | (EmsBlockRef(E.Page) << 24);
        E.Free = uint16_t(E.Free - G);
        if (E.Free == 0)
            RemoveEntry(I);
        else
            WriteEntry(I, E);
        return true;
    }
    return false;
}

bool TakeTwoPages(EmsBlockRef& Ref, uint16_t H) {
    uint16_t Whole = 0;
    for (uint16_t I = 1; I <= EntryCount && Whole == 0; I++)
        if (ReadEntry(I).Free == GranulesPerPage) Whole = I;
    if (Whole == 0) return false;
    uint16_t Rest = 0;
    for (uint16_t I = 1; I <= EntryCount && Rest == 0; I++) {
        const Entry E = ReadEntry(I);
        if (I != Whole && E.Start == 0 && E.Free >= H) Rest = I;
    }
    if (Rest == 0) return false;
    const Entry W = ReadEntry(Whole);
    Entry R = ReadEntry(Rest);
    Ref = EmsBlockRef(R.Handle) | (EmsBlockRef(W.Handle) << 8) | (EmsBlockRef(W.Page) << 16) |
          (EmsBlockRef(R.Page) << 24);
    R.Start = uint16_t(R.Start + H);
    R.Free = uint16_t(R.Free - H);
    // The higher entry goes first, so the lower one keeps its number.
    if (R.Free == 0) {
        RemoveEntry(Rest > Whole ? Rest : Whole);
        RemoveEntry(Rest > Whole ? Whole : Rest);
    } else {
        WriteEntry(Rest, R);
        RemoveEntry(Whole);
    }
    return true;
}

bool FindSpace(EmsBlockRef& Ref, uint16_t Size) {
    if (Size <= PageBytes) return TakeOnePage(Ref, uint16_t(Size / EmsGranuleBytes));
    return TakeTwoPages(Ref, uint16_t((Size - PageBytes) / EmsGranuleBytes));
}

bool ValidRun(uint8_t Handle, uint8_t Page, uint16_t Start, uint16_t G) {
    if (Handle < 1 || Handle > DataHandles || Page >= Records[Handle].Pages) return false;
    if (Start + G > GranulesPerPage) return false;
    // A run that overlaps a free one is no block of ours (or freed twice).
    for (uint16_t I = 1; I <= EntryCount; I++) {
        const Entry E = ReadEntry(I);
        if (E.Handle == Handle && E.Page == Page && Start < E.Start + E.Free && E.Start < Start + G)
            return false;
    }
    return true;
}

void GiveBack(uint8_t Handle, uint8_t Page, uint16_t Start, uint16_t G) {
    uint16_t Following = 0;
    if (Start + G < GranulesPerPage) {
        for (uint16_t I = 1; I <= EntryCount && Following == 0; I++) {
            Entry E = ReadEntry(I);
            if (E.Handle == Handle && E.Page == Page && E.Start == Start + G) {
                E.Start = Start;
                E.Free = uint16_t(E.Free + G);
                WriteEntry(I, E);
                Following = I;
            }
        }
    }
    if (Start > 0) {
        for (uint16_t I = 1; I <= EntryCount; I++) {
            Entry E = ReadEntry(I);
            if (I == Following || E.Handle != Handle || E.Page != Page || E.Start + E.Free != Start) continue;
            if (Following != 0) {
                E.Free = uint16_t(E.Free + ReadEntry(Following).Free);
                WriteEntry(I, E);
                RemoveEntry(Following);
            } else {
                E.Free = uint16_t(E.Free + G);
                WriteEntry(I, E);
            }
            return;
        }
    }
    if (Following == 0) GrowTable(Entry{Handle, Page, Start, G});
}

// --- The frame's least-recently-used order ---------------------------------------------

uint8_t LruField(int Rank) { return uint8_t((FrameLru >> (6 - 2 * Rank)) & 3); }  // 0 = least recent

void EmsTouchPage(uint8_t P) {
    uint8_t Order[4];
    int N = 0;
    for (int R = 0; R < 4; R++)
        if (LruField(R) != P) Order[N++] = LruField(R);
    Order[3] = P;
    FrameLru = uint8_t(Order[0] << 6 | Order[1] << 4 | Order[2] << 2 | Order[3]);
}

uint16_t Identity(uint8_t Handle, uint8_t Page) { return uint16_t(Page << 8 | Handle); }

uint8_t* MapOnePage(EmsBlockRef Ref) {
    const uint8_t Handle = uint8_t(Ref);
    const uint8_t Granule = uint8_t(Ref >> 16);
    const uint8_t Page = uint8_t(Ref >> 24);
    const uint16_t Id = Identity(Handle, Page);
    for (uint8_t P = 0; P < 4; P++) {
        if (FrameContents[P] == Id) {
            EmsTouchPage(P);
            return Frame + P * PageBytes + Granule * EmsGranuleBytes;
        }
    }
    const uint8_t P = LruField(0);
    EmsTouchPage(P);
    if (Handle < 1 || Handle > DataHandles || ems::Map(Records[Handle].Handle, Page, P) != ems::kOk) {
        FrameContents[P] = 0;
        EmsHeapError(145);
        return nullptr;
    }
    FrameContents[P] = Id;
    return Frame + P * PageBytes + Granule * EmsGranuleBytes;
}

bool MapAt(uint8_t P, uint8_t Handle, uint8_t Page, int ErrorNumber) {
    const uint16_t Id = Identity(Handle, Page);
    if (FrameContents[P] == Id) return true;
    // The manager keeps a page in one physical page only: its old place is empty now.
    for (uint16_t& C : FrameContents)
        if (C == Id) C = 0;
    if (Handle < 1 || Handle > DataHandles || ems::Map(Records[Handle].Handle, Page, P) != ems::kOk) {
        FrameContents[P] = 0;
        EmsHeapError(ErrorNumber);
        return false;
    }
    FrameContents[P] = Id;
    return true;
}

uint8_t* MapTwoPages(EmsBlockRef Ref) {
    const uint8_t FirstHandle = uint8_t(Ref >> 8), FirstPage = uint8_t(Ref >> 16);
    const uint8_t SecondHandle = uint8_t(Ref), SecondPage = uint8_t(Ref >> 24);
    const uint16_t First = Identity(FirstHandle, FirstPage), Second = Identity(SecondHandle, SecondPage);
    int Even = -1;
    for (uint8_t E = 0; E < 4 && Even < 0; E += 2)
        if (FrameContents[E] == First && FrameContents[E + 1] == Second) Even = E;
    if (Even < 0) {
        const uint8_t Newest = LruField(3);
        for (int R = 0; R < 4 && Even < 0; R++) {
            const uint8_t P = LruField(R);
            if (P % 2 == 0 && P + 1 != Newest && P != Newest) Even = P;
        }
        if (Even < 0) Even = (LruField(0) % 2 == 0) ? LruField(0) : uint8_t(LruField(0) - 1);
        if (!MapAt(uint8_t(Even), FirstHandle, FirstPage, 140)) return nullptr;
        if (!MapAt(uint8_t(Even + 1), SecondHandle, SecondPage, 141)) return nullptr;
        // Mapping the second page must not have moved the first.
        if (FrameContents[Even] != First && !MapAt(uint8_t(Even), FirstHandle, FirstPage, 147)) return nullptr;
    }
    EmsTouchPage(uint8_t(Even));
    EmsTouchPage(uint8_t(Even + 1));
    return Frame + Even * PageBytes;
}

void ReleaseRecord(EmsHandleRecord& R) {
    if (R.Handle == 0) return;
    if (R.MappingSaved) ems::RestoreMapping(R.Handle);
    ems::Deallocate(R.Handle);
    R = EmsHandleRecord{};
}

void EmsReleaseHandles(int N) {
    for (int I = N; I >= 0; I--) ReleaseRecord(Records[I]);
    ReleaseRecord(SaveRecord);
}

bool EmsDriverPresent() {
    char Name[8];
    return ems::VectorDeviceName(Name) && std::memcmp(Name, "EMMXXXX0", sizeof Name) == 0;
}

bool EmsHeapReserve(int ReservePages) {
    if (ReservePages < 1) ReservePages = 1;
    uint8_t Version = 0;
    if (!EmsDriverPresent() || ems::Version(Version) != ems::kOk || Version < 0x32) return false;
    if (ems::PageFrame(Frame) != ems::kOk || Frame == nullptr) return false;
    uint16_t FreePages = 0, Total = 0;
    if (ems::PageCounts(FreePages, Total) != ems::kOk) return false;
    int N = int(FreePages) - (ReservePages + 4);
    if (N < 8) return false;
    if (N > MaxDataPages) N = MaxDataPages;
    const int Q = N / 8, R = N % 8;
    bool Ok = ems::Allocate(1, SaveRecord.Handle) == ems::kOk;
    SaveRecord.Pages = 1;
    if (Ok) Ok = ems::Allocate(3, Records[0].Handle) == ems::kOk;
    Records[0].Pages = 3;
    for (int I = 1; Ok && I <= DataHandles; I++) {
        Records[I].Pages = uint16_t(I <= DataHandles - R ? Q : Q + 1);
        Ok = ems::Allocate(Records[I].Pages, Records[I].Handle) == ems::kOk;
    }
    if (Ok) Ok = ems::SaveMapping(SaveRecord.Handle) == ems::kOk;
    if (Ok) {
        SaveRecord.MappingSaved = true;
        Ok = ems::Map(SaveRecord.Handle, 0, 0) == ems::kOk;
        for (uint8_t P = 1; Ok && P < 4; P++) Ok = ems::Map(Records[0].Handle, uint16_t(P - 1), P) == ems::kOk;
    }
    if (Ok) {
        std::memset(Frame, 0, ems::kFrameBytes);
        EntryCount = 0;
        for (int I = 1; I <= DataHandles; I++)
            for (uint16_t P = 0; P < Records[I].Pages; P++)
                GrowTable(Entry{uint8_t(I), uint8_t(P), 0, GranulesPerPage});
        Ok = ems::SaveMapping(Records[0].Handle) == ems::kOk;
    }
    if (Ok) {
        Records[0].MappingSaved = true;
        Ok = ems::RestoreMapping(SaveRecord.Handle) == ems::kOk;
        if (Ok) SaveRecord.MappingSaved = false;
    }
    if (!Ok) {
        EmsReleaseHandles(DataHandles);
        EntryCount = 0;
        return false;
    }
    DataPages = uint16_t(N);
    FrameLru = 0x1B;
    std::memset(FrameContents, 0, sizeof FrameContents);
    return true;
}

void HeapExitProc(void*) { EmsHeapExit(); }

}  // namespace

void EmsHeapError(int Number) {
    if (EmsErrorHook != nullptr) {
        if (!EmsErrorHook(Number)) return;
        platform::ExitProgram(EmsHeapExitCode);
    }
    // An error while the program is already ending lets the caller go on.
    if (Ending) return;
    Ending = true;
    std::fflush(stdout);
    platform::RunExitProcs();
    std::printf("\nEMSHeap: error %d\n", Number);
    std::fflush(stdout);
    platform::ExitProgram(EmsHeapExitCode);
}

void EmsHeapInit() {
    EmsHeapActive = false;
    platform::InstallExitProc(HeapExitProc);
    EmsHeapOpen(1);
}

void EmsHeapOpen(int ReservePages) {
    if (EmsHeapActive) return;
    EmsHeapActive = EmsHeapReserve(ReservePages);
}

void EmsHeapExit() {
    platform::RemoveExitProc(HeapExitProc);
    if (EmsHeapActive) EmsReleaseHandles(DataHandles);
    EmsHeapActive = false;
    EntryCount = 0;
    DataPages = 0;
    Frame = nullptr;
}

void EmsGetMem(EmsBlockRef& Ref, uint16_t Size) {
    Ref = 0;
    if (!EmsHeapActive) return EmsHeapError(50);
    if (Size > EmsMaxBlock) return EmsHeapError(120);
    if (Size == 0) return;
    Size = uint16_t((uint32_t(Size) + EmsGranuleBytes - 1) / EmsGranuleBytes * EmsGranuleBytes);
    if (!MapTableIn()) return;
    while (!FindSpace(Ref, Size)) {
        Ref = 0;
        if (EmsFullHook == nullptr || InHook) break;
        InHook = true;
        const int Answer = EmsFullHook(Size);
        InHook = false;
        if (Answer == 2) continue;
        if (Answer == 0) EmsHeapError(121);
        break;
    }
    MapTableOut();
}

void EmsFreeMem(EmsBlockRef Ref, uint16_t Size) {
    if (!EmsHeapActive) return EmsHeapError(50);
    if (Ref == 0) return EmsHeapError(130);
    if (Size > EmsMaxBlock) return EmsHeapError(120);
    if (Size == 0) return;
    const bool TwoPages = Size > PageBytes;
    if (TwoPages && uint8_t(Ref >> 8) == 0) return EmsHeapError(131);
    if (!TwoPages && uint8_t(Ref >> 8) != 0) return EmsHeapError(132);
    if (!MapTableIn()) return;
    const uint16_t RestBytes = uint16_t(TwoPages ? Size - PageBytes : Size);
    const uint16_t G = uint16_t((RestBytes + EmsGranuleBytes - 1) / EmsGranuleBytes);
    const uint8_t Handle = uint8_t(Ref), Page = uint8_t(Ref >> 24);
    const uint16_t Start = TwoPages ? 0 : uint16_t(uint8_t(Ref >> 16));
    bool Valid = ValidRun(Handle, Page, Start, G);
    if (TwoPages) Valid = Valid && ValidRun(uint8_t(Ref >> 8), uint8_t(Ref >> 16), 0, GranulesPerPage);
    if (!Valid) {
        MapTableOut();
        return EmsHeapError(130);
    }
    if (TwoPages) GiveBack(uint8_t(Ref >> 8), uint8_t(Ref >> 16), 0, GranulesPerPage);
    GiveBack(Handle, Page, Start, G);
    MapTableOut();
}

uint8_t* EmsMapPointer(EmsBlockRef Ref) {
    if (!EmsHeapActive) {
        EmsHeapError(50);
        return nullptr;
    }
    if (InHook) {
        EmsHeapError(60);
        return nullptr;
    }
    if (Ref == 0) return nullptr;
    return uint8_t(Ref >> 8) == 0 ? MapOnePage(Ref) : MapTwoPages(Ref);
}

uint8_t EmsSaveContext() {
    if (!EmsHeapActive) {
        EmsHeapError(50);
        return EmsNoContext;
    }
    for (uint8_t N = 1; N <= DataHandles; N++) {
        EmsHandleRecord& R = Records[N];
        if (R.MappingSaved) continue;
        if (ems::SaveMapping(R.Handle) != ems::kOk) {
            EmsHeapError(110);
            return EmsNoContext;
        }
        R.MappingSaved = true;
        std::memcpy(R.Contents, FrameContents, sizeof FrameContents);
        R.Lru = FrameLru;
        return N;
    }
    EmsHeapError(111);
    return EmsNoContext;
}

void EmsRestoreContext(uint8_t N) {
    if (!EmsHeapActive) return EmsHeapError(50);
    if (N < 1 || N > DataHandles || !Records[N].MappingSaved || ems::RestoreMapping(Records[N].Handle) != ems::kOk)
        return EmsHeapError(112);
    EmsHandleRecord& R = Records[N];
    R.MappingSaved = false;
    std::memcpy(FrameContents, R.Contents, sizeof FrameContents);
    FrameLru = R.Lru;
}

uint16_t EmsFreeEntryCount() { return EntryCount; }
uint16_t EmsDataPageCount() { return DataPages; }
