// The NetWare transport: physical record locks on an open DOS file, through the
// NetWare shell's interrupt 21h services or the DOS requester's entry point, both
// reached through the DPMI host with a transfer buffer in conventional memory.
#pragma once

#include <cstdint>

#include "platform/netware/netware.h"

namespace engine {

using RealModeRegisters = platform::netware::RealModeRegisters;

// Error words (0 = success).
constexpr uint16_t NwNoTransferBuffer = 0x7F01;  // also: the requester call failed in the host
constexpr uint16_t NwNoClient = 0x7F03;
constexpr uint16_t NwInterruptFailed = 0x7F05;
constexpr uint16_t NwConnectionNotInUse = 0x8101;  // shell
constexpr uint16_t NwBadConnection = 0x8801;       // requester
constexpr uint16_t NwShellLockError = 0x8100;      // + the shell's answer; 81FFh: locked elsewhere
constexpr uint16_t NwNcpError = 0x8900;            // + the completion code

// RequesterKind values.
constexpr uint8_t RequesterNone = 0;
constexpr uint8_t RequesterShell = 1;
constexpr uint8_t RequesterDos = 2;

// Transport state.
struct NetWareTransferBuffer {
  uint8_t* Address = nullptr;  // as the program reaches it
  uint16_t Segment = 0;        // as real-mode code reaches it (offset 0)
  uint16_t Selector = 0;
  uint16_t Size = 0;  // a multiple of 128; 0 when there is none
};
extern bool DetectionDone;
extern uint8_t RequesterKind;
extern uint16_t ClientVersion;
extern uint32_t RequesterEntry;   // segment in the high word, offset in the low
extern uint8_t* ServerNameTable;  // 8 entries of 48 bytes, entry n - 1 for connection n
extern uint16_t SavedPreferredConnection;
extern NetWareTransferBuffer TransferBuffer;

constexpr uint16_t DetectionBufferSize = 640;
constexpr uint16_t LockRequestLength = 17;
constexpr uint16_t ClearRequestLength = 15;

// Physical record lock and clear of a region of an open DOS file.
struct NetWareRecordLock {
  NetWareRecordLock() = delete;
  static uint16_t Lock(int16_t handle, uint32_t position, uint32_t length, uint16_t timeoutTicks);
  static uint16_t Unlock(int16_t handle, uint32_t position, uint32_t length);
};

// Detects the client on first use.
uint8_t GetRequesterKind();
uint16_t NcpRequest(uint16_t connection, uint8_t function, uint16_t requestLength, const void* request,
                    uint16_t replyLength, void* reply);
// 0 or 7F05h.
uint16_t SimulateInterrupt(uint8_t number, RealModeRegisters& regs);
// The requester's AX; 7F03h without a requester, 7F01h when the host call fails.
uint16_t RequesterCall(uint16_t module, uint16_t function, RealModeRegisters& regs);

// The request images: lock (17 bytes) and clear (15 bytes); positions and lengths
// big-endian, the timeout low byte first.
void BuildLockRequest(uint8_t* request, const uint8_t* netWareHandle, uint32_t position, uint32_t length,
                      uint16_t timeoutTicks);
void BuildClearRequest(uint8_t* request, const uint8_t* netWareHandle, uint32_t position, uint32_t length);
// Makes the transfer buffer hold at least Bytes (a multiple of 128); false leaves none.
[[nodiscard]] bool GrowTransferBuffer(uint32_t bytes);

// Module start-up (puts ExitNetWareTransport among the exit procedures) and its exit.
void InitNetWareTransport();
void ExitNetWareTransport();

}  // namespace engine
