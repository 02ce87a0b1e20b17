/*
 * Drives the NetWare client emulation as a real-mode program would, through interrupt registers,
 * far calls and blocks of conventional memory. Locks requested that way are checked against the
 * DOS file layer, where they must act as ordinary region locks on the same handles. The client
 * kind, memory blocks and call counters are global, so the fixture resets the emulation before and
 * after each test.
 */
#include "platform/netware/netware.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/clock.h"
#include "platform/dos/dos.h"

namespace nw = platform::netware;
namespace dos = platform::dos;

namespace {

class Emulation : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nwemu-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/f.DIA", std::ios::binary) << "x";
    nw::Reset();
    // The file is opened twice on purpose: a lock held through one handle has to be refused to the
    // other.
    a_ = dos::Open(dir_ + "/f.DIA", dos::ReadWrite | dos::DenyNone).handle;
    b_ = dos::Open(dir_ + "/f.DIA", dos::ReadWrite | dos::DenyNone).handle;
    ASSERT_NE(a_, dos::NoHandle);
    ASSERT_NE(b_, dos::NoHandle);
  }
  void TearDown() override {
    dos::Close(a_);
    dos::Close(b_);
    nw::Reset();
    std::filesystem::remove_all(dir_);
  }

  // Shell interrupt BCh (lock) or BEh (clear).
  uint8_t Shell(uint8_t ah, dos::Handle h, uint32_t pos, uint32_t len, uint16_t ticks = 0) {
    // Position and length are each split into 16-bit halves, so position 0x7FFFFF04 travels as
    // 0x7FFF in ECX and 0xFF04 in EDX. The low byte of EAX is 1 for a lock and 0 for a clear, and
    // it carries the answer back.
    nw::RealModeRegisters r{};
    r.EAX = uint32_t(ah) << 8 | (ah == 0xBC ? 1 : 0);
    r.EBX = uint16_t(h);
    r.ECX = pos >> 16;
    r.EDX = pos & 0xFFFF;
    r.ESI = len >> 16;
    r.EDI = len & 0xFFFF;
    r.EBP = ticks;
    EXPECT_TRUE(nw::RealModeInterrupt(0x21, r));
    return uint8_t(r.EAX & 0xFF);
  }

  std::string dir_;
  dos::Handle a_ = dos::NoHandle, b_ = dos::NoHandle;
};

TEST_F(Emulation, PresenceAnswersFollowTheClientKind) {
  for (nw::ClientKind kind : {nw::ClientKind::None, nw::ClientKind::Shell, nw::ClientKind::Requester}) {
    nw::SetClient(kind);
    nw::RealModeRegisters r{};
    r.EAX = 0x7A20;
    ASSERT_TRUE(nw::RealModeInterrupt(0x2F, r));
    EXPECT_EQ((r.EAX & 0xFF) == 0, kind == nw::ClientKind::Requester);
    nw::RealModeRegisters s{};
    s.EAX = 0xEA01;
    ASSERT_TRUE(nw::RealModeInterrupt(0x21, s));
    EXPECT_EQ(s.EBX, kind == nw::ClientKind::Shell ? nw::ShellVersion : 0u);
    // Only the requester has an entry point to call.
    uint16_t words[3] = {1, 1, 0};
    nw::RealModeRegisters v{};
    // The address called is the one the 2Fh interrupt left in ES and EBX.
    EXPECT_EQ(nw::RealModeFarCall(r.ES, uint16_t(r.EBX), v, words, 3), kind == nw::ClientKind::Requester);
  }
  nw::RefuseHostCalls(true);
  nw::RealModeRegisters r{};
  EXPECT_FALSE(nw::RealModeInterrupt(0x21, r));
}

TEST_F(Emulation, ConventionalMemoryBlocks) {
  nw::DosBlock a, b, c;
  ASSERT_TRUE(nw::DosAlloc(640, a));
  ASSERT_TRUE(nw::DosAlloc(100, b));
  EXPECT_EQ(nw::RealAddress(a.segment, 0, 640), a.address);
  EXPECT_EQ(nw::RealAddress(b.segment, 4, 1), b.address + 4);
  EXPECT_GE(b.segment, a.segment + 40);  // 640 bytes are 40 paragraphs
  EXPECT_EQ(nw::RealAddress(0x0000, 0, 1), nullptr);
  // This address would be 0xFFFF0 + 0xFFF0 = 0x10FFE0, beyond the first megabyte.
  EXPECT_EQ(nw::RealAddress(0xFFFF, 0xFFF0, 16), nullptr);
  nw::DosFree(a);
  ASSERT_TRUE(nw::DosAlloc(320, c));
  EXPECT_EQ(c.segment, a.segment);  // first fit reuses the freed room
  nw::SetConventionalMemory(1024);
  nw::DosBlock d;
  EXPECT_FALSE(nw::DosAlloc(1024, d));
  EXPECT_EQ(d.address, nullptr);
}

TEST_F(Emulation, ShellLocksAreRegionLocksAndWaitTheirTicks) {
  // With the fake clock, the lock's waiting can be measured exactly and costs no real time.
  platform::FakeClock clock;
  platform::ClockScope scope(clock);
  nw::SetClient(nw::ClientKind::Shell);
  // The region covers 0x7FFFFF00 to 0x7FFFFF07, far past the end of the one-byte file.
  EXPECT_EQ(Shell(0xBC, a_, 0x7FFFFF00, 8), 0);
  // The file layer sees the lock: the other handle cannot lock or write there.
  EXPECT_EQ(dos::Lock(b_, 0x7FFFFF04, 1).error, dos::LockViolation);
  uint64_t start = clock.MonotonicMs();
  // Four ticks of 55 ms make 220 ms, and the checks below allow 5 ms more. With 0 ticks the
  // refusal comes without the clock moving.
  EXPECT_EQ(Shell(0xBC, b_, 0x7FFFFF04, 1, 4), 0xFF);
  EXPECT_GE(clock.MonotonicMs() - start, 4u * 55u);
  EXPECT_LE(clock.MonotonicMs() - start, 4u * 55u + 5u);
  start = clock.MonotonicMs();
  EXPECT_EQ(Shell(0xBC, b_, 0x7FFFFF04, 1, 0), 0xFF);
  EXPECT_EQ(clock.MonotonicMs(), start);
  EXPECT_EQ(Shell(0xBE, a_, 0x7FFFFF00, 8), 0);
  EXPECT_EQ(Shell(0xBC, b_, 0x7FFFFF04, 1), 0);
  EXPECT_EQ(Shell(0xBE, b_, 0x7FFFFF04, 1), 0);
  EXPECT_EQ(Shell(0xBE, b_, 0x7FFFFF04, 1), 0xFF);  // nothing held any more
  EXPECT_EQ(Shell(0xBC, 250, 0, 1), 0x88);          // no such handle
  // Five locks and three clears, with the refused ones counted too.
  EXPECT_EQ(nw::ShellLockCalls(), 8u);
}

TEST_F(Emulation, RequesterNcpWithFragments) {
  nw::SetClient(nw::ClientKind::Requester);
  nw::DosBlock buf;
  ASSERT_TRUE(nw::DosAlloc(640, buf));
  uint16_t words[3] = {5, 0x40, 0};  // the NetWare handle of a DOS handle
  nw::RealModeRegisters r{};
  r.EBX = uint16_t(a_);
  r.ES = buf.segment;
  ASSERT_TRUE(nw::RealModeFarCall(0xF000, 0x0100, r, words, 3));
  ASSERT_EQ(r.EAX & 0xFFFF, 0u);
  EXPECT_EQ(r.ECX, nw::Connection);
  uint8_t handle[6];
  // The six bytes are copied out because they go into the request built below.
  std::memcpy(handle, buf.address, 6);

  // The lock request in two fragments: 5 bytes, then 12.
  uint8_t* p = buf.address;
  // The layout is a leading 1, the six handle bytes, then offset and length with the high byte
  // first, here 0x1000 and 2, and two zero bytes: 17 in all.
  uint8_t req[17] = {1,    handle[0], handle[1], handle[2], handle[3], handle[4], handle[5], 0, 0,
                     0x10, 0,         0,         0,         0,         2,         0,         0};
  // The cut after 5 bytes falls inside the handle, so the request is understood only if the
  // fragments are joined.
  std::memcpy(p + 100, req, 5);
  std::memcpy(p + 200, req + 5, 12);
  // A descriptor is six bytes, low byte first: offset, segment, length. The second therefore
  // starts at 306, right behind the first.
  auto descriptor = [&](int at, uint16_t off, uint16_t len) {
    p[at] = uint8_t(off);
    p[at + 1] = uint8_t(off >> 8);
    p[at + 2] = uint8_t(buf.segment);
    p[at + 3] = uint8_t(buf.segment >> 8);
    p[at + 4] = uint8_t(len);
    p[at + 5] = uint8_t(len >> 8);
  };
  descriptor(300, 100, 5);
  descriptor(306, 200, 12);
  nw::RealModeRegisters n{};
  n.EAX = 0x1A;
  // EBX gives the number of fragments, and DS with ESI points to the first descriptor.
  n.EBX = 2;
  n.EDX = 0;
  n.ECX = nw::Connection;
  n.DS = buf.segment;
  n.ESI = 300;
  uint16_t ncp[3] = {6, 0x20, 0};
  ASSERT_TRUE(nw::RealModeFarCall(0xF000, 0x0100, n, ncp, 3));
  EXPECT_EQ(n.EAX & 0xFFFF, 0u);
  EXPECT_EQ(nw::LastNcpRequest().request, std::vector<uint8_t>(req, req + 17));
  EXPECT_EQ(dos::Lock(b_, 0x1001, 1).error, dos::LockViolation);
  // An unlock must match the held region exactly, so its success confirms both the decoded offset
  // and length.
  EXPECT_TRUE(dos::Unlock(a_, 0x1000, 2).Ok());

  // A request of the wrong length is refused, not read past its end.
  descriptor(306, 200, 11);
  nw::RealModeRegisters bad{};
  bad.EAX = 0x1A;
  bad.EBX = 2;
  bad.ECX = nw::Connection;
  bad.DS = buf.segment;
  bad.ESI = 300;
  // The far call itself still succeeds; the refusal is reported in the low word of EAX.
  ASSERT_TRUE(nw::RealModeFarCall(0xF000, 0x0100, bad, ncp, 3));
  EXPECT_EQ(bad.EAX & 0xFFFF, 0x89FBu);
  nw::DosFree(buf);
}

}  // namespace
