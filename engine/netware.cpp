/*
 * Turns lock and unlock requests on a DOS file handle into real-mode calls to whichever NetWare
 * client is running. The first request runs a detection that leaves its findings in the shared
 * variables below, and later requests branch on RequesterKind. With the shell, a lock is one
 * interrupt 21h call carrying the DOS handle. With the DOS requester, the handle is first
 * translated to a connection and a NetWare handle, then a request image goes out through
 * NcpRequest. Data for real mode passes through a single shared transfer buffer, so what one call
 * leaves there must be copied out before the next call uses it.
 */
#include "engine/netware.h"

#include <cstring>

#include "platform/core/exit.h"

namespace engine {

namespace nw = platform::netware;

// True once detection has been tried, whether or not it found a client, so a negative answer also
// lasts until InitNetWareTransport or ExitNetWareTransport clears it.
bool DetectionDone = false;
uint8_t RequesterKind = RequesterNone;
uint16_t ClientVersion = 0;
uint32_t RequesterEntry = 0;
uint8_t* ServerNameTable = nullptr;
uint16_t SavedPreferredConnection = 0;
NetWareTransferBuffer TransferBuffer;

namespace {

constexpr uint16_t ServerNameEntry = 48;
constexpr uint16_t ServerNameTableBytes = 8 * ServerNameEntry;
// Space behind request and reply for the fragment descriptors; the two in use take 2 * 6 = 12
// bytes of it.
constexpr uint16_t RequesterFragmentRoom = 32;
constexpr uint16_t NetWareHandleBytes = 6;

// Owns the memory that TransferBuffer describes; the two are set and cleared together.
nw::DosBlock BufferBlock;

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
uint8_t Low8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void FreeTransferBuffer() {
  nw::DosFree(BufferBlock);
  BufferBlock = nw::DosBlock{};
  TransferBuffer = NetWareTransferBuffer{};
}

// The interrupt itself, without the detection in front of it.
uint16_t RawInterrupt(uint8_t number, RealModeRegisters& regs) {
  return nw::RealModeInterrupt(number, regs) ? 0 : NwInterruptFailed;
}

// Needs RequesterKind to be RequesterDos already, because RequesterEntry means nothing before
// that.
uint16_t RawRequesterCall(uint16_t module, uint16_t function, RealModeRegisters& regs) {
  if (RequesterKind != RequesterDos) return NwNoClient;
  // Function on top of the stack, then Module, then 0.
  const uint16_t words[3] = {function, module, 0};
  if (!nw::RealModeFarCall(static_cast<uint16_t>(RequesterEntry >> 16), Low16(RequesterEntry), regs, words, 3))
    return NwNoTransferBuffer;
  return Low16(regs.EAX);
}

void Detect() {
  // Set before any probing. The probes also use the Raw calls, which do not test this flag, so
  // detection cannot start itself again.
  DetectionDone = true;
  RequesterKind = RequesterNone;
  ClientVersion = 0;
  // The shell probe needs a buffer for its answer. Without one the kind stays RequesterNone.
  if (!GrowTransferBuffer(DetectionBufferSize)) return;

  RealModeRegisters r{};
  r.EAX = 0x7A20;
  if (RawInterrupt(0x2F, r) == 0 && Low8(r.EAX) == 0) {
    RequesterEntry = uint32_t(r.ES) << 16 | Low16(r.EBX);
    // Must come before the version call, which RawRequesterCall refuses for any other kind.
    RequesterKind = RequesterDos;
    RealModeRegisters v{};
    // BX goes to the high byte and CX to the low: 1 and 20 give 276 (0114h). A failed call gives
    // 0.
    ClientVersion = RawRequesterCall(1, 1, v) == 0 ? static_cast<uint16_t>(Low16(v.EBX) * 256 + Low16(v.ECX)) : 0;
  } else {
    r = RealModeRegisters{};
    r.EAX = 0xEA01;
    r.ES = TransferBuffer.Segment;
    r.EDI = 0;
    if (RawInterrupt(0x21, r) == 0 && Low16(r.EBX) != 0) {
      RequesterKind = RequesterShell;
      ClientVersion = Low16(r.EBX);
      RealModeRegisters t{};
      t.EAX = 0xEF04;
      ServerNameTable =
          RawInterrupt(0x21, t) == 0 ? nw::RealAddress(t.ES, Low16(t.ESI), ServerNameTableBytes) : nullptr;
      if (!ServerNameTable) ClientVersion = 0;
    }
  }
  // Version 0 stands for every unusable outcome: no client, a failed version call, or a shell
  // whose name table could not be reached.
  if (ClientVersion == 0) RequesterKind = RequesterNone;
}

// The requester's connection and NetWare handle of a DOS handle.
uint16_t ConnectionOf(int16_t handle, uint16_t& connection, uint8_t* netWareHandle) {
  // The answer is written to the start of the buffer, so room for it is checked before the call.
  if (TransferBuffer.Size < NetWareHandleBytes) return NwNoTransferBuffer;
  RealModeRegisters r{};
  // The cast through 16 bits keeps a negative handle from being sign-extended into the upper half
  // of EBX.
  r.EBX = static_cast<uint16_t>(handle);
  r.ES = TransferBuffer.Segment;
  r.EDI = 0;
  uint16_t result = RequesterCall(0x40, 5, r);
  if (result != 0) return result;
  connection = Low16(r.ECX);
  // Copied out at once, since the NcpRequest that follows overwrites the buffer and may even
  // replace it.
  std::memcpy(netWareHandle, TransferBuffer.Address, NetWareHandleBytes);
  return 0;
}

uint16_t ShellRecordCall(uint8_t ah, uint8_t al, int16_t handle, uint32_t position, uint32_t length,
                         uint16_t timeoutTicks) {
  RealModeRegisters r{};
  r.EAX = uint32_t(ah) << 8 | al;
  r.EBX = static_cast<uint16_t>(handle);
  // Position and length travel as high and low words: position 00012345h gives CX = 1 and DX =
  // 2345h.
  r.ECX = position >> 16;
  r.EDX = position & 0xFFFF;
  r.ESI = length >> 16;
  r.EDI = length & 0xFFFF;
  r.EBP = timeoutTicks;
  if (SimulateInterrupt(0x21, r) != 0) return NwInterruptFailed;
  uint8_t reply = Low8(r.EAX);
  // The shell's answer stays in the low byte: FFh becomes 81FFh, and NovellLock retries on that
  // low byte.
  return reply == 0 ? 0 : static_cast<uint16_t>(NwShellLockError + reply);
}

void ExitProcedure(void*) { ExitNetWareTransport(); }

}  // namespace

// Growing frees the old block first, so its contents are lost and the address and segment change.
// Fill the buffer, and take pointers into it, only after this call. A buffer that is large enough
// is kept, never shrunk.
bool GrowTransferBuffer(uint32_t bytes) {
  if (TransferBuffer.Size != 0 && bytes <= TransferBuffer.Size) return true;
  FreeTransferBuffer();
  // Rounds up to a multiple of 128: 130 bytes give 257 / 128 * 128 = 256. FF80h is the largest
  // such multiple that fits the 16-bit Size.
  uint32_t size = (bytes + 127) / 128 * 128;
  if (size == 0 || size > 0xFF80) return false;
  if (!nw::DosAlloc(size, BufferBlock)) {
    BufferBlock = nw::DosBlock{};
    return false;
  }
  TransferBuffer.Address = BufferBlock.address;
  TransferBuffer.Segment = BufferBlock.segment;
  TransferBuffer.Selector = BufferBlock.selector;
  TransferBuffer.Size = static_cast<uint16_t>(size);
  return true;
}

uint8_t GetRequesterKind() {
  if (!DetectionDone) Detect();
  return RequesterKind;
}

uint16_t SimulateInterrupt(uint8_t number, RealModeRegisters& regs) {
  if (!DetectionDone) Detect();
  return RawInterrupt(number, regs);
}

uint16_t RequesterCall(uint16_t module, uint16_t function, RealModeRegisters& regs) {
  if (!DetectionDone) Detect();
  return RawRequesterCall(module, function, regs);
}

void BuildLockRequest(uint8_t* request, const uint8_t* netWareHandle, uint32_t position, uint32_t length,
                      uint16_t timeoutTicks) {
  // Layout: 1 byte, 6 of handle, 4 of position, 4 of length and 2 of timeout, 17 in all. A timeout
  // of 18 ticks is stored as 12h, 00h.
  request[0] = 1;
  std::memcpy(request + 1, netWareHandle, NetWareHandleBytes);
  PutBigEndian32(request + 7, position);
  PutBigEndian32(request + 11, length);
  request[15] = static_cast<uint8_t>(timeoutTicks & 0xFF);
  request[16] = static_cast<uint8_t>(timeoutTicks >> 8);
}

void BuildClearRequest(uint8_t* request, const uint8_t* netWareHandle, uint32_t position, uint32_t length) {
  // Byte 0 has no meaning for the clear; it is sent as 0.
  request[0] = 0;
  std::memcpy(request + 1, netWareHandle, NetWareHandleBytes);
  PutBigEndian32(request + 7, position);
  PutBigEndian32(request + 11, length);
}

// Both branches put the request at offset 0 of the transfer buffer and the reply right behind it,
// at offset requestLength, so one copy at the end serves both.
uint16_t NcpRequest(uint16_t connection, uint8_t function, uint16_t requestLength, const void* request,
                    uint16_t replyLength, void* reply) {
  uint8_t kind = GetRequesterKind();
  if (kind == RequesterNone) return NwNoClient;
  uint16_t result = 0;
  if (kind == RequesterShell) {
    // The range test must precede the table access. Connection 3 looks at byte 2 * 48 = 96, and a
    // zero there marks an unused entry.
    if (connection < 1 || connection > 8 || !ServerNameTable ||
        ServerNameTable[(connection - 1) * ServerNameEntry] == 0)
      return NwConnectionNotInUse;
    if (!GrowTransferBuffer(uint32_t(requestLength) + replyLength)) return NwNoTransferBuffer;
    std::memcpy(TransferBuffer.Address, request, requestLength);

    RealModeRegisters p{};
    p.EAX = 0xF001;
    SimulateInterrupt(0x21, p);
    // The shell sends to its preferred connection, so the current one is remembered here, switched
    // for the request and put back afterwards.
    SavedPreferredConnection = Low8(p.EAX);
    p = RealModeRegisters{};
    p.EAX = 0xF000;
    p.EDX = connection;
    SimulateInterrupt(0x21, p);

    RealModeRegisters r{};
    r.EAX = 0xF200u | function;
    r.ECX = requestLength;
    r.EDX = replyLength;
    r.DS = TransferBuffer.Segment;
    r.ESI = 0;
    r.ES = TransferBuffer.Segment;
    r.EDI = requestLength;
    if (SimulateInterrupt(0x21, r) != 0)
      result = NwInterruptFailed;
    else if (Low8(r.EAX) != 0)
      result = static_cast<uint16_t>(NwNcpError + Low8(r.EAX));

    // Reached after a failed request too: errors above are only stored in result, as returning
    // early would leave the shell on the wrong connection.
    p = RealModeRegisters{};
    p.EAX = 0xF000;
    p.EDX = SavedPreferredConnection;
    SimulateInterrupt(0x21, p);
  } else {
    RealModeRegisters c{};
    c.ECX = connection;
    if (RequesterCall(0x10, 5, c) != 0) return NwBadConnection;
    uint32_t need = uint32_t(requestLength) + replyLength + RequesterFragmentRoom;
    if (!GrowTransferBuffer(need)) return NwNoTransferBuffer;
    uint8_t* buf = TransferBuffer.Address;
    std::memcpy(buf, request, requestLength);
    // Two fragment descriptors behind the reply space: the request, the reply.
    uint16_t descriptors = static_cast<uint16_t>(requestLength + replyLength);
    // Writes 6 bytes, low byte first: offset, segment, length. For a lock request of 17 bytes
    // without a reply, the descriptors stand at 17 and 23.
    auto putDescriptor = [&](uint16_t at, uint16_t offset, uint16_t length) {
      uint8_t* d = buf + at;
      d[0] = Low8(offset);
      d[1] = static_cast<uint8_t>(offset >> 8);
      d[2] = Low8(TransferBuffer.Segment);
      d[3] = static_cast<uint8_t>(TransferBuffer.Segment >> 8);
      d[4] = Low8(length);
      d[5] = static_cast<uint8_t>(length >> 8);
    };
    putDescriptor(descriptors, 0, requestLength);
    putDescriptor(static_cast<uint16_t>(descriptors + 6), requestLength, replyLength);

    RealModeRegisters r{};
    r.EAX = function;
    r.EBX = 1;
    // Number of reply fragments. With no reply expected, the second descriptor is written but not
    // counted.
    r.EDX = replyLength != 0 ? 1 : 0;
    r.ECX = connection;
    r.DS = TransferBuffer.Segment;
    r.ESI = descriptors;
    r.ES = TransferBuffer.Segment;
    r.EDI = static_cast<uint16_t>(descriptors + 6);
    result = RequesterCall(0x20, 6, r);
  }
  // Copied whatever the result is, so a caller must check the result before using the reply.
  if (replyLength != 0 && reply != nullptr) std::memcpy(reply, TransferBuffer.Address + requestLength, replyLength);
  return result;
}

// Returns 0 when the region is locked. The timeout goes to the client, which does the waiting; a
// timeout of 0 asks for a single attempt.
uint16_t NetWareRecordLock::Lock(int16_t handle, uint32_t position, uint32_t length, uint16_t timeoutTicks) {
  switch (GetRequesterKind()) {
    case RequesterShell:
      return ShellRecordCall(0xBC, 1, handle, position, length, timeoutTicks);
    case RequesterDos: {
      uint16_t connection = 0;
      uint8_t nwHandle[NetWareHandleBytes];
      uint16_t result = ConnectionOf(handle, connection, nwHandle);
      if (result != 0) return result;
      uint8_t request[LockRequestLength];
      BuildLockRequest(request, nwHandle, position, length, timeoutTicks);
      return NcpRequest(connection, 0x1A, LockRequestLength, request, 0, nullptr);
    }
    default:
      return NwNoClient;
  }
}

uint16_t NetWareRecordLock::Unlock(int16_t handle, uint32_t position, uint32_t length) {
  switch (GetRequesterKind()) {
    case RequesterShell:
      return ShellRecordCall(0xBE, 0, handle, position, length, 0);
    case RequesterDos: {
      uint16_t connection = 0;
      uint8_t nwHandle[NetWareHandleBytes];
      uint16_t result = ConnectionOf(handle, connection, nwHandle);
      if (result != 0) return result;
      uint8_t request[ClearRequestLength];
      BuildClearRequest(request, nwHandle, position, length);
      return NcpRequest(connection, 0x1E, ClearRequestLength, request, 0, nullptr);
    }
    default:
      return NwNoClient;
  }
}

void InitNetWareTransport() {
  if (DetectionDone) FreeTransferBuffer();
  DetectionDone = false;
  RequesterKind = RequesterNone;
  ClientVersion = 0;
  ServerNameTable = nullptr;
  // Removing first keeps a repeated start from leaving the exit procedure registered twice.
  platform::RemoveExitProc(ExitProcedure);
  platform::InstallExitProc(ExitProcedure);
}

void ExitNetWareTransport() {
  platform::RemoveExitProc(ExitProcedure);
  if (DetectionDone) {
    FreeTransferBuffer();
    ServerNameTable = nullptr;  // the name table's descriptor goes with it
  }
  // Back to the undetected state: a later request would run detection again and allocate a new
  // buffer.
  DetectionDone = false;
  RequesterKind = RequesterNone;
  ClientVersion = 0;
}

}  // namespace engine
