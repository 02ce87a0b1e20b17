/*
 * Carries physical record locks and clears for open DOS files to NetWare by one of two routes:
 * interrupt 21h calls to the shell, or far calls to the requester's entry point. Detection runs
 * once, on the first call that needs a client, and leaves its verdict in RequesterKind, on which
 * the later calls branch. Data for real-mode code passes through the one shared TransferBuffer, so
 * what it holds lasts only until the next call that uses or grows it. InitNetWareTransport resets
 * the state and registers the exit procedure; ExitNetWareTransport frees the buffer, after which a
 * further call would detect again.
 */
#include "engine/netware.h"

#include <cstring>

#include "platform/core/exit.h"

namespace nw = platform::netware;

// Set before probing starts, so a detection that finds no client is not repeated until
// InitNetWareTransport or ExitNetWareTransport clears it.
bool DetectionDone = false;
uint8_t RequesterKind = RequesterNone;
uint16_t ClientVersion = 0;
uint32_t RequesterEntry = 0;
uint8_t* ServerNameTable = nullptr;
// Holds the shell's preferred connection while NcpRequest directs a request to another one.
uint16_t SavedPreferredConnection = 0;
NetWareTransferBuffer TransferBuffer;

namespace {

constexpr uint16_t ServerNameEntry = 48;
constexpr uint16_t ServerNameTableBytes = 8 * ServerNameEntry;
constexpr uint16_t RequesterFragmentRoom = 32;
constexpr uint16_t NetWareHandleBytes = 6;

// The allocation behind TransferBuffer, kept because DosFree needs it. The two are filled and
// cleared together.
nw::DosBlock BufferBlock;

uint16_t Low16(uint32_t V) { return static_cast<uint16_t>(V & 0xFFFF); }
uint8_t Low8(uint32_t V) { return static_cast<uint8_t>(V & 0xFF); }

// Most significant byte first: 0x00012345 is stored as 00 01 23 45.
void PutBigEndian32(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V >> 24);
    P[1] = static_cast<uint8_t>(V >> 16);
    P[2] = static_cast<uint8_t>(V >> 8);
    P[3] = static_cast<uint8_t>(V);
}

// Also runs when no block is held, so DosFree may get an empty DosBlock. Size 0 afterwards makes
// the next GrowTransferBuffer allocate.
void FreeTransferBuffer() {
    nw::DosFree(BufferBlock);
    BufferBlock = nw::DosBlock{};
    TransferBuffer = NetWareTransferBuffer{};
}

// The interrupt itself, without the detection in front of it.
uint16_t RawInterrupt(uint8_t Number, RealModeRegisters& Regs) {
    // Tells only whether the interrupt could be issued; the answer of the called service is in
    // Regs.
    return nw::RealModeInterrupt(Number, Regs) ? 0 : NwInterruptFailed;
}

uint16_t RawRequesterCall(uint16_t Module, uint16_t Function, RealModeRegisters& Regs) {
    if (RequesterKind != RequesterDos) return NwNoClient;
    // Function on top of the stack, then Module, then 0.
    const uint16_t words[3] = {Function, Module, 0};
    // The high word of RequesterEntry is the segment, the low word the offset: 0x12345678 calls
    // 1234:5678.
    if (!nw::RealModeFarCall(static_cast<uint16_t>(RequesterEntry >> 16), Low16(RequesterEntry), Regs, words, 3))
        return NwNoTransferBuffer;
    return Low16(Regs.EAX);
}

// The requester is tried first and the shell only when it does not answer. Either one counts as
// present only if it also yields a nonzero ClientVersion.
void Detect() {
    DetectionDone = true;
    RequesterKind = RequesterNone;
    ClientVersion = 0;
    // Real-mode code needs conventional memory to write its answers to, so without a buffer no
    // client is reported.
    if (!GrowTransferBuffer(DetectionBufferSize)) return;

    RealModeRegisters r{};
    r.EAX = 0x7A20;
    if (RawInterrupt(0x2F, r) == 0 && Low8(r.EAX) == 0) {
        RequesterEntry = uint32_t(r.ES) << 16 | Low16(r.EBX);
        // Must precede the version call, because RawRequesterCall answers NwNoClient for any other
        // kind.
        RequesterKind = RequesterDos;
        RealModeRegisters v{};
        // BX 4 and CX 2 give 0x0402. A failed call gives 0, which undoes the detection at the end.
        ClientVersion = RawRequesterCall(1, 1, v) == 0 ? static_cast<uint16_t>(Low16(v.EBX) * 256 + Low16(v.ECX)) : 0;
    } else {
        // The failed probe may have changed the registers, so they start again from zero. ES:DI
        // points at the transfer buffer, where the shell can put its answer.
        r = RealModeRegisters{};
        r.EAX = 0xEA01;
        r.ES = TransferBuffer.Segment;
        r.EDI = 0;
        if (RawInterrupt(0x21, r) == 0 && Low16(r.EBX) != 0) {
            RequesterKind = RequesterShell;
            ClientVersion = Low16(r.EBX);
            RealModeRegisters t{};
            t.EAX = 0xEF04;
            // The table belongs to the shell and is only mapped here, 8 * 48 = 384 bytes.
            // NcpRequest cannot check a connection without it, so a shell that does not supply it
            // is treated as absent.
            ServerNameTable = RawInterrupt(0x21, t) == 0 ? nw::RealAddress(t.ES, Low16(t.ESI), ServerNameTableBytes)
                                                         : nullptr;
            if (!ServerNameTable) ClientVersion = 0;
        }
    }
    if (ClientVersion == 0) RequesterKind = RequesterNone;
}

// The requester's connection and NetWare handle of a DOS handle.
uint16_t ConnectionOf(int16_t Handle, uint16_t& Connection, uint8_t* NetWareHandle) {
    // A failed GrowTransferBuffer leaves Size at 0, and the requester is about to write 6 bytes
    // through this segment.
    if (TransferBuffer.Size < NetWareHandleBytes) return NwNoTransferBuffer;
    RealModeRegisters r{};
    r.EBX = static_cast<uint16_t>(Handle);
    r.ES = TransferBuffer.Segment;
    r.EDI = 0;
    uint16_t result = RequesterCall(0x40, 5, r);
    if (result != 0) return result;
    Connection = Low16(r.ECX);
    // Copied out at once, because the NcpRequest that follows puts its own request at the start of
    // the same buffer.
    std::memcpy(NetWareHandle, TransferBuffer.Address, NetWareHandleBytes);
    return 0;
}

// Position and length each go in as two 16-bit halves, high half first: position 0x00012345
// becomes CX = 1, DX = 0x2345. The length uses SI and DI in the same way, and the timeout goes in
// BP.
uint16_t ShellRecordCall(uint8_t Ah, uint8_t Al, int16_t Handle, uint32_t Position, uint32_t Length,
                         uint16_t TimeoutTicks) {
    RealModeRegisters r{};
    r.EAX = uint32_t(Ah) << 8 | Al;
    r.EBX = static_cast<uint16_t>(Handle);
    r.ECX = Position >> 16;
    r.EDX = Position & 0xFFFF;
    r.ESI = Length >> 16;
    r.EDI = Length & 0xFFFF;
    r.EBP = TimeoutTicks;
    if (SimulateInterrupt(0x21, r) != 0) return NwInterruptFailed;
    uint8_t al = Low8(r.EAX);
    // A shell answer of 0xFF becomes 0x81FF, so the low byte still tells the caller that the
    // region is held elsewhere.
    return al == 0 ? 0 : static_cast<uint16_t>(NwShellLockError + al);
}

void ExitProcedure(void*) { ExitNetWareTransport(); }

}  // namespace

bool GrowTransferBuffer(uint32_t Bytes) {
    if (TransferBuffer.Size != 0 && Bytes <= TransferBuffer.Size) return true;
    // The old block goes before the new one is requested, so growing loses the buffer's contents.
    // Callers grow first and copy afterwards.
    FreeTransferBuffer();
    // Rounds up to a multiple of 128: 49 bytes become 128, and 640 stay 640. The limit 0xFF80 is
    // the largest such multiple that fits the 16-bit Size.
    uint32_t size = (Bytes + 127) / 128 * 128;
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

uint16_t SimulateInterrupt(uint8_t Number, RealModeRegisters& Regs) {
    if (!DetectionDone) Detect();
    return RawInterrupt(Number, Regs);
}

uint16_t RequesterCall(uint16_t Module, uint16_t Function, RealModeRegisters& Regs) {
    if (!DetectionDone) Detect();
    return RawRequesterCall(Module, Function, Regs);
}

// The caller's array must hold 1 + 6 + 4 + 4 + 2 = 17 bytes, which is LockRequestLength. A timeout
// of 0x0123 ends the request as 23 01.
void BuildLockRequest(uint8_t* Request, const uint8_t* NetWareHandle, uint32_t Position, uint32_t Length,
                      uint16_t TimeoutTicks) {
    Request[0] = 1;
    std::memcpy(Request + 1, NetWareHandle, NetWareHandleBytes);
    PutBigEndian32(Request + 7, Position);
    PutBigEndian32(Request + 11, Length);
    Request[15] = static_cast<uint8_t>(TimeoutTicks & 0xFF);
    Request[16] = static_cast<uint8_t>(TimeoutTicks >> 8);
}

void BuildClearRequest(uint8_t* Request, const uint8_t* NetWareHandle, uint32_t Position, uint32_t Length) {
    // Byte 0 has no meaning for the clear; it is sent as 0.
    Request[0] = 0;
    // The fields lie where the lock request has them, but no timeout follows, which gives 15
    // bytes.
    std::memcpy(Request + 1, NetWareHandle, NetWareHandleBytes);
    PutBigEndian32(Request + 7, Position);
    PutBigEndian32(Request + 11, Length);
}

uint16_t NcpRequest(uint16_t Connection, uint8_t Function, uint16_t RequestLength, const void* Request,
                    uint16_t ReplyLength, void* Reply) {
    uint8_t kind = GetRequesterKind();
    if (kind == RequesterNone) return NwNoClient;
    uint16_t result = 0;
    if (kind == RequesterShell) {
        // Connections count from 1, so connection 3 has its entry at offset 96. An entry whose
        // name starts with a zero byte is an unused connection.
        if (Connection < 1 || Connection > 8 || !ServerNameTable ||
            ServerNameTable[(Connection - 1) * ServerNameEntry] == 0)
            return NwConnectionNotInUse;
        if (!GrowTransferBuffer(uint32_t(RequestLength) + ReplyLength)) return NwNoTransferBuffer;
        std::memcpy(TransferBuffer.Address, Request, RequestLength);

        // The shell sends the request to the preferred connection, so the current one is saved and
        // the target made preferred for the length of this request.
        RealModeRegisters p{};
        p.EAX = 0xF001;
        SimulateInterrupt(0x21, p);
        SavedPreferredConnection = Low8(p.EAX);
        p = RealModeRegisters{};
        p.EAX = 0xF000;
        p.EDX = Connection;
        SimulateInterrupt(0x21, p);

        // Request and reply share the buffer: the request at offset 0, the reply space directly
        // behind it at offset RequestLength.
        RealModeRegisters r{};
        r.EAX = 0xF200u | Function;
        r.ECX = RequestLength;
        r.EDX = ReplyLength;
        r.DS = TransferBuffer.Segment;
        r.ESI = 0;
        r.ES = TransferBuffer.Segment;
        r.EDI = RequestLength;
        if (SimulateInterrupt(0x21, r) != 0)
            result = NwInterruptFailed;
        else if (Low8(r.EAX) != 0)
            result = static_cast<uint16_t>(NwNcpError + Low8(r.EAX));

        // Reached after a failed request too, so the program's other calls do not stay directed at
        // this connection.
        p = RealModeRegisters{};
        p.EAX = 0xF000;
        p.EDX = SavedPreferredConnection;
        SimulateInterrupt(0x21, p);
    } else {
        RealModeRegisters c{};
        c.ECX = Connection;
        if (RequesterCall(0x10, 5, c) != 0) return NwBadConnection;
        // The two descriptors take 12 of the 32 extra bytes. A 17-byte lock request without a
        // reply asks for 49 bytes.
        uint32_t need = uint32_t(RequestLength) + ReplyLength + RequesterFragmentRoom;
        if (!GrowTransferBuffer(need)) return NwNoTransferBuffer;
        uint8_t* buf = TransferBuffer.Address;
        std::memcpy(buf, Request, RequestLength);
        // Two fragment descriptors behind the reply space: the request, the reply.
        uint16_t descriptors = static_cast<uint16_t>(RequestLength + ReplyLength);
        // Each descriptor is 6 bytes, low byte first: offset, segment, length. The segment is read
        // after GrowTransferBuffer, which may have moved the buffer.
        auto putDescriptor = [&](uint16_t At, uint16_t Offset, uint16_t Length) {
            uint8_t* d = buf + At;
            d[0] = Low8(Offset);
            d[1] = static_cast<uint8_t>(Offset >> 8);
            d[2] = Low8(TransferBuffer.Segment);
            d[3] = static_cast<uint8_t>(TransferBuffer.Segment >> 8);
            d[4] = Low8(Length);
            d[5] = static_cast<uint8_t>(Length >> 8);
        };
        // For the 17-byte lock request the descriptors lie at offsets 17 and 23, the second with
        // length 0.
        putDescriptor(descriptors, 0, RequestLength);
        putDescriptor(static_cast<uint16_t>(descriptors + 6), RequestLength, ReplyLength);

        RealModeRegisters r{};
        r.EAX = Function;
        r.EBX = 1;
        r.EDX = ReplyLength != 0 ? 1 : 0;
        r.ECX = Connection;
        r.DS = TransferBuffer.Segment;
        r.ESI = descriptors;
        r.ES = TransferBuffer.Segment;
        r.EDI = static_cast<uint16_t>(descriptors + 6);
        result = RequesterCall(0x20, 6, r);
    }
    // The copy does not depend on result, so a caller has to look at the return value before using
    // Reply.
    if (ReplyLength != 0 && Reply != nullptr)
        std::memcpy(Reply, TransferBuffer.Address + RequestLength, ReplyLength);
    return result;
}

namespace NetWareRecordLock {

// The shell takes the DOS handle as it is. The requester needs two steps: ConnectionOf translates
// the handle into a connection and a NetWare handle, then NcpRequest sends the request built from
// them.
uint16_t Lock(int16_t Handle, uint32_t Position, uint32_t Length, uint16_t TimeoutTicks) {
    switch (GetRequesterKind()) {
        case RequesterShell:
            return ShellRecordCall(0xBC, 1, Handle, Position, Length, TimeoutTicks);
        case RequesterDos: {
            uint16_t connection = 0;
            uint8_t handle[NetWareHandleBytes];
            uint16_t result = ConnectionOf(Handle, connection, handle);
            if (result != 0) return result;
            uint8_t request[LockRequestLength];
            BuildLockRequest(request, handle, Position, Length, TimeoutTicks);
            return NcpRequest(connection, 0x1A, LockRequestLength, request, 0, nullptr);
        }
        default:
            return NwNoClient;
    }
}

// Follows the same two routes as Lock. Position and Length should be those of the lock; the
// timeout is 0 because a clear has nothing to wait for.
uint16_t Unlock(int16_t Handle, uint32_t Position, uint32_t Length) {
    switch (GetRequesterKind()) {
        case RequesterShell:
            return ShellRecordCall(0xBE, 0, Handle, Position, Length, 0);
        case RequesterDos: {
            uint16_t connection = 0;
            uint8_t handle[NetWareHandleBytes];
            uint16_t result = ConnectionOf(Handle, connection, handle);
            if (result != 0) return result;
            uint8_t request[ClearRequestLength];
            BuildClearRequest(request, handle, Position, Length);
            return NcpRequest(connection, 0x1E, ClearRequestLength, request, 0, nullptr);
        }
        default:
            return NwNoClient;
    }
}

}  // namespace NetWareRecordLock

void InitNetWareTransport() {
    if (DetectionDone) FreeTransferBuffer();
    DetectionDone = false;
    RequesterKind = RequesterNone;
    ClientVersion = 0;
    ServerNameTable = nullptr;
    // Removed before it is installed, so repeated start-ups leave it registered only once.
    platform::RemoveExitProc(ExitProcedure);
    platform::InstallExitProc(ExitProcedure);
}

void ExitNetWareTransport() {
    platform::RemoveExitProc(ExitProcedure);
    if (DetectionDone) {
        FreeTransferBuffer();
        ServerNameTable = nullptr;  // the name table's descriptor goes with it
    }
    // RequesterEntry keeps its old value, but RawRequesterCall does not use it until a new
    // detection sets RequesterKind to RequesterDos.
    DetectionDone = false;
    RequesterKind = RequesterNone;
    ClientVersion = 0;
}
