/*
 * Answers real-mode calls by editing the caller's register image in place. RealModeInterrupt and
 * RealModeFarCall hand the image to the shell or the requester, as ActiveClient selects, and
 * RealAddress turns its segments and offsets into pointers to the name table or the arena that
 * DosAlloc divides up. Locks arrive in registers or as NCP packets, and both routes end in
 * LockRecord and ClearRecord. The state is process-wide and has no mutex, so calls from several
 * threads must be serialised by the caller.
 */
#include "platform/netware/netware.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/core/work.h"
#include "platform/dos/dos.h"

namespace platform::netware {
namespace {

// Conventional memory as the emulation lays it out: the shell's server name table at
// segment 1000h, the blocks DosAlloc gives out from segment 2000h on, and the
// requester's entry point at F000:0100 (code, not memory).
constexpr std::uint16_t TableSegment = 0x1000;
constexpr std::uint32_t TableBytes = 8 * 48;
constexpr std::uint16_t ArenaSegment = 0x2000;
constexpr std::uint32_t ArenaBytes = 0x10000;
constexpr std::uint16_t EntrySegment = 0xF000;
constexpr std::uint16_t EntryOffset = 0x0100;
constexpr std::uint32_t TickMs = 55;
constexpr std::uint32_t PollMs = 5;

// NCP completion codes the emulation answers.
constexpr std::uint8_t CcOk = 0x00;
constexpr std::uint8_t CcBadHandle = 0x88;
constexpr std::uint8_t CcBadConnection = 0xFC;
constexpr std::uint8_t CcBadRequest = 0xFB;
constexpr std::uint8_t CcFailed = 0xFF;

// The offset identifies a block when DosFree looks for it, and blocks do not overlap.
struct Allocation {
  std::uint32_t offset;  // bytes from the arena's start, paragraph aligned
  std::uint32_t bytes;
};

std::array<std::uint8_t, TableBytes> NameTable = [] {
  std::array<std::uint8_t, TableBytes> t{};
  const char name[] = "SERVER";
  std::memcpy(t.data(), name, sizeof name);  // entry 0: connection 1
  return t;
}();
std::array<std::uint8_t, ArenaBytes> Arena{};
std::vector<Allocation> Allocations;
// Caps the sum of the allocated bytes, not the highest address in use.
std::uint32_t MemoryLimit = ArenaBytes;

ClientKind ActiveClient = ClientKind::Requester;
bool RefuseHost = false;
// Zero means no preference; shell NCP requests then go to Connection.
std::uint8_t PreferredConnection = 0;
NcpSeen LastNcp;
std::uint32_t ShellLockCallCount = 0;
std::uint32_t NcpCallCount = 0;

std::uint16_t Low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
std::uint8_t Low8(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
void SetAL(RealModeRegisters& r, std::uint8_t al) { r.EAX = (r.EAX & ~0xFFu) | al; }
void SetAX(RealModeRegisters& r, std::uint16_t ax) { r.EAX = (r.EAX & ~0xFFFFu) | ax; }

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The NetWare handle the emulation gives for a DOS handle: "NW", the DOS handle, 0 0.
void MakeNetWareHandle(dos::Handle h, std::uint8_t* out) {
  // Low byte first: DOS handle 0102h gives 'N', 'W', 02, 01, 0, 0. DosHandleOf depends on this
  // layout.
  out[0] = 'N';
  out[1] = 'W';
  out[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) & 0xFF);
  out[3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) >> 8);
  out[4] = 0;
  out[5] = 0;
}
// Undoes MakeNetWareHandle. False leaves h alone; whether the handle is open is found out later,
// by LockRecord or ClearRecord.
bool DosHandleOf(const std::uint8_t* nw, dos::Handle& h) {
  if (nw[0] != 'N' || nw[1] != 'W' || nw[4] != 0 || nw[5] != 0) return false;
  h = static_cast<dos::Handle>(std::uint16_t(nw[2]) | std::uint16_t(nw[3]) << 8);
  return true;
}

bool HandleOpen(dos::Handle h) { return dos::Position(h).Ok(); }

// A physical record lock: the region lock of the file layer, waited for up to the
// given ticks by polling.
std::uint8_t LockRecord(dos::Handle h, std::uint32_t position, std::uint32_t length, std::uint16_t ticks) {
  if (!HandleOpen(h)) return CcBadHandle;
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(ticks) * TickMs;
  for (;;) {
    dos::Result r = dos::Lock(h, position, length);
    if (r.Ok()) return CcOk;
    // Waiting helps only against another holder of the region; other errors end it at once.
    if (r.error != dos::LockViolation) return CcFailed;
    std::uint64_t now = MonotonicMs();
    // The clock is read after the attempt, so 0 ticks still gives one try.
    if (now >= deadline) return CcFailed;
    NotePause();
    SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(PollMs, deadline - now)));
  }
}

std::uint8_t ClearRecord(dos::Handle h, std::uint32_t position, std::uint32_t length) {
  if (!HandleOpen(h)) return CcBadHandle;
  return dos::Unlock(h, position, length).Ok() ? CcOk : CcFailed;
}

// NCP requests 1Ah (lock physical record) and 1Eh (clear physical record).
std::uint8_t Ncp(std::uint8_t function, std::uint16_t connection, const std::uint8_t* request,
                 std::uint16_t requestLength, std::uint16_t replyLength) {
  // Recorded before the checks, so a request refused below still shows in NcpCalls and
  // LastNcpRequest.
  ++NcpCallCount;
  LastNcp.function = function;
  LastNcp.connection = connection;
  LastNcp.request.assign(request, request + requestLength);
  LastNcp.reply_length = replyLength;
  if (connection != Connection) return CcBadConnection;
  dos::Handle h = dos::NoHandle;
  switch (function) {
    case 0x1A:
      // Handle in bytes 1 to 6, position in 7 to 10, length in 11 to 14, time-out in 15 and 16.
      // The size test comes first to keep the reads inside the request. Position and length are
      // high byte first, but the time-out is low byte first: 02 00 is 2 ticks, 110 ms.
      if (requestLength != 17 || !DosHandleOf(request + 1, h)) return CcBadRequest;
      return LockRecord(h, BigEndian32(request + 7), BigEndian32(request + 11),
                        static_cast<std::uint16_t>(request[15] | request[16] << 8));
    case 0x1E:
      if (requestLength != 15 || !DosHandleOf(request + 1, h)) return CcBadRequest;
      return ClearRecord(h, BigEndian32(request + 7), BigEndian32(request + 11));
    default:
      return CcBadRequest;
  }
}

// Functions not listed here leave the registers as they came, and the interrupt still counts as
// run.
void Shell21(RealModeRegisters& r) {
  const std::uint16_t ax = Low16(r.EAX);
  const std::uint8_t ah = static_cast<std::uint8_t>(ax >> 8);
  if (ax == 0xEA01) {
    // Shell version; the buffer at ES:DI receives the environment's description.
    r.EBX = ShellVersion;
    if (std::uint8_t* p = RealAddress(r.ES, Low16(r.EDI), 40)) {
      // Clearing first supplies the terminator, since the copy takes five letters without one.
      std::memset(p, 0, 40);
      std::memcpy(p, "LINUX", 5);
    }
  } else if (ax == 0xEF04) {
    r.ES = TableSegment;
    r.ESI = 0;
  } else if (ax == 0xF000) {
    PreferredConnection = Low8(r.EDX);
  } else if (ax == 0xF001) {
    SetAL(r, PreferredConnection);
  } else if (ah == 0xBC || ah == 0xBE) {
    ++ShellLockCallCount;
    dos::Handle h = static_cast<dos::Handle>(Low16(r.EBX));
    // High half first: CX = 0001h and DX = 0200h give 10200h. SI:DI holds the length likewise, and
    // BP a lock's wait in ticks.
    std::uint32_t position = std::uint32_t(Low16(r.ECX)) << 16 | Low16(r.EDX);
    std::uint32_t length = std::uint32_t(Low16(r.ESI)) << 16 | Low16(r.EDI);
    SetAL(r, ah == 0xBC ? LockRecord(h, position, length, Low16(r.EBP)) : ClearRecord(h, position, length));
  } else if (ah == 0xF2) {
    std::uint16_t requestLength = Low16(r.ECX), replyLength = Low16(r.EDX);
    const std::uint8_t* request = RealAddress(r.DS, Low16(r.ESI), requestLength);
    // The reply buffer is checked when its length is not zero, but nothing is written to it. A
    // refusal here comes before Ncp, so it is not counted.
    if (!request || (replyLength && !RealAddress(r.ES, Low16(r.EDI), replyLength))) {
      SetAL(r, CcBadRequest);
      return;
    }
    std::uint16_t connection = PreferredConnection ? PreferredConnection : Connection;
    SetAL(r, Ncp(Low8(r.EAX), connection, request, requestLength, replyLength));
  }
}

// A fragment descriptor: real-mode far pointer (offset, segment), 16-bit length.
struct Fragment {
  std::uint8_t* address = nullptr;
  std::uint16_t length = 0;
};
// Decodes a descriptor, low bytes first: 10 00 00 20 04 00 is 4 bytes at 2000:0010. An empty
// fragment is valid and gets a null address, whatever its pointer says.
bool ReadFragment(std::uint16_t segment, std::uint16_t offset, Fragment& f) {
  const std::uint8_t* d = RealAddress(segment, offset, 6);
  if (!d) return false;
  std::uint16_t off = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  std::uint16_t seg = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  f.length = static_cast<std::uint16_t>(d[4] | d[5] << 8);
  f.address = f.length ? RealAddress(seg, off, f.length) : nullptr;
  return f.length == 0 || f.address != nullptr;
}

// Sets the whole of AX: 0 is success, FFFFh a module and function not handled here. A failed NCP
// request puts its completion code in the low byte, so a lock that stays taken gives 89FFh.
void Requester(std::uint16_t module, std::uint16_t function, RealModeRegisters& r) {
  if (module == 1 && function == 1) {
    SetAX(r, 0);
    r.EBX = RequesterVersionBx;
    r.ECX = RequesterVersionCx;
  } else if (module == 0x40 && function == 5) {
    // The connection and NetWare handle of a DOS handle.
    dos::Handle h = static_cast<dos::Handle>(Low16(r.EBX));
    std::uint8_t* out = RealAddress(r.ES, Low16(r.EDI), 6);
    if (!out || !HandleOpen(h)) {
      SetAX(r, 0x8800 | CcBadHandle);
      return;
    }
    MakeNetWareHandle(h, out);
    r.ECX = Connection;
    SetAX(r, 0);
  } else if (module == 0x10 && function == 5) {
    SetAX(r, Low16(r.ECX) == Connection ? 0 : 0x0001);
  } else if (module == 0x20 && function == 6) {
    std::uint8_t requestFragments = Low8(r.EBX);
    std::uint8_t replyFragments = Low8(r.EDX);
    // The request may come in several fragments; they are read as one.
    std::vector<std::uint8_t> request;
    for (std::uint8_t i = 0; i < requestFragments; ++i) {
      Fragment f;
      if (!ReadFragment(r.DS, static_cast<std::uint16_t>(Low16(r.ESI) + 6 * i), f)) {
        SetAX(r, 0x8900 | CcBadRequest);
        return;
      }
      // Order matters, as Ncp indexes the joined bytes: pieces of 1, 6 and 10 bytes make a 17-byte
      // lock request.
      request.insert(request.end(), f.address, f.address + f.length);
    }
    std::uint16_t replyLength = 0;
    if (replyFragments) {
      Fragment f;
      if (!ReadFragment(r.ES, Low16(r.EDI), f)) {
        SetAX(r, 0x8900 | CcBadRequest);
        return;
      }
      replyLength = f.length;
    }
    std::uint8_t cc =
        Ncp(Low8(r.EAX), Low16(r.ECX), request.data(), static_cast<std::uint16_t>(request.size()), replyLength);
    SetAX(r, cc == CcOk ? 0 : static_cast<std::uint16_t>(0x8900 | cc));
  } else {
    SetAX(r, 0xFFFF);
  }
}

}  // namespace

// False means a refusing host. An interrupt that nothing answers returns true with the registers
// unchanged, so callers must look at those.
bool RealModeInterrupt(std::uint8_t number, RealModeRegisters& regs) {
  if (RefuseHost) return false;
  if (number == 0x2F) {
    if (Low16(regs.EAX) == 0x7A20 && ActiveClient == ClientKind::Requester) {
      SetAL(regs, 0);
      regs.ES = EntrySegment;
      regs.EBX = EntryOffset;
    }
  } else if (number == 0x21 && ActiveClient == ClientKind::Shell) {
    Shell21(regs);
  }
  return true;
}

bool RealModeFarCall(std::uint16_t segment, std::uint16_t offset, RealModeRegisters& regs, const std::uint16_t* words,
                     std::size_t count) {
  if (RefuseHost) return false;
  // Only the requester's entry point has code behind it.
  if (ActiveClient != ClientKind::Requester || segment != EntrySegment || offset != EntryOffset || count < 2)
    return false;
  // The function is on top of the stack with the module beneath it; the count test above covers
  // both reads.
  Requester(words[1], words[0], regs);
  return true;
}

bool DosAlloc(std::uint32_t bytes, DosBlock& block) {
  block = DosBlock{};
  // 17 becomes 32 / 16 * 16 = 32. A request for 0 gives 0, raised to 16 below so that the block
  // has an offset of its own.
  std::uint32_t size = (bytes + 15) / 16 * 16;
  if (size == 0) size = 16;
  std::uint32_t used = 0;
  for (const Allocation& a : Allocations) used += a.bytes;
  if (used + size > MemoryLimit) return false;
  // First fit in offset order.
  std::sort(Allocations.begin(), Allocations.end(),
            [](const Allocation& a, const Allocation& b) { return a.offset < b.offset; });
  std::uint32_t at = 0;
  for (const Allocation& a : Allocations) {
    // The difference is the gap before this block. With blocks at 0 to 31 and 64 to 79, size 32
    // stops at 32, while 48 passes both and lands at 80. Unsorted offsets would make the
    // subtraction wrap.
    if (a.offset - at >= size) break;
    at = a.offset + a.bytes;
  }
  if (at + size > ArenaBytes) return false;
  Allocations.push_back({at, size});
  block.segment = static_cast<std::uint16_t>(ArenaSegment + at / 16);
  block.selector = block.segment;
  block.address = Arena.data() + at;
  // Freed space keeps its old bytes, so a new block is cleared here.
  std::memset(block.address, 0, size);
  return true;
}

void DosFree(const DosBlock& block) {
  if (!block.address) return;
  // Needs the exact address DosAlloc returned. Free a block once: a stale copy would release
  // whichever block starts there by then.
  std::uint32_t offset = static_cast<std::uint32_t>(block.address - Arena.data());
  std::erase_if(Allocations, [offset](const Allocation& a) { return a.offset == offset; });
}

// Works on linear addresses: 2002:0005 and 2000:0025 are both 20025h, arena offset 25h. The range
// must fit in one region, and arena space counts whether allocated or not.
std::uint8_t* RealAddress(std::uint16_t segment, std::uint16_t offset, std::uint32_t length) {
  const std::uint32_t linear = std::uint32_t(segment) * 16 + offset;
  const std::uint32_t table = std::uint32_t(TableSegment) * 16;
  const std::uint32_t base = std::uint32_t(ArenaSegment) * 16;
  if (linear >= table && linear + length <= table + TableBytes) return NameTable.data() + (linear - table);
  if (linear >= base && linear + length <= base + ArenaBytes) return Arena.data() + (linear - base);
  return nullptr;
}

ClientKind Client() { return ActiveClient; }
void SetClient(ClientKind kind) { ActiveClient = kind; }
void RefuseHostCalls(bool refuse) { RefuseHost = refuse; }
// Blocks already given out stay, even above the new limit; DosAlloc then fails until enough is
// freed.
void SetConventionalMemory(std::uint32_t bytes) { MemoryLimit = std::min(bytes, ArenaBytes); }
// Refers to the live record, which the next NCP request overwrites.
const NcpSeen& LastNcpRequest() { return LastNcp; }
std::uint32_t ShellLockCalls() { return ShellLockCallCount; }
std::uint32_t NcpCalls() { return NcpCallCount; }

// Forgets the blocks without clearing the arena, so old pointers may come to share space with new
// blocks. Region locks are not released.
void Reset() {
  ActiveClient = ClientKind::Requester;
  RefuseHost = false;
  Allocations.clear();
  MemoryLimit = ArenaBytes;
  PreferredConnection = 0;
  LastNcp = NcpSeen{};
  ShellLockCallCount = 0;
  NcpCallCount = 0;
}

}  // namespace platform::netware
