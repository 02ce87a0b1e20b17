/*
 * Checks the NetWare transport against an emulated client: detection, the bytes of lock and clear
 * requests, the shared transfer buffer and the word returned for each failure. Starting the
 * transport only forgets the earlier detection; the first call that needs a client detects it and
 * allocates the buffer. Locks then travel as NCP requests through the requester or as the shell's
 * own lock calls. Results come back as words, 0 for success, and the detection state and
 * TransferBuffer are shared by all calls.
 */
#include "engine/netware.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/doslayer.h"
#include "engine/status.h"
#include "platform/core/exit.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"

using namespace engine;

namespace dos = platform::dos;
namespace nw = platform::netware;

namespace {

// Two handles on one file act as two stations. Reset leaves the requester as the emulated client;
// tests for another one call UseClient.
class NetWare : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/netware-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/db.DIA", std::ios::binary) << std::string(1, '\0');
    nw::Reset();
    InitNetWareTransport();
    ClearEngineStatus();
    ASSERT_TRUE(Report(InitFileEntry(a_, dir_ + "/db.DIA")));
    ASSERT_TRUE(Report(InitFileEntry(b_, dir_ + "/db.DIA")));
    ASSERT_TRUE(Report(DosOpenFile(a_, true, false)));
    ASSERT_TRUE(Report(DosOpenFile(b_, true, false)));
  }
  void TearDown() override {
    NotTheOutcome(DosCloseFile(a_));
    NotTheOutcome(DosCloseFile(b_));
    ExitNetWareTransport();
    nw::Reset();
    ClearEngineStatus();
    std::filesystem::remove_all(dir_);
  }
  // The restart clears DetectionDone, so the next call looks for the client anew instead of
  // keeping the kind found before.
  void UseClient(nw::ClientKind kind) {
    nw::SetClient(kind);
    InitNetWareTransport();
  }
  // The emulated client's six-byte handle is the letters NW, the DOS handle low byte first, and
  // two zeros: handle 5 becomes 4E 57 05 00 00 00.
  std::vector<uint8_t> NetWareHandleOf(const FileEntry& e) const {
    uint16_t h = static_cast<uint16_t>(e.Handle);
    return {'N', 'W', uint8_t(h & 0xFF), uint8_t(h >> 8), 0, 0};
  }

  std::string dir_;
  FileEntry a_, b_;
};

TEST(NetWareRequests, ByteImages) {
  const uint8_t handle[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  uint8_t lock[17];
  // Offset and length go out high byte first, the timeout low byte first: 0x7FFFFF01 becomes 7F FF
  // FF 01, but 0x0037 becomes 37 00. With the leading 01h and the handle that makes 1 + 6 + 4 + 4
  // + 2 = 17 bytes.
  BuildLockRequest(lock, handle, 0x7FFFFF01, 0x00010203, 0x0037);
  const uint8_t expectLock[17] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x7F, 0xFF,
                                  0xFF, 0x01, 0x00, 0x01, 0x02, 0x03, 0x37, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(lock, lock + 17), std::vector<uint8_t>(expectLock, expectLock + 17));

  // A clear request starts with 00h and has no timeout, which leaves 15 bytes.
  uint8_t clear[15];
  BuildClearRequest(clear, handle, 0x12345678, 0xA0B0C0D0);
  const uint8_t expectClear[15] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x12,
                                   0x34, 0x56, 0x78, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(std::vector<uint8_t>(clear, clear + 15), std::vector<uint8_t>(expectClear, expectClear + 15));
}

TEST_F(NetWare, DetectionFindsEachClient) {
  struct Case {
    nw::ClientKind kind;
    uint8_t requester;
    uint16_t version;
  } cases[] = {
      {nw::ClientKind::Requester, RequesterDos, 0x0120},
      {nw::ClientKind::Shell, RequesterShell, nw::ShellVersion},
      {nw::ClientKind::None, RequesterNone, 0},
  };
  for (const Case& c : cases) {
    UseClient(c.kind);
    // Starting the transport detects nothing yet; GetRequesterKind on the next line does it.
    EXPECT_FALSE(DetectionDone);
    EXPECT_EQ(GetRequesterKind(), c.requester);
    EXPECT_TRUE(DetectionDone);
    EXPECT_EQ(ClientVersion, c.version);
    // The buffer stays allocated after detection whichever client was found, even none.
    EXPECT_EQ(TransferBuffer.Size, DetectionBufferSize);
    EXPECT_EQ(ServerNameTable != nullptr, c.kind == nw::ClientKind::Shell);
  }
  // Without room for the detection's buffer there is no client.
  nw::Reset();
  // 600 bytes are fewer than the 640 that detection asks for, so even the requester, present after
  // Reset, is not found.
  nw::SetConventionalMemory(600);
  InitNetWareTransport();
  EXPECT_EQ(GetRequesterKind(), RequesterNone);
  EXPECT_EQ(TransferBuffer.Size, 0);
}

TEST_F(NetWare, WithoutAClientEveryCallAnswers7F03) {
  UseClient(nw::ClientKind::None);
  uint8_t req[17] = {};
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0, 1, 0), NwNoClient);
  EXPECT_EQ(NetWareRecordLock::Unlock(a_.Handle, 0, 1), NwNoClient);
  EXPECT_EQ(NcpRequest(1, 0x1A, 17, req, 0, nullptr), NwNoClient);
  RealModeRegisters r{};
  EXPECT_EQ(RequesterCall(1, 1, r), NwNoClient);
}

TEST_F(NetWare, RequesterLockSendsTheRequestsByteForByte) {
  UseClient(nw::ClientKind::Requester);
  // The region is free, so nothing waits; the 55 ticks only have to appear as the last two request
  // bytes, 55 and 0.
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0x7FFFFF10, 3, 55), 0);
  const nw::NcpSeen& seen = nw::LastNcpRequest();
  EXPECT_EQ(seen.function, 0x1A);
  EXPECT_EQ(seen.connection, nw::Connection);
  EXPECT_EQ(seen.reply_length, 0);
  std::vector<uint8_t> expect = {0x01};
  auto h = NetWareHandleOf(a_);
  expect.insert(expect.end(), h.begin(), h.end());
  expect.insert(expect.end(), {0x7F, 0xFF, 0xFF, 0x10, 0, 0, 0, 3, 55, 0});
  EXPECT_EQ(seen.request, expect);
  // 17 + 0 + 32 bytes fit the detection's buffer.
  EXPECT_EQ(TransferBuffer.Size, 640);

  // The other station is refused with the "locked elsewhere" word.
  EXPECT_EQ(NetWareRecordLock::Lock(b_.Handle, 0x7FFFFF11, 1, 0), 0x89FF);

  EXPECT_EQ(NetWareRecordLock::Unlock(a_.Handle, 0x7FFFFF10, 3), 0);
  EXPECT_EQ(nw::LastNcpRequest().function, 0x1E);
  std::vector<uint8_t> clear = {0x00};
  clear.insert(clear.end(), h.begin(), h.end());
  clear.insert(clear.end(), {0x7F, 0xFF, 0xFF, 0x10, 0, 0, 0, 3});
  EXPECT_EQ(nw::LastNcpRequest().request, clear);
  EXPECT_EQ(NetWareRecordLock::Lock(b_.Handle, 0x7FFFFF11, 1, 0), 0);
  EXPECT_EQ(NetWareRecordLock::Unlock(b_.Handle, 0x7FFFFF11, 1), 0);

  // A handle that is not open has no NetWare handle.
  EXPECT_NE(NetWareRecordLock::Lock(200, 0, 1, 0), 0);
}

TEST_F(NetWare, ShellLockAndNcpThroughTheShell) {
  UseClient(nw::ClientKind::Shell);
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 500, 10, 0), 0);
  EXPECT_EQ(nw::ShellLockCalls(), 1u);
  EXPECT_EQ(NetWareRecordLock::Lock(b_.Handle, 505, 1, 0), 0x81FF);
  EXPECT_EQ(NetWareRecordLock::Unlock(a_.Handle, 500, 10), 0);
  EXPECT_EQ(NetWareRecordLock::Unlock(a_.Handle, 500, 10), 0x81FF);

  // An NCP lock request through the shell's F2h, on the preferred connection.
  uint8_t req[17];
  auto h = NetWareHandleOf(b_);
  BuildLockRequest(req, h.data(), 505, 1, 0);
  EXPECT_EQ(NcpRequest(1, 0x1A, 17, req, 0, nullptr), 0);
  EXPECT_EQ(nw::LastNcpRequest().request, std::vector<uint8_t>(req, req + 17));
  // b_ locked byte 505 by an NCP request and a_ is refused through the shell's lock call, so both
  // paths see the same locks.
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 505, 1, 0), 0x81FF);
  // The preferred connection is given back.
  RealModeRegisters p{};
  // F001h asks the shell for the preferred connection, returned in AL. 0 means none is set, so
  // NcpRequest left nothing behind that would redirect later calls.
  p.EAX = 0xF001;
  EXPECT_EQ(SimulateInterrupt(0x21, p), 0);
  EXPECT_EQ(p.EAX & 0xFF, 0u);

  // Connections not in use.
  for (uint16_t c : {0, 2, 8, 9}) EXPECT_EQ(NcpRequest(c, 0x1A, 17, req, 0, nullptr), NwConnectionNotInUse) << c;
  // A completion code other than 0.
  uint8_t bad[17] = {};
  // The completion code arrives in the low byte under 89h, so FBh gives 0x89FB.
  EXPECT_EQ(NcpRequest(1, 0x1A, 17, bad, 0, nullptr), 0x89FB);
}

TEST_F(NetWare, TransferBufferGrowsInStepsOf128) {
  uint8_t req[17] = {};
  std::vector<uint8_t> reply(1000, 0xEE);
  struct Case {
    nw::ClientKind kind;
    // The requester needs 32 bytes besides request and reply, the shell none. 17 + 1000 + 32 =
    // 1049 rounds up to 9 * 128 = 1152, while 17 + 1000 through the shell fits in 1024. Anything
    // up to 640 stays in the detection's buffer.
    uint16_t replyLength, size;
  } cases[] = {
      {nw::ClientKind::Shell, 0, 640},          // 17
      {nw::ClientKind::Requester, 0, 640},      // 49
      {nw::ClientKind::Shell, 700, 768},        // 717
      {nw::ClientKind::Requester, 1000, 1152},  // 1049
      {nw::ClientKind::Shell, 1000, 1024},      // 1017
  };
  for (const Case& c : cases) {
    // The restart brings each case back to a fresh buffer, so the size seen does not come from the
    // case before.
    UseClient(c.kind);
    NcpRequest(1, 0x1A, 17, req, c.replyLength, reply.data());
    EXPECT_EQ(TransferBuffer.Size, c.size) << c.replyLength;
    EXPECT_EQ(TransferBuffer.Size % 128, 0);
  }
  // The reply space is copied out, also after a failure.
  UseClient(nw::ClientKind::Requester);
  // Growing first keeps the pattern in place: the call below needs 17 + 20 + 32 = 69 bytes, so the
  // buffer is not replaced.
  ASSERT_TRUE(GrowTransferBuffer(1024));
  std::memset(TransferBuffer.Address, 0x5A, TransferBuffer.Size);
  std::fill(reply.begin(), reply.end(), 0xEE);
  EXPECT_NE(NcpRequest(1, 0x1A, 17, req, 20, reply.data()), 0);
  EXPECT_EQ(reply[0], 0x5A);
  EXPECT_EQ(reply[19], 0x5A);
  // Exactly replyLength bytes are copied, so the byte after the 20 keeps its old value.
  EXPECT_EQ(reply[20], 0xEE);

  // No room for a larger buffer: 7F01h, and nothing is left.
  UseClient(nw::ClientKind::Requester);
  // 700 bytes hold the detection's 640 but not the 1152 that this request needs.
  nw::SetConventionalMemory(700);
  EXPECT_EQ(NcpRequest(1, 0x1A, 17, req, 1000, reply.data()), NwNoTransferBuffer);
  EXPECT_EQ(TransferBuffer.Size, 0);
  // The lock needs only 49 bytes and is still refused after the failed growth.
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0, 1, 0), NwNoTransferBuffer);
}

TEST_F(NetWare, HostFailures) {
  UseClient(nw::ClientKind::Shell);
  // Detection has to be over before host calls are refused, so that the word returned comes from
  // the lock itself.
  ASSERT_EQ(GetRequesterKind(), RequesterShell);
  nw::RefuseHostCalls(true);
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0, 1, 0), NwInterruptFailed);
  uint8_t req[17] = {};
  EXPECT_EQ(NcpRequest(1, 0x1A, 17, req, 0, nullptr), NwInterruptFailed);
  nw::RefuseHostCalls(false);

  UseClient(nw::ClientKind::Requester);
  ASSERT_EQ(GetRequesterKind(), RequesterDos);
  nw::RefuseHostCalls(true);
  // The same refusal gives another word here: the requester path reports a missing transfer
  // buffer, the shell path a failed interrupt.
  EXPECT_EQ(NetWareRecordLock::Lock(a_.Handle, 0, 1, 0), NwNoTransferBuffer);
  nw::RefuseHostCalls(false);
  // A connection the requester does not accept.
  EXPECT_EQ(NcpRequest(2, 0x1A, 17, req, 0, nullptr), NwBadConnection);
}

TEST_F(NetWare, ExitProcedureFreesTheBuffer) {
  // SetUp has already started the transport, so this count includes its exit procedure.
  size_t before = platform::ExitProcCount();
  InitNetWareTransport();
  EXPECT_EQ(platform::ExitProcCount(), before);  // installed once, however often started
  // The buffer exists only once detection has run, so this call is what gives ExitNetWareTransport
  // something to free.
  ASSERT_EQ(GetRequesterKind(), RequesterDos);
  ASSERT_EQ(TransferBuffer.Size, 640);
  ExitNetWareTransport();
  EXPECT_EQ(TransferBuffer.Size, 0);
  EXPECT_EQ(platform::ExitProcCount(), before - 1);
  InitNetWareTransport();
  // Nothing has been detected since the restart, so the procedure runs with no buffer to free.
  // TearDown calls ExitNetWareTransport once more after it.
  platform::RunExitProcs();
  EXPECT_FALSE(DetectionDone);
}

}  // namespace
