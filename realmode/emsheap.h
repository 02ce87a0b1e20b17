// The expanded-memory page heap of the real-mode program: it reserves most of the free
// expanded memory at start-up, hands out blocks of up to 32,768 bytes in 64-byte
// granules, joins freed blocks again, and makes a block addressable by mapping its page
// into the page frame. Its free table lives in expanded memory too and fills the whole
// frame while the heap works; the caller's mapping is put back before each call returns
// (except the pages EmsMapPointer is asked to map).
#pragma once

#include <cstdint>

// A block: up to 16,384 bytes: byte 0 handle number, byte 1 zero, byte 2 first granule,
// byte 3 logical page. Larger: bytes 1 and 2 handle number and page of a whole first
// page, bytes 0 and 3 those of the second page, whose part starts at granule 0. 0 = null.
using EmsBlockRef = uint32_t;

constexpr uint16_t EmsMaxBlock = 32768;
constexpr uint16_t EmsGranuleBytes = 64;
constexpr uint16_t EmsMaxEntries = 16383;
constexpr int EmsHeapExitCode = 240;
constexpr uint8_t EmsNoContext = 255;

// Answers true to end the program, false to let the failing operation answer null/255.
using EmsErrorHookProc = bool (*)(int number);
// Asked with the size when no space is found: 0 error 121, 1 give up, 2 search again.
using EmsFullHookProc = int (*)(uint16_t size);

extern bool EmsHeapActive;
extern EmsErrorHookProc EmsErrorHook;
extern EmsFullHookProc EmsFullHook;
extern uint16_t FrameContents[4];  // (logical page x 256) + handle number; 0 = none
extern uint8_t FrameLru;           // physical pages as 2-bit fields, top = least recently used

// Module start-up: the exit procedure is installed and the heap opened with a reserve
// of one page for others.
void EmsHeapInit();
// Reserves all free pages less ReservePages (at least 1) and the heap's own 4; the heap
// stays off silently when the driver is missing, older than 3.2, or fewer than 8 pages
// would be left for data. At most 2,048 data pages are taken.
void EmsHeapOpen(int reservePages);
void EmsHeapExit();

void EmsGetMem(EmsBlockRef& ref, uint16_t size);
void EmsFreeMem(EmsBlockRef ref, uint16_t size);
// The block's address in the frame; valid while at most three other pages are made
// addressable after it. Null on error.
uint8_t* EmsMapPointer(EmsBlockRef ref);
// 1 to 8, or EmsNoContext.
uint8_t EmsSaveContext();
void EmsRestoreContext(uint8_t n);

// Through EmsErrorHook; without one "EMSHeap: error N" on standard output and exit 240.
void EmsHeapError(int number);

// For tests: free entries in the table and data pages reserved.
uint16_t EmsFreeEntryCount();
uint16_t EmsDataPageCount();
