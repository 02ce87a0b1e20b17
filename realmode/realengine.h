// The engine's page pool in the real-mode program: page buffers may live in the
// expanded-memory heap, and the first access to one within an engine call saves the
// frame's mapping, which the end of the call puts back.
//
// A node whose InExpandedMemory flag is set holds the buffer's EmsBlockRef in place of
// its buffer address; only EmsPageBufferAddress turns it into an address.
#pragma once

#include <cstdint>

#include "engine/pagecache.h"
#include "realmode/emsheap.h"

// Page buffers the real-mode start-up asks for in expanded memory (six fit one page).
constexpr uint16_t RealModeEmsPages = 48;

extern bool CacheUsesEms;
extern uint8_t SavedEmsContext;  // context saved in the current engine call, 0 = none

// The real-mode heap hands out memory in 8-byte steps.
constexpr uint32_t RoundToHeapGranule(uint32_t size) { return (size + 7) & ~uint32_t(7); }
constexpr uint16_t EmsPageBufferBytes = uint16_t(sizeof(engine::PageBuffer));

EmsBlockRef EmsRefOf(const engine::PageNode* node);

// Expanded-memory buffers while the heap keeps more than PageMemory + one node free and
// fewer than EmsPages of them exist; each is zeroed and points back to its node.
uint16_t AddEmsPages(uint32_t pageMemory, uint16_t emsPages);
// The ring as the real-mode engine builds it: expanded-memory buffers first, then heap
// buffers (in minimum mode only as many as make 8 in all). Low word the heap buffers,
// high word the expanded-memory ones; fewer than 8 in all: nothing kept, ErrPageBufferTooSmall. EmsPages
// counts as 0 while the heap is off, and a context is held around the building.
engine::Outcome BuildRealModePagePool(uint32_t pageMemory, uint16_t emsPages, uint32_t& result);
// Gives every buffer back, expanded-memory ones to their heap, then the nodes.
void FreeRealModePagePool();
// The buffer's address; an expanded-memory one is mapped into the frame, the mapping
// found first saved once per call.
engine::PageBuffer* EmsPageBufferAddress(engine::PageNode* node);
// The end of an engine call: the mapping found at its first buffer access is put back.
void RealModeLeaveEngine();
// Puts the functions above into the engine's hooks (and RealModeEmsPages as the
// number of buffers its start asks for); UninstallRealModeEngine takes them out again.
void InstallRealModeEngine();
void UninstallRealModeEngine();
