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
constexpr std::uint16_t kTableSegment = 0x1000;
constexpr std::uint32_t kTableBytes = 8 * 48;
constexpr std::uint16_t kArenaSegment = 0x2000;
constexpr std::uint32_t kArenaBytes = 0x10000;
constexpr std::uint16_t kEntrySegment = 0xF000;
constexpr std::uint16_t kEntryOffset = 0x0100;
constexpr std::uint32_t kTickMs = 55;
constexpr std::uint32_t kPollMs = 5;

// NCP completion codes the emulation answers.
constexpr std::uint8_t kCcOk = 0x00;
constexpr std::uint8_t kCcBadHandle = 0x88;
constexpr std::uint8_t kCcBadConnection = 0xFC;
constexpr std::uint8_t kCcBadRequest = 0xFB;
constexpr std::uint8_t kCcFailed = 0xFF;

struct Allocation {
  std::uint32_t offset;  // bytes from the arena's start, paragraph aligned
  std::uint32_t bytes;
};

std::array<std::uint8_t, kTableBytes> name_table = [] {
  std::array<std::uint8_t, kTableBytes> t{};
  const char name[] = "SERVER";
  std::memcpy(t.data(), name, sizeof name);  // entry 0: connection 1
  return t;
}();
std::array<std::uint8_t, kArenaBytes> arena{};
std::vector<Allocation> allocations;
std::uint32_t memory_limit = kArenaBytes;

ClientKind client = ClientKind::Requester;
bool refuse_host = false;
std::uint8_t preferred_connection = 0;
NcpSeen last_ncp;
std::uint32_t shell_lock_calls = 0;
std::uint32_t ncp_calls = 0;

std::uint16_t Low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
std::uint8_t Low8(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
void SetAL(RealModeRegisters& r, std::uint8_t al) { r.EAX = (r.EAX & ~0xFFu) | al; }
void SetAX(RealModeRegisters& r, std::uint16_t ax) { r.EAX = (r.EAX & ~0xFFFFu) | ax; }

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The NetWare handle the emulation gives for a DOS handle: "NW", the DOS handle, 0 0.
void MakeNetWareHandle(dos::Handle h, std::uint8_t* out) {
  out[0] = 'N';
  out[1] = 'W';
  out[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) & 0xFF);
  out[3] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) >> 8);
  out[4] = 0;
  out[5] = 0;
}
bool DosHandleOf(const std::uint8_t* nw, dos::Handle& h) {
  if (nw[0] != 'N' || nw[1] != 'W' || nw[4] != 0 || nw[5] != 0) return false;
  h = static_cast<dos::Handle>(std::uint16_t(nw[2]) | std::uint16_t(nw[3]) << 8);
  return true;
}

bool HandleOpen(dos::Handle h) { return dos::Position(h).Ok(); }

// A physical record lock: the region lock of the file layer, waited for up to the
// given ticks by polling.
std::uint8_t LockRecord(dos::Handle h, std::uint32_t position, std::uint32_t length, std::uint16_t ticks) {
  if (!HandleOpen(h)) return kCcBadHandle;
  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(ticks) * kTickMs;
  for (;;) {
    dos::Result r = dos::Lock(h, position, length);
    if (r.Ok()) return kCcOk;
    if (r.error != dos::kLockViolation) return kCcFailed;
    std::uint64_t now = MonotonicMs();
    if (now >= deadline) return kCcFailed;
    NotePause();
    SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kPollMs, deadline - now)));
  }
}

std::uint8_t ClearRecord(dos::Handle h, std::uint32_t position, std::uint32_t length) {
  if (!HandleOpen(h)) return kCcBadHandle;
  return dos::Unlock(h, position, length).Ok() ? kCcOk : kCcFailed;
}

// NCP requests 1Ah (lock physical record) and 1Eh (clear physical record).
std::uint8_t Ncp(std::uint8_t function, std::uint16_t connection, const std::uint8_t* request,
                 std::uint16_t requestLength, std::uint16_t replyLength) {
  ++ncp_calls;
  last_ncp.function = function;
  last_ncp.connection = connection;
  last_ncp.request.assign(request, request + requestLength);
  last_ncp.reply_length = replyLength;
  if (connection != kConnection) return kCcBadConnection;
  dos::Handle h = dos::kNoHandle;
  switch (function) {
    case 0x1A:
      if (requestLength != 17 || !DosHandleOf(request + 1, h)) return kCcBadRequest;
      return LockRecord(h, BigEndian32(request + 7), BigEndian32(request + 11),
                        static_cast<std::uint16_t>(request[15] | request[16] << 8));
    case 0x1E:
      if (requestLength != 15 || !DosHandleOf(request + 1, h)) return kCcBadRequest;
      return ClearRecord(h, BigEndian32(request + 7), BigEndian32(request + 11));
    default:
      return kCcBadRequest;
  }
}

void Shell21(RealModeRegisters& r) {
  const std::uint16_t ax = Low16(r.EAX);
  const std::uint8_t ah = static_cast<std::uint8_t>(ax >> 8);
  if (ax == 0xEA01) {
    // Shell version; the buffer at ES:DI receives the environment's description.
    r.EBX = kShellVersion;
    if (std::uint8_t* p = RealAddress(r.ES, Low16(r.EDI), 40)) {
      std::memset(p, 0, 40);
      std::memcpy(p, "LINUX", 5);
    }
  } else if (ax == 0xEF04) {
    r.ES = kTableSegment;
    r.ESI = 0;
  } else if (ax == 0xF000) {
    preferred_connection = Low8(r.EDX);
  } else if (ax == 0xF001) {
    SetAL(r, preferred_connection);
  } else if (ah == 0xBC || ah == 0xBE) {
    ++shell_lock_calls;
    dos::Handle h = static_cast<dos::Handle>(Low16(r.EBX));
    std::uint32_t position = std::uint32_t(Low16(r.ECX)) << 16 | Low16(r.EDX);
    std::uint32_t length = std::uint32_t(Low16(r.ESI)) << 16 | Low16(r.EDI);
    SetAL(r, ah == 0xBC ? LockRecord(h, position, length, Low16(r.EBP)) : ClearRecord(h, position, length));
  } else if (ah == 0xF2) {
    std::uint16_t requestLength = Low16(r.ECX), replyLength = Low16(r.EDX);
    const std::uint8_t* request = RealAddress(r.DS, Low16(r.ESI), requestLength);
    if (!request || (replyLength && !RealAddress(r.ES, Low16(r.EDI), replyLength))) {
      SetAL(r, kCcBadRequest);
      return;
    }
    std::uint16_t connection = preferred_connection ? preferred_connection : kConnection;
    SetAL(r, Ncp(Low8(r.EAX), connection, request, requestLength, replyLength));
  }
}

// A fragment descriptor: real-mode far pointer (offset, segment), 16-bit length.
struct Fragment {
  std::uint8_t* address = nullptr;
  std::uint16_t length = 0;
};
bool ReadFragment(std::uint16_t segment, std::uint16_t offset, Fragment& f) {
  const std::uint8_t* d = RealAddress(segment, offset, 6);
  if (!d) return false;
  std::uint16_t off = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  std::uint16_t seg = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  f.length = static_cast<std::uint16_t>(d[4] | d[5] << 8);
  f.address = f.length ? RealAddress(seg, off, f.length) : nullptr;
  return f.length == 0 || f.address != nullptr;
}

void Requester(std::uint16_t module, std::uint16_t function, RealModeRegisters& r) {
  if (module == 1 && function == 1) {
    SetAX(r, 0);
    r.EBX = kRequesterVersionBx;
    r.ECX = kRequesterVersionCx;
  } else if (module == 0x40 && function == 5) {
    // The connection and NetWare handle of a DOS handle.
    dos::Handle h = static_cast<dos::Handle>(Low16(r.EBX));
    std::uint8_t* out = RealAddress(r.ES, Low16(r.EDI), 6);
    if (!out || !HandleOpen(h)) {
      SetAX(r, 0x8800 | kCcBadHandle);
      return;
    }
    MakeNetWareHandle(h, out);
    r.ECX = kConnection;
    SetAX(r, 0);
  } else if (module == 0x10 && function == 5) {
    SetAX(r, Low16(r.ECX) == kConnection ? 0 : 0x0001);
  } else if (module == 0x20 && function == 6) {
    std::uint8_t requestFragments = Low8(r.EBX);
    std::uint8_t replyFragments = Low8(r.EDX);
    // The request may come in several fragments; they are read as one.
    std::vector<std::uint8_t> request;
    for (std::uint8_t i = 0; i < requestFragments; ++i) {
      Fragment f;
      if (!ReadFragment(r.DS, static_cast<std::uint16_t>(Low16(r.ESI) + 6 * i), f)) {
        SetAX(r, 0x8900 | kCcBadRequest);
        return;
      }
      request.insert(request.end(), f.address, f.address + f.length);
    }
    std::uint16_t replyLength = 0;
    if (replyFragments) {
      Fragment f;
      if (!ReadFragment(r.ES, Low16(r.EDI), f)) {
        SetAX(r, 0x8900 | kCcBadRequest);
        return;
      }
      replyLength = f.length;
    }
    std::uint8_t cc =
        Ncp(Low8(r.EAX), Low16(r.ECX), request.data(), static_cast<std::uint16_t>(request.size()), replyLength);
    SetAX(r, cc == kCcOk ? 0 : static_cast<std::uint16_t>(0x8900 | cc));
  } else {
    SetAX(r, 0xFFFF);
  }
}

}  // namespace

bool RealModeInterrupt(std::uint8_t number, RealModeRegisters& regs) {
  if (refuse_host) return false;
  if (number == 0x2F) {
    if (Low16(regs.EAX) == 0x7A20 && client == ClientKind::Requester) {
      SetAL(regs, 0);
      regs.ES = kEntrySegment;
      regs.EBX = kEntryOffset;
    }
  } else if (number == 0x21 && client == ClientKind::Shell) {
    Shell21(regs);
  }
  return true;
}

bool RealModeFarCall(std::uint16_t segment, std::uint16_t offset, RealModeRegisters& regs, const std::uint16_t* words,
                     std::size_t count) {
  if (refuse_host) return false;
  // Only the requester's entry point has code behind it.
  if (client != ClientKind::Requester || segment != kEntrySegment || offset != kEntryOffset || count < 2) return false;
  Requester(words[1], words[0], regs);
  return true;
}

bool DosAlloc(std::uint32_t bytes, DosBlock& block) {
  block = DosBlock{};
  std::uint32_t size = (bytes + 15) / 16 * 16;
  if (size == 0) size = 16;
  std::uint32_t used = 0;
  for (const Allocation& a : allocations) used += a.bytes;
  if (used + size > memory_limit) return false;
  // First fit in offset order.
  std::sort(allocations.begin(), allocations.end(),
            [](const Allocation& a, const Allocation& b) { return a.offset < b.offset; });
  std::uint32_t at = 0;
  for (const Allocation& a : allocations) {
    if (a.offset - at >= size) break;
    at = a.offset + a.bytes;
  }
  if (at + size > kArenaBytes) return false;
  allocations.push_back({at, size});
  block.segment = static_cast<std::uint16_t>(kArenaSegment + at / 16);
  block.selector = block.segment;
  block.address = arena.data() + at;
  std::memset(block.address, 0, size);
  return true;
}

void DosFree(const DosBlock& block) {
  if (!block.address) return;
  std::uint32_t offset = static_cast<std::uint32_t>(block.address - arena.data());
  std::erase_if(allocations, [offset](const Allocation& a) { return a.offset == offset; });
}

std::uint8_t* RealAddress(std::uint16_t segment, std::uint16_t offset, std::uint32_t length) {
  const std::uint32_t linear = std::uint32_t(segment) * 16 + offset;
  const std::uint32_t table = std::uint32_t(kTableSegment) * 16;
  const std::uint32_t base = std::uint32_t(kArenaSegment) * 16;
  if (linear >= table && linear + length <= table + kTableBytes) return name_table.data() + (linear - table);
  if (linear >= base && linear + length <= base + kArenaBytes) return arena.data() + (linear - base);
  return nullptr;
}

ClientKind Client() { return client; }
void SetClient(ClientKind kind) { client = kind; }
void RefuseHostCalls(bool refuse) { refuse_host = refuse; }
void SetConventionalMemory(std::uint32_t bytes) { memory_limit = std::min(bytes, kArenaBytes); }
const NcpSeen& LastNcpRequest() { return last_ncp; }
std::uint32_t ShellLockCalls() { return shell_lock_calls; }
std::uint32_t NcpCalls() { return ncp_calls; }

void Reset() {
  client = ClientKind::Requester;
  refuse_host = false;
  allocations.clear();
  memory_limit = kArenaBytes;
  preferred_connection = 0;
  last_ncp = NcpSeen{};
  shell_lock_calls = 0;
  ncp_calls = 0;
}

}  // namespace platform::netware
