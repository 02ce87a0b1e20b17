// Where the real-mode program plugs its expanded-memory page pool into the engine.
// All null in the ordinary program, which then behaves as if they were not there.
#pragma once

#include <cstdint>

namespace engine {

class Outcome;
struct PageNode;
struct PageBuffer;

// Builds the ring in place of the heap-only builder; same arguments, result and outcome.
using PagePoolBuilderProc = Outcome (*)(uint32_t pageMemory, uint16_t emsPages, uint32_t& result);
extern PagePoolBuilderProc PagePoolBuilder;
// The address of a buffer that lies in expanded memory (maps it first).
using ExpandedPageAddressProc = PageBuffer* (*)(PageNode* node);
extern ExpandedPageAddressProc ExpandedPageAddress;
// Gives an expanded-memory buffer back; the node itself is freed by the engine.
using ExpandedPageFreeProc = void (*)(PageNode* node);
extern ExpandedPageFreeProc ExpandedPageFree;
// Run at the end of each engine call, before its own checks.
using EngineLeaveProc = void (*)();
extern EngineLeaveProc EngineLeaveHook;
// Around a journal replay: Save answers whether it saved a mapping context (none was
// saved yet and the cache uses expanded memory); Restore is then called once after.
using ReplayContextSaveProc = bool (*)();
using ReplayContextRestoreProc = void (*)();
extern ReplayContextSaveProc ReplayContextSave;
extern ReplayContextRestoreProc ReplayContextRestore;
// Each lock driver's set-up, once its checks have passed, and its exit: where the
// real-mode program puts its critical-error handler for the lock calls in place and
// takes it away again.
using LockDriverHookProc = void (*)();
extern LockDriverHookProc LockDriverSetUpHook;
extern LockDriverHookProc LockDriverExitHook;
// Page buffers the engine asks the builder for in expanded memory when its caller asks
// for none.
extern uint16_t EnginePoolEmsPages;

}  // namespace engine
