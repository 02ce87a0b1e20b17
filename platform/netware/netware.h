// What the NetWare transport expects to find below it: a DPMI host that runs real-mode
// interrupts and far calls with a register image and gives out conventional-memory
// blocks, and a NetWare client (the shell's interrupt 21h services, or the DOS
// requester's entry point) answering them.
//
// Here both are emulated in the process. The client keeps no locks of its own: a
// physical record lock is a region lock of platform/dos on the DOS handle, so NetWare
// locks and the file layer's locks are one and the same, and two handles in one
// process exclude each other as two stations do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::netware {

// The register image of the host's real-mode call services (50 bytes).
#pragma pack(push, 1)
struct RealModeRegisters {
  std::uint32_t EDI = 0, ESI = 0, EBP = 0, Reserved = 0, EBX = 0, EDX = 0, ECX = 0, EAX = 0;
  std::uint16_t Flags = 0, ES = 0, DS = 0, FS = 0, GS = 0, IP = 0, CS = 0, SP = 0, SS = 0;
};
#pragma pack(pop)
static_assert(sizeof(RealModeRegisters) == 50);

constexpr std::uint16_t CarryFlag = 0x0001;

// --- The DPMI host ------------------------------------------------------------------

// Runs real-mode interrupt number with regs (function 0300h). False when the host
// refuses.
bool RealModeInterrupt(std::uint8_t number, RealModeRegisters& regs);
// Calls the real-mode procedure at segment:offset with regs, the words copied to the
// real-mode stack, words[0] on top (function 0301h). False when the host refuses.
bool RealModeFarCall(std::uint16_t segment, std::uint16_t offset, RealModeRegisters& regs, const std::uint16_t* words,
                     std::size_t count);

// A block of conventional memory (GlobalDOSAlloc): its real-mode segment, a selector
// for it and the address the program uses.
struct DosBlock {
  std::uint16_t segment = 0;
  std::uint16_t selector = 0;
  std::uint8_t* address = nullptr;
};
// bytes rounded up to paragraphs; false when there is no room.
bool DosAlloc(std::uint32_t bytes, DosBlock& block);
void DosFree(const DosBlock& block);
// The address of length bytes at segment:offset of conventional memory, as a
// descriptor for that segment gives it; null when they do not lie in it.
std::uint8_t* RealAddress(std::uint16_t segment, std::uint16_t offset, std::uint32_t length);

// --- The emulated client -----------------------------------------------------------------

enum class ClientKind : std::uint8_t {
  None,       // nothing answers: the NOVELL driver cannot start
  Shell,      // the shell's interrupt 21h services
  Requester,  // the DOS requester (interrupt 2Fh 7A20h and its entry point)
};
// The requester unless set otherwise.
ClientKind Client();
void SetClient(ClientKind kind);

// Shell version (EA01h) and requester version (BX, CX of module 1 function 1).
constexpr std::uint16_t ShellVersion = 0x0326;
constexpr std::uint16_t RequesterVersionBx = 0x0001;
constexpr std::uint16_t RequesterVersionCx = 0x0020;
// The one file server: connection 1.
constexpr std::uint16_t Connection = 1;

// --- For tests ----------------------------------------------------------------------------

// The host refuses every interrupt and far call from now on (until Reset).
void RefuseHostCalls(bool refuse);
// Conventional memory left for DosAlloc, in bytes (default: 64 KB).
void SetConventionalMemory(std::uint32_t bytes);
// The last NCP request the client received: function, connection and the request bytes
// as they were in conventional memory.
struct NcpSeen {
  std::uint8_t function = 0;
  std::uint16_t connection = 0;
  std::vector<std::uint8_t> request;
  std::uint16_t reply_length = 0;
};
const NcpSeen& LastNcpRequest();
// Calls the client has answered: shell lock (BCh) and clear (BEh), NCP requests.
std::uint32_t ShellLockCalls();
std::uint32_t NcpCalls();
// Back to the defaults: requester, host calls allowed, memory freed, counters zero.
void Reset();

}  // namespace platform::netware
