#include "realmode/realengine.h"

#include <cstring>

#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/core/heap.h"

using namespace engine;

bool CacheUsesEms = false;
uint8_t SavedEmsContext = 0;

namespace {

constexpr uint32_t MinimumBuffers = 8;
constexpr uint32_t MaxBuffers = 65535;

PageBuffer* RefAsBuffer(EmsBlockRef ref) { return reinterpret_cast<PageBuffer*>(uintptr_t(ref)); }

void AddHeapBuffers(uint32_t target, uint32_t keepFree) {
  const uint64_t need =
      uint64_t(RoundToHeapGranule(sizeof(PageBuffer))) + RoundToHeapGranule(sizeof(PageNode)) + keepFree;
  while (PageCache.NodeCount < target && PageCache.NodeCount < MaxBuffers && platform::heap::TotalFree() >= need &&
         platform::heap::LargestFree() >= sizeof(PageBuffer)) {
    auto* b = static_cast<PageBuffer*>(platform::heap::AllocateZeroed(sizeof(PageBuffer)));
    if (b == nullptr) break;
    PageNode* n = AddPageNode(b, false);
    if (n == nullptr) {
      platform::heap::Free(b);
      break;
    }
    b->Node = n;
  }
}

}  // namespace

EmsBlockRef EmsRefOf(const PageNode* node) { return EmsBlockRef(reinterpret_cast<uintptr_t>(node->Buffer)); }

uint16_t AddEmsPages(uint32_t pageMemory, uint16_t emsPages) {
  uint16_t added = 0;
  if (!EmsHeapActive) return 0;
  // A full heap simply ends the loop.
  const EmsFullHookProc hook = EmsFullHook;
  EmsFullHook = nullptr;
  while (uint64_t(platform::heap::TotalFree()) > uint64_t(pageMemory) + RoundToHeapGranule(sizeof(PageNode)) &&
         platform::heap::LargestFree() >= sizeof(PageNode) && added < emsPages) {
    EmsBlockRef ref = 0;
    EmsGetMem(ref, EmsPageBufferBytes);
    if (ref == 0) break;
    PageNode* n = AddPageNode(RefAsBuffer(ref), true);
    if (n == nullptr) {
      EmsFreeMem(ref, EmsPageBufferBytes);
      break;
    }
    auto* b = reinterpret_cast<PageBuffer*>(EmsMapPointer(ref));
    if (b == nullptr) break;
    std::memset(b, 0, sizeof(PageBuffer));
    b->Node = n;
    added++;
  }
  EmsFullHook = hook;
  return added;
}

Outcome BuildRealModePagePool(uint32_t pageMemory, uint16_t emsPages, uint32_t& result) {
  FreeRealModePagePool();
  if (!EmsHeapActive) emsPages = 0;
  uint8_t context = 0;
  if (emsPages > 0) context = EmsSaveContext();
  uint32_t keepFree = pageMemory;
  uint32_t target = MaxBuffers;
  const bool minimum = pageMemory >= MinimumPoolRequest;
  if (minimum) keepFree = pageMemory - MinimumPoolRequest;
  const uint16_t inEms = emsPages > 0 ? AddEmsPages(keepFree, emsPages) : 0;
  if (minimum) target = inEms >= MinimumBuffers ? inEms : MinimumBuffers;
  AddHeapBuffers(target, keepFree);
  CacheUsesEms = inEms > 0;
  const uint32_t inHeap = PageCache.NodeCount - inEms;
  result = inHeap | uint32_t(inEms) << 16;
  Outcome built;
  if (PageCache.NodeCount < MinimumBuffers) {
    FreeRealModePagePool();
    built = Outcome::Failure(ErrPageBufferTooSmall);
    result = 0;
  }
  if (context != 0 && context != EmsNoContext) EmsRestoreContext(context);
  return built;
}

void FreeRealModePagePool() {
  PageNode* n = PageCache.Head;
  for (uint32_t i = 0; i < PageCache.NodeCount; i++, n = n->Next) {
    if (!n->InExpandedMemory) continue;
    if (EmsHeapActive) EmsFreeMem(EmsRefOf(n), EmsPageBufferBytes);
    n->Buffer = nullptr;
  }
  FreePagePool();
  CacheUsesEms = false;
}

PageBuffer* EmsPageBufferAddress(PageNode* node) {
  if (!node->InExpandedMemory) return node->Buffer;
  if (CacheUsesEms && SavedEmsContext == 0) {
    const uint8_t context = EmsSaveContext();
    if (context != EmsNoContext) SavedEmsContext = context;
  }
  return reinterpret_cast<PageBuffer*>(EmsMapPointer(EmsRefOf(node)));
}

void RealModeLeaveEngine() {
  if (CacheUsesEms && SavedEmsContext != 0) {
    EmsRestoreContext(SavedEmsContext);
    SavedEmsContext = 0;
  }
}

namespace {

void FreeEmsPageBuffer(PageNode* node) {
  if (EmsHeapActive) EmsFreeMem(EmsRefOf(node), EmsPageBufferBytes);
  node->Buffer = nullptr;
  CacheUsesEms = false;
}

bool SaveReplayContext() {
  if (!CacheUsesEms || SavedEmsContext != 0) return false;
  const uint8_t context = EmsSaveContext();
  if (context == EmsNoContext) return false;
  SavedEmsContext = context;
  return true;
}

void RestoreReplayContext() {
  if (SavedEmsContext == 0) return;
  EmsRestoreContext(SavedEmsContext);
  SavedEmsContext = 0;
}

}  // namespace

void InstallRealModeEngine() {
  PagePoolBuilder = BuildRealModePagePool;
  ExpandedPageAddress = EmsPageBufferAddress;
  ExpandedPageFree = FreeEmsPageBuffer;
  EngineLeaveHook = RealModeLeaveEngine;
  ReplayContextSave = SaveReplayContext;
  ReplayContextRestore = RestoreReplayContext;
  EnginePoolEmsPages = RealModeEmsPages;
}

void UninstallRealModeEngine() {
  PagePoolBuilder = nullptr;
  ExpandedPageAddress = nullptr;
  ExpandedPageFree = nullptr;
  EngineLeaveHook = nullptr;
  ReplayContextSave = nullptr;
  ReplayContextRestore = nullptr;
  EnginePoolEmsPages = 0;
}
