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

constexpr uint32_t PageBytes = ems::PageBytes;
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
// True while EmsFullHook runs. The table is then in the frame already, so nested calls skip the
// mapping swap.
bool InHook = false;
bool Ending = false;

// --- The free table, in the frame while the heap works ---------------------------------

struct Entry {
  uint8_t Handle;
  uint8_t Page;
  uint16_t Start;  // first free granule
  uint16_t Free;   // free granules, 1 to 256
};

uint8_t* EntryBytes(uint16_t i) { return Frame + uint32_t(i - 1) * 4; }

Entry ReadEntry(uint16_t i) {
  const uint8_t* p = EntryBytes(i);
  return Entry{p[3], p[1], p[0], uint16_t(p[2] + 1)};
}

void WriteEntry(uint16_t i, const Entry& e) {
  uint8_t* p = EntryBytes(i);
  p[0] = uint8_t(e.Start);
  p[1] = e.Page;
  p[2] = uint8_t(e.Free - 1);
  p[3] = e.Handle;
}

void RemoveEntry(uint16_t i) {
  if (i != EntryCount) std::memcpy(EntryBytes(i), EntryBytes(EntryCount), 4);
  std::memset(EntryBytes(EntryCount), 0, 4);
  EntryCount--;
}

bool GrowTable(const Entry& e) {
  if (EntryCount >= EmsMaxEntries) return false;  // the run is lost to the heap
  EntryCount++;
  WriteEntry(EntryCount, e);
  return true;
}

bool MapTableIn() {
  if (InHook) return true;
  if (ems::SaveMapping(SaveRecord.Handle) != ems::NoError) {
    EmsHeapError(100);
    return false;
  }
  SaveRecord.MappingSaved = true;
  if (ems::RestoreMapping(Records[0].Handle) != ems::NoError) {
    EmsHeapError(101);
    if (ems::RestoreMapping(SaveRecord.Handle) == ems::NoError) SaveRecord.MappingSaved = false;
    return false;
  }
  Records[0].MappingSaved = false;
  return true;
}

void MapTableOut() {
  if (InHook) return;
  if (ems::SaveMapping(Records[0].Handle) != ems::NoError)
    EmsHeapError(102);
  else
    Records[0].MappingSaved = true;
  if (ems::RestoreMapping(SaveRecord.Handle) != ems::NoError)
    EmsHeapError(103);
  else
    SaveRecord.MappingSaved = false;
}

// --- Taking and giving back ------------------------------------------------------------

bool TakeOnePage(EmsBlockRef& ref, uint16_t g) {
  for (uint16_t i = 1; i <= EntryCount; i++) {
    Entry e = ReadEntry(i);
    if (e.Free < g) continue;
    const uint16_t first = uint16_t(e.Start + e.Free - g);
    ref = EmsBlockRef(e.Handle) | (EmsBlockRef(first) << 16) | (EmsBlockRef(e.Page) << 24);
    e.Free = uint16_t(e.Free - g);
    if (e.Free == 0)
      RemoveEntry(i);
    else
      WriteEntry(i, e);
    return true;
  }
  return false;
}

bool TakeTwoPages(EmsBlockRef& ref, uint16_t h) {
  uint16_t whole = 0;
  for (uint16_t i = 1; i <= EntryCount && whole == 0; i++)
    if (ReadEntry(i).Free == GranulesPerPage) whole = i;
  if (whole == 0) return false;
  uint16_t rest = 0;
  for (uint16_t i = 1; i <= EntryCount && rest == 0; i++) {
    const Entry e = ReadEntry(i);
    if (i != whole && e.Start == 0 && e.Free >= h) rest = i;
  }
  if (rest == 0) return false;
  const Entry w = ReadEntry(whole);
  Entry r = ReadEntry(rest);
  ref =
      EmsBlockRef(r.Handle) | (EmsBlockRef(w.Handle) << 8) | (EmsBlockRef(w.Page) << 16) | (EmsBlockRef(r.Page) << 24);
  r.Start = uint16_t(r.Start + h);
  r.Free = uint16_t(r.Free - h);
  // The higher entry goes first, so the lower one keeps its number.
  if (r.Free == 0) {
    RemoveEntry(rest > whole ? rest : whole);
    RemoveEntry(rest > whole ? whole : rest);
  } else {
    WriteEntry(rest, r);
    RemoveEntry(whole);
  }
  return true;
}

bool FindSpace(EmsBlockRef& ref, uint16_t size) {
  if (size <= PageBytes) return TakeOnePage(ref, uint16_t(size / EmsGranuleBytes));
  return TakeTwoPages(ref, uint16_t((size - PageBytes) / EmsGranuleBytes));
}

bool ValidRun(uint8_t handle, uint8_t page, uint16_t start, uint16_t g) {
  if (handle < 1 || handle > DataHandles || page >= Records[handle].Pages) return false;
  if (start + g > GranulesPerPage) return false;
  // A run that overlaps a free one is no block of ours (or freed twice).
  for (uint16_t i = 1; i <= EntryCount; i++) {
    const Entry e = ReadEntry(i);
    if (e.Handle == handle && e.Page == page && start < e.Start + e.Free && e.Start < start + g) return false;
  }
  return true;
}

void GiveBack(uint8_t handle, uint8_t page, uint16_t start, uint16_t g) {
  uint16_t following = 0;
  if (start + g < GranulesPerPage) {
    for (uint16_t i = 1; i <= EntryCount && following == 0; i++) {
      Entry e = ReadEntry(i);
      if (e.Handle == handle && e.Page == page && e.Start == start + g) {
        e.Start = start;
        e.Free = uint16_t(e.Free + g);
        WriteEntry(i, e);
        following = i;
      }
    }
  }
  if (start > 0) {
    for (uint16_t i = 1; i <= EntryCount; i++) {
      Entry e = ReadEntry(i);
      if (i == following || e.Handle != handle || e.Page != page || e.Start + e.Free != start) continue;
      if (following != 0) {
        e.Free = uint16_t(e.Free + ReadEntry(following).Free);
        WriteEntry(i, e);
        RemoveEntry(following);
      } else {
        e.Free = uint16_t(e.Free + g);
        WriteEntry(i, e);
      }
      return;
    }
  }
  if (following == 0) GrowTable(Entry{handle, page, start, g});
}

// --- The frame's least-recently-used order ---------------------------------------------

uint8_t LruField(int rank) { return uint8_t((FrameLru >> (6 - 2 * rank)) & 3); }  // 0 = least recent

void EmsTouchPage(uint8_t p) {
  uint8_t order[4];
  int n = 0;
  for (int r = 0; r < 4; r++)
    if (LruField(r) != p) order[n++] = LruField(r);
  order[3] = p;
  FrameLru = uint8_t(order[0] << 6 | order[1] << 4 | order[2] << 2 | order[3]);
}

uint16_t Identity(uint8_t handle, uint8_t page) { return uint16_t(page << 8 | handle); }

uint8_t* MapOnePage(EmsBlockRef ref) {
  const uint8_t handle = uint8_t(ref);
  const uint8_t granule = uint8_t(ref >> 16);
  const uint8_t page = uint8_t(ref >> 24);
  const uint16_t id = Identity(handle, page);
  for (uint8_t p = 0; p < 4; p++) {
    if (FrameContents[p] == id) {
      EmsTouchPage(p);
      return Frame + p * PageBytes + granule * EmsGranuleBytes;
    }
  }
  const uint8_t p = LruField(0);
  EmsTouchPage(p);
  if (handle < 1 || handle > DataHandles || ems::Map(Records[handle].Handle, page, p) != ems::NoError) {
    FrameContents[p] = 0;
    EmsHeapError(145);
    return nullptr;
  }
  FrameContents[p] = id;
  return Frame + p * PageBytes + granule * EmsGranuleBytes;
}

bool MapAt(uint8_t p, uint8_t handle, uint8_t page, int errorNumber) {
  const uint16_t id = Identity(handle, page);
  if (FrameContents[p] == id) return true;
  // The manager keeps a page in one physical page only: its old place is empty now.
  for (uint16_t& c : FrameContents)
    if (c == id) c = 0;
  if (handle < 1 || handle > DataHandles || ems::Map(Records[handle].Handle, page, p) != ems::NoError) {
    FrameContents[p] = 0;
    EmsHeapError(errorNumber);
    return false;
  }
  FrameContents[p] = id;
  return true;
}

uint8_t* MapTwoPages(EmsBlockRef ref) {
  const uint8_t firstHandle = uint8_t(ref >> 8), firstPage = uint8_t(ref >> 16);
  const uint8_t secondHandle = uint8_t(ref), secondPage = uint8_t(ref >> 24);
  const uint16_t first = Identity(firstHandle, firstPage), second = Identity(secondHandle, secondPage);
  int even = -1;
  for (uint8_t e = 0; e < 4 && even < 0; e += 2)
    if (FrameContents[e] == first && FrameContents[e + 1] == second) even = e;
  if (even < 0) {
    const uint8_t newest = LruField(3);
    for (int r = 0; r < 4 && even < 0; r++) {
      const uint8_t p = LruField(r);
      if (p % 2 == 0 && p + 1 != newest && p != newest) even = p;
    }
    if (even < 0) even = (LruField(0) % 2 == 0) ? LruField(0) : uint8_t(LruField(0) - 1);
    if (!MapAt(uint8_t(even), firstHandle, firstPage, 140)) return nullptr;
    if (!MapAt(uint8_t(even + 1), secondHandle, secondPage, 141)) return nullptr;
    // Mapping the second page must not have moved the first.
    if (FrameContents[even] != first && !MapAt(uint8_t(even), firstHandle, firstPage, 147)) return nullptr;
  }
  EmsTouchPage(uint8_t(even));
  EmsTouchPage(uint8_t(even + 1));
  return Frame + even * PageBytes;
}

void ReleaseRecord(EmsHandleRecord& r) {
  if (r.Handle == 0) return;
  if (r.MappingSaved) ems::RestoreMapping(r.Handle);
  ems::Deallocate(r.Handle);
  r = EmsHandleRecord{};
}

void EmsReleaseHandles(int n) {
  for (int i = n; i >= 0; i--) ReleaseRecord(Records[i]);
  ReleaseRecord(SaveRecord);
}

bool EmsDriverPresent() {
  char name[8];
  return ems::VectorDeviceName(name) && std::memcmp(name, "EMMXXXX0", sizeof name) == 0;
}

bool EmsHeapReserve(int reservePages) {
  if (reservePages < 1) reservePages = 1;
  uint8_t version = 0;
  if (!EmsDriverPresent() || ems::Version(version) != ems::NoError || version < 0x32) return false;
  if (ems::PageFrame(Frame) != ems::NoError || Frame == nullptr) return false;
  uint16_t freePages = 0, total = 0;
  if (ems::PageCounts(freePages, total) != ems::NoError) return false;
  int n = int(freePages) - (reservePages + 4);
  if (n < 8) return false;
  if (n > MaxDataPages) n = MaxDataPages;
  const int q = n / 8, r = n % 8;
  bool ok = ems::Allocate(1, SaveRecord.Handle) == ems::NoError;
  SaveRecord.Pages = 1;
  if (ok) ok = ems::Allocate(3, Records[0].Handle) == ems::NoError;
  Records[0].Pages = 3;
  for (int i = 1; ok && i <= DataHandles; i++) {
    Records[i].Pages = uint16_t(i <= DataHandles - r ? q : q + 1);
    ok = ems::Allocate(Records[i].Pages, Records[i].Handle) == ems::NoError;
  }
  if (ok) ok = ems::SaveMapping(SaveRecord.Handle) == ems::NoError;
  if (ok) {
    SaveRecord.MappingSaved = true;
    ok = ems::Map(SaveRecord.Handle, 0, 0) == ems::NoError;
    for (uint8_t p = 1; ok && p < 4; p++) ok = ems::Map(Records[0].Handle, uint16_t(p - 1), p) == ems::NoError;
  }
  if (ok) {
    std::memset(Frame, 0, ems::FrameBytes);
    EntryCount = 0;
    for (int i = 1; i <= DataHandles; i++)
      for (uint16_t p = 0; p < Records[i].Pages; p++) GrowTable(Entry{uint8_t(i), uint8_t(p), 0, GranulesPerPage});
    ok = ems::SaveMapping(Records[0].Handle) == ems::NoError;
  }
  if (ok) {
    Records[0].MappingSaved = true;
    ok = ems::RestoreMapping(SaveRecord.Handle) == ems::NoError;
    if (ok) SaveRecord.MappingSaved = false;
  }
  if (!ok) {
    EmsReleaseHandles(DataHandles);
    EntryCount = 0;
    return false;
  }
  DataPages = uint16_t(n);
  FrameLru = 0x1B;
  std::memset(FrameContents, 0, sizeof FrameContents);
  return true;
}

void HeapExitProc(void*) { EmsHeapExit(); }

}  // namespace

void EmsHeapError(int number) {
  if (EmsErrorHook != nullptr) {
    if (!EmsErrorHook(number)) return;
    platform::ExitProgram(EmsHeapExitCode);
  }
  // An error while the program is already ending lets the caller go on.
  if (Ending) return;
  Ending = true;
  std::fflush(stdout);
  platform::RunExitProcs();
  std::printf("\nEMSHeap: error %d\n", number);
  std::fflush(stdout);
  platform::ExitProgram(EmsHeapExitCode);
}

void EmsHeapInit() {
  EmsHeapActive = false;
  platform::InstallExitProc(HeapExitProc);
  EmsHeapOpen(1);
}

void EmsHeapOpen(int reservePages) {
  if (EmsHeapActive) return;
  EmsHeapActive = EmsHeapReserve(reservePages);
}

void EmsHeapExit() {
  platform::RemoveExitProc(HeapExitProc);
  if (EmsHeapActive) EmsReleaseHandles(DataHandles);
  EmsHeapActive = false;
  EntryCount = 0;
  DataPages = 0;
  Frame = nullptr;
}

void EmsGetMem(EmsBlockRef& ref, uint16_t size) {
  ref = 0;
  if (!EmsHeapActive) return EmsHeapError(50);
  if (size > EmsMaxBlock) return EmsHeapError(120);
  if (size == 0) return;
  size = uint16_t((uint32_t(size) + EmsGranuleBytes - 1) / EmsGranuleBytes * EmsGranuleBytes);
  if (!MapTableIn()) return;
  while (!FindSpace(ref, size)) {
    ref = 0;
    if (EmsFullHook == nullptr || InHook) break;
    InHook = true;
    const int answer = EmsFullHook(size);
    InHook = false;
    if (answer == 2) continue;
    if (answer == 0) EmsHeapError(121);
    break;
  }
  MapTableOut();
}

void EmsFreeMem(EmsBlockRef ref, uint16_t size) {
  if (!EmsHeapActive) return EmsHeapError(50);
  if (ref == 0) return EmsHeapError(130);
  if (size > EmsMaxBlock) return EmsHeapError(120);
  if (size == 0) return;
  const bool twoPages = size > PageBytes;
  if (twoPages && uint8_t(ref >> 8) == 0) return EmsHeapError(131);
  if (!twoPages && uint8_t(ref >> 8) != 0) return EmsHeapError(132);
  if (!MapTableIn()) return;
  const uint16_t restBytes = uint16_t(twoPages ? size - PageBytes : size);
  const uint16_t g = uint16_t((restBytes + EmsGranuleBytes - 1) / EmsGranuleBytes);
  const uint8_t handle = uint8_t(ref), page = uint8_t(ref >> 24);
  const uint16_t start = twoPages ? 0 : uint16_t(uint8_t(ref >> 16));
  bool valid = ValidRun(handle, page, start, g);
  if (twoPages) valid = valid && ValidRun(uint8_t(ref >> 8), uint8_t(ref >> 16), 0, GranulesPerPage);
  if (!valid) {
    MapTableOut();
    return EmsHeapError(130);
  }
  if (twoPages) GiveBack(uint8_t(ref >> 8), uint8_t(ref >> 16), 0, GranulesPerPage);
  GiveBack(handle, page, start, g);
  MapTableOut();
}

uint8_t* EmsMapPointer(EmsBlockRef ref) {
  if (!EmsHeapActive) {
    EmsHeapError(50);
    return nullptr;
  }
  if (InHook) {
    EmsHeapError(60);
    return nullptr;
  }
  if (ref == 0) return nullptr;
  return uint8_t(ref >> 8) == 0 ? MapOnePage(ref) : MapTwoPages(ref);
}

uint8_t EmsSaveContext() {
  if (!EmsHeapActive) {
    EmsHeapError(50);
    return EmsNoContext;
  }
  for (uint8_t n = 1; n <= DataHandles; n++) {
    EmsHandleRecord& r = Records[n];
    if (r.MappingSaved) continue;
    if (ems::SaveMapping(r.Handle) != ems::NoError) {
      EmsHeapError(110);
      return EmsNoContext;
    }
    r.MappingSaved = true;
    std::memcpy(r.Contents, FrameContents, sizeof FrameContents);
    r.Lru = FrameLru;
    return n;
  }
  EmsHeapError(111);
  return EmsNoContext;
}

void EmsRestoreContext(uint8_t n) {
  if (!EmsHeapActive) return EmsHeapError(50);
  if (n < 1 || n > DataHandles || !Records[n].MappingSaved || ems::RestoreMapping(Records[n].Handle) != ems::NoError)
    return EmsHeapError(112);
  EmsHandleRecord& r = Records[n];
  r.MappingSaved = false;
  std::memcpy(FrameContents, r.Contents, sizeof FrameContents);
  FrameLru = r.Lru;
}

uint16_t EmsFreeEntryCount() { return EntryCount; }
uint16_t EmsDataPageCount() { return DataPages; }
