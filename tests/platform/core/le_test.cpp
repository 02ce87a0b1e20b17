/*
 * Checks that numbers are stored low byte first whatever their sign or alignment, and that the
 * reader and writer built on this stop at the end of their buffer. Going past the end raises no
 * error at once but makes Ok() false, so a caller can do a run of transfers and ask once.
 */
#include "platform/core/le.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(LittleEndianTest, NumbersAreStoredLowByteFirst) {
  std::uint8_t b[4] = {};
  PutU16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  PutI32(b, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(GetI32(b), -2);
  EXPECT_EQ(GetU32(b), 0xFFFFFFFEu);
  PutU32(b, 0x80000001u);
  EXPECT_EQ(GetI32(b), INT32_MIN + 1);
  PutI16(b, -32768);
  EXPECT_EQ(GetI16(b), -32768);
  EXPECT_EQ(GetU16(b), 0x8000);
  const std::uint8_t odd[] = {0, 0x78, 0x56, 0x34, 0x12};  // unaligned
  EXPECT_EQ(GetU32(odd + 1), 0x12345678u);
}

TEST(LittleEndianTest, ReaderAndWriterStopAtTheEnd) {
  // Exactly the 1 + 2 + 4 bytes written below, so the next U8 is the first that does not fit.
  std::uint8_t buf[7] = {};
  ByteWriter w(buf, sizeof buf);
  w.U8(1);
  w.I16(-1);
  w.U32(0xA1B2C3D4u);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.Remaining(), 0u);
  w.U8(9);
  EXPECT_FALSE(w.Ok());

  ByteReader r(buf, sizeof buf);
  EXPECT_EQ(r.U8(), 1);
  EXPECT_EQ(r.I16(), -1);
  EXPECT_EQ(r.U32(), 0xA1B2C3D4u);
  EXPECT_TRUE(r.Ok());
  // Nothing is left, so the value is 0.
  EXPECT_EQ(r.U16(), 0);
  EXPECT_FALSE(r.Ok());

  ByteReader r2(buf, 3);
  std::uint8_t four[4] = {9, 9, 9, 9};
  r2.Bytes(four, 4);  // not there: zeros, and the reader fails
  EXPECT_EQ(four[0], 0);
  EXPECT_FALSE(r2.Ok());
}

}  // namespace
