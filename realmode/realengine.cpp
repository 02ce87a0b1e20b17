#include "realmode/realengine.h"

#include <cstring>

#include "engine/realmodehooks.h"
#include "engine/status.h"
#include "platform/core/heap.h"

bool CacheUsesEms = false;
uint8_t SavedEmsContext = 0;

namespace {

constexpr uint32_t MinimumBuffers = 8;
constexpr uint32_t MaxBuffers = 65535;

PageBuffer* RefAsBuffer(EmsBlockRef Ref) { return reinterpret_cast<PageBuffer*>(uintptr_t(Ref)); }

void AddHeapBuffers(uint32_t Target, uint32_t KeepFree) {
    const uint64_t Need = uint64_t(RoundToHeapGranule(sizeof(PageBuffer))) + RoundToHeapGranule(sizeof(PageNode)) + KeepFree;
    while (PageCache.NodeCount < Target && PageCache.NodeCount < MaxBuffers && platform::heap::TotalFree() >= Need &&
           platform::heap::LargestFree() >= sizeof(PageBuffer)) {
        auto* B = static_cast<PageBuffer*>(platform::heap::AllocateZeroed(sizeof(PageBuffer)));
        if (B == nullptr) break;
        PageNode* N = AddPageNode(B, false);
        if (N == nullptr) {
            platform::heap::Free(B);
            break;
        }
        B->Node = N;
    }
}

}  // namespace

EmsBlockRef EmsRefOf(const PageNode* Node) { return EmsBlockRef(reinterpret_cast<uintptr_t>(Node->Buffer)); }

uint16_t AddEmsPages(uint32_t PageMemory, uint16_t EmsPages) {
    uint16_t Added = 0;
    if (!EmsHeapActive) return 0;
    // A full heap simply ends the loop.
    const EmsFullHookProc Hook = EmsFullHook;
    EmsFullHook = nullptr;
    while (uint64_t(platform::heap::TotalFree()) > uint64_t(PageMemory) + RoundToHeapGranule(sizeof(PageNode)) &&
           platform::heap::LargestFree() >= sizeof(PageNode) && Added < EmsPages) {
        EmsBlockRef Ref = 0;
        EmsGetMem(Ref, EmsPageBufferBytes);
        if (Ref == 0) break;
        PageNode* N = AddPageNode(RefAsBuffer(Ref), true);
        if (N == nullptr) {
            EmsFreeMem(Ref, EmsPageBufferBytes);
            break;
        }
        auto* B = reinterpret_cast<PageBuffer*>(EmsMapPointer(Ref));
        if (B == nullptr) break;
        std::memset(B, 0, sizeof(PageBuffer));
        B->Node = N;
        Added++;
    }
    EmsFullHook = Hook;
    return Added;
}

uint32_t BuildRealModePagePool(uint32_t PageMemory, uint16_t EmsPages) {
    ClearEngineStatus();
    FreeRealModePagePool();
    if (!EmsHeapActive) EmsPages = 0;
    uint8_t Context = 0;
    if (EmsPages > 0) Context = EmsSaveContext();
    uint32_t KeepFree = PageMemory;
    uint32_t Target = MaxBuffers;
    const bool Minimum = PageMemory >= MinimumPoolRequest;
    if (Minimum) KeepFree = PageMemory - MinimumPoolRequest;
    const uint16_t InEms = EmsPages > 0 ? AddEmsPages(KeepFree, EmsPages) : 0;
    if (Minimum) Target = InEms >= MinimumBuffers ? InEms : MinimumBuffers;
    AddHeapBuffers(Target, KeepFree);
    CacheUsesEms = InEms > 0;
    const uint32_t InHeap = PageCache.NodeCount - InEms;
    uint32_t Result = InHeap | uint32_t(InEms) << 16;
    if (PageCache.NodeCount < MinimumBuffers) {
        FreeRealModePagePool();
        SetEngineError(ErrPageBufferTooSmall);
        Result = 0;
    }
    if (Context != 0 && Context != EmsNoContext) EmsRestoreContext(Context);
    return Result;
}

void FreeRealModePagePool() {
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next) {
        if (!N->InExpandedMemory) continue;
        if (EmsHeapActive) EmsFreeMem(EmsRefOf(N), EmsPageBufferBytes);
        N->Buffer = nullptr;
    }
    FreePagePool();
    CacheUsesEms = false;
}

PageBuffer* EmsPageBufferAddress(PageNode* Node) {
    if (!Node->InExpandedMemory) return Node->Buffer;
    if (CacheUsesEms && SavedEmsContext == 0) {
        const uint8_t Context = EmsSaveContext();
        if (Context != EmsNoContext) SavedEmsContext = Context;
    }
    return reinterpret_cast<PageBuffer*>(EmsMapPointer(EmsRefOf(Node)));
}

void RealModeLeaveEngine() {
    if (CacheUsesEms && SavedEmsContext != 0) {
        EmsRestoreContext(SavedEmsContext);
        SavedEmsContext = 0;
    }
}

namespace {

void FreeEmsPageBuffer(PageNode* Node) {
    if (EmsHeapActive) EmsFreeMem(EmsRefOf(Node), EmsPageBufferBytes);
    Node->Buffer = nullptr;
    CacheUsesEms = false;
}

bool SaveReplayContext() {
    if (!CacheUsesEms || SavedEmsContext != 0) return false;
    const uint8_t Context = EmsSaveContext();
    if (Context == EmsNoContext) return false;
    SavedEmsContext = Context;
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
