// Data records stored, read, rewritten, freed and stepped; record and key
// positions as fractions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_fixture.h"

using namespace engine;

using namespace storage_test;

namespace {

class StorageRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dos::ClearFaults();
    stem_ = dir_.Path + "/REC";
    ASSERT_TRUE(CreateFiles(stem_, 32, {{10, true}}));
  }
  void TearDown() override { platform::dos::ClearFaults(); }

  // Records 1..Count in use, then the given ones freed (in that order).
  void Fill(Db& b, int count, std::vector<int32_t> freed = {}) {
    for (int i = 1; i <= count; ++i) {
      int32_t ref = 0;
      ASSERT_EQ(b.Store(ref, b.Record(uint8_t(i))), 0);
      ASSERT_EQ(ref, i);
    }
    for (int32_t r : freed) ASSERT_EQ(b.Free(r), 0);
  }

  int32_t FirstLong(Db& b, int32_t ref) {
    Bytes data = ReadWhole(b.DataPath());
    return GetLong(data.data() + size_t(ref) * 32);
  }

  TempDir dir_;
  std::string stem_;
  Pool p_;
};

}  // namespace

TEST_F(StorageRecords, StepUsedEntrySkipsFreeRecords) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  Fill(b, 5, {2, 3});
  struct Case {
    int32_t Start;
    int Direction;
    int32_t Want;  // 0: fails with ErrNoSuchReference
  };
  const Case cases[] = {
      {2, 1, 4},  {1, 1, 1},  {0, 1, 1},  {-5, 1, 1}, {5, 1, 5},  {6, 1, 0}, {7, 1, 0}, {1000, 1, 0}, {4, -1, 4},
      {3, -1, 1}, {1, -1, 1}, {0, -1, 0}, {9, -1, 5}, {5, -1, 5}, {2, 0, 0}, {4, 0, 4}, {0, 0, 0},    {6, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t ref = c.Start;
    ClearEngineStatus();
    bool found = Report(StepUsedEntry(b.F, ref, c.Direction));
    if (c.Want == 0) {
      EXPECT_FALSE(found) << c.Start << "/" << c.Direction;
      EXPECT_EQ(EngineErrorCode, 10275) << c.Start << "/" << c.Direction;
    } else {
      EXPECT_TRUE(found) << c.Start << "/" << c.Direction << " code " << EngineErrorCode;
      EXPECT_EQ(ref, c.Want) << c.Start << "/" << c.Direction;
    }
  }
  // The entry points' next and previous: from 1 the next is 4, from 4 the previous is 1.
  int32_t ref = 1 + 1;
  ClearEngineStatus();
  ASSERT_TRUE(Report(StepUsedEntry(b.F, ref, 1)));
  EXPECT_EQ(ref, 4);
  ref = 4 - 1;
  ASSERT_TRUE(Report(StepUsedEntry(b.F, ref, -1)));
  EXPECT_EQ(ref, 1);
}

TEST_F(StorageRecords, RecordsBeyondTheHeaderAreNotTheFiles) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  // An empty file steps to nothing.
  int32_t ref = 0;
  ClearEngineStatus();
  EXPECT_FALSE(Report(StepUsedEntry(b.F, ref, 1)));
  EXPECT_EQ(EngineErrorCode, 10275);
  ClearEngineStatus();
  EXPECT_FALSE(Report(StepUsedEntry(b.F, ref, -1)));
  EXPECT_EQ(EngineErrorCode, 10275);

  // A file longer than its header says (a crash before the header was
  // written): the records past HighestRecord are neither stepped to nor read.
  Fill(b, 2);
  Bytes data = ReadWhole(b.DataPath());
  data.resize(data.size() + 3 * 32, 0);
  WriteWhole(b.DataPath(), data);
  ref = 3;
  ClearEngineStatus();
  EXPECT_FALSE(Report(StepUsedEntry(b.F, ref, 1)));
  EXPECT_EQ(EngineErrorCode, 10275);
  Bytes r(32);
  ClearEngineStatus();
  EXPECT_FALSE(Report(ReadRecordEntry(b.F, 3, r.data())));
  EXPECT_EQ(EngineErrorCode, 10070);
  ClearEngineStatus();
  EXPECT_FALSE(Report(ReadRecordEntry(b.F, -1, r.data())));
  EXPECT_EQ(EngineErrorCode, 10070);
  ClearEngineStatus();
  ASSERT_TRUE(Report(ReadRecordEntry(b.F, 2, r.data())));
  EXPECT_EQ(r, b.Record(2));
  ASSERT_TRUE(Report(ReadRecordEntry(b.F, 0, r.data())));  // the header record
  EXPECT_EQ(GetLong(r.data() + 12), 32);
}

TEST_F(StorageRecords, StoreReusesTheFreeHeadOrAppends) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  Fill(b, 8, {7});
  size_t length = ReadWhole(b.DataPath()).size();
  int32_t ref = 0;
  ASSERT_EQ(b.Store(ref, b.Record(0x77)), 0);
  EXPECT_EQ(ref, 7);
  EXPECT_EQ(ReadWhole(b.DataPath()).size(), length);
  EXPECT_EQ(b.D(0).FreeCount, 0);
  ASSERT_EQ(b.Store(ref, b.Record(0x99)), 0);
  EXPECT_EQ(ref, 9);
  EXPECT_EQ(ReadWhole(b.DataPath()).size(), length + 32);
  Bytes r(32);
  ClearEngineStatus();
  ASSERT_TRUE(Report(ReadRecordEntry(b.F, 7, r.data())));
  EXPECT_EQ(r, b.Record(0x77));

  // A failed write gives the number back.
  platform::dos::InjectFault({platform::dos::Op::Write, 2});  // after the in-use byte
  b.F->InUseWritten = false;
  EXPECT_NE(b.Store(ref, b.Record(1)), 0);
  EXPECT_EQ(b.D(0).Highest, 9);
}

TEST_F(StorageRecords, DeletingTheOnlyRecord) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  Fill(b, 1, {1});
  EXPECT_EQ(b.D(0).Highest, 1);
  EXPECT_EQ(b.D(0).FreeHead, 1);
  EXPECT_EQ(FirstLong(b, 1), -1);
  EXPECT_EQ(b.D(0).FreeCount, 1);
}

TEST_F(StorageRecords, RefusedNumbersAndFreeRecords) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  Fill(b, 4, {2});
  Bytes r = b.Record(5);
  struct Case {
    const char* What;
    int16_t Got;
    int16_t Want;
  };
  auto rewrite = [&](int32_t ref) {
    ClearEngineStatus();
    Report(WriteRecordEntry(b.F, ref, r.data()));
    return EngineErrorCode;
  };
  const Case cases[] = {
      {"free 0", b.Free(0), 10135},
      {"free -1", b.Free(-1), 10135},
      {"free beyond", b.Free(5), 10135},
      {"free a free record", b.Free(2), 10275},
      {"rewrite 0", rewrite(0), 10130},
      {"rewrite beyond", rewrite(5), 10135},
      {"rewrite negative", rewrite(-7), 10135},
      {"rewrite a free record", rewrite(2), 10275},
      {"rewrite a record in use", rewrite(3), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;
  // The refused double free left the free list as it was: one entry, 2 -> -1.
  EXPECT_EQ(b.D(0).FreeHead, 2);
  EXPECT_EQ(b.D(0).FreeCount, 1);
  EXPECT_EQ(FirstLong(b, 2), -1);
  int32_t ref = 0;
  ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
  EXPECT_EQ(ref, 2);
  ASSERT_EQ(b.Store(ref, b.Record(1)), 0);
  EXPECT_EQ(ref, 5);
}

TEST_F(StorageRecords, LockedRecordsReadWithoutTheirFirstLong) {
  Db b(stem_, {false, false, true});
  ASSERT_TRUE(b.Open());
  Fill(b, 3);
  // Another station holds the lock of record 2: its first 4 bytes.
  platform::dos::Result other = platform::dos::Open(b.DataPath(), platform::dos::ReadWrite | platform::dos::DenyNone);
  ASSERT_TRUE(other.Ok());
  ASSERT_TRUE(platform::dos::Lock(other.handle, 2 * 32, 4).Ok());
  Bytes r(32, 0xEE);
  ClearEngineStatus();
  EXPECT_FALSE(Report(ReadRecordOrLocked(b.F, 2, r.data())));
  EXPECT_EQ(EngineErrorCode, 10205);
  EXPECT_EQ(GetLong(r.data()), int32_t(0xEEEEEEEE));
  EXPECT_EQ(Bytes(r.begin() + 4, r.end()), Bytes(28, 2));
  // Stepping over it is a lock conflict.
  int32_t ref = 2;
  ClearEngineStatus();
  EXPECT_FALSE(Report(StepUsedEntry(b.F, ref, 1)));
  EXPECT_EQ(EngineErrorCode, 10390);
  // Other records read as usual.
  ClearEngineStatus();
  EXPECT_TRUE(Report(ReadRecordOrLocked(b.F, 3, r.data())));
  ASSERT_TRUE(platform::dos::Unlock(other.handle, 2 * 32, 4).Ok());
  platform::dos::Close(other.handle);
}

TEST(StorageRecordArithmetic, SignificantBits) {
  EXPECT_EQ(SignificantBits(0, true), 0);
  EXPECT_EQ(SignificantBits(1, true), 2);
  EXPECT_EQ(SignificantBits(2, false), 3);
  EXPECT_EQ(SignificantBits(65535, false), 17);
  EXPECT_EQ(SignificantBits(-1, false), 17);  // as 16 bits
  EXPECT_EQ(SignificantBits(-1, true), 33);
  EXPECT_EQ(SignificantBits(INT32_MAX, true), 32);
  EXPECT_EQ(SignificantBits(0x10000, false), 0);
}

TEST_F(StorageRecords, RecordFractions) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  uint16_t fraction = 0;
  int32_t ref = 0;
  // The descriptor alone decides; no file access.
  b.D(0).Highest = 999;
  ASSERT_TRUE(Report(RecordFraction(b.F, fraction, 100, 999)));
  EXPECT_EQ(fraction, 100);  // 101 * 999 / 1000
  ASSERT_TRUE(Report(RecordFraction(b.F, fraction, 100, -4)));
  EXPECT_EQ(fraction, 0);
  ASSERT_TRUE(Report(RecordFraction(b.F, fraction, 100, 5000)));
  EXPECT_EQ(fraction, 101 * 1000 / 1000);
  ASSERT_TRUE(Report(FractionRecord(b.F, 0, 100, ref)));
  EXPECT_EQ(ref, 5);  // Q = 9: 0 + 9 - 4
  ClearEngineStatus();
  EXPECT_FALSE(Report(RecordFraction(b.F, fraction, 0, 1)));
  EXPECT_EQ(EngineErrorCode, 10425);
  ClearEngineStatus();
  EXPECT_FALSE(Report(FractionRecord(b.F, 0, 0, ref)));
  EXPECT_EQ(EngineErrorCode, 10420);
  ClearEngineStatus();
  EXPECT_FALSE(Report(FractionRecord(b.F, 101, 100, ref)));
  EXPECT_EQ(EngineErrorCode, 10420);

  // Monotone and in range, also for files near 2^31 records and the largest scales.
  for (int32_t highest : {0, 1, 7, 999, 65535, 1 << 20, INT32_MAX - 1}) {
    b.D(0).Highest = highest;
    for (uint16_t scale : {uint16_t(1), uint16_t(100), uint16_t(65534), uint16_t(65535)}) {
      ClearEngineStatus();
      uint16_t last = 0;
      for (int i = 0; i <= 64; ++i) {
        int32_t r = int32_t(int64_t(highest) * i / 64);
        ASSERT_TRUE(Report(RecordFraction(b.F, fraction, scale, r)));
        EXPECT_GE(fraction, last) << highest << " " << scale;
        EXPECT_LE(fraction, scale + 1u);
        last = fraction;
      }
      int32_t lastRef = -1;
      for (int i = 0; i <= 64; ++i) {
        uint16_t fr = uint16_t(int64_t(scale) * i / 64);
        ASSERT_TRUE(Report(FractionRecord(b.F, fr, scale, ref)));
        EXPECT_GE(ref, lastRef) << highest << " " << scale;
        EXPECT_GE(ref, 0);
        EXPECT_LE(ref, highest);
        lastRef = ref;
      }
    }
  }
}

TEST_F(StorageRecords, KeyFractionsOnOnePage) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  uint16_t fraction = 0;
  KeyText k("M");
  ClearEngineStatus();
  EXPECT_FALSE(Report(KeyFraction(b.F, 1, fraction, 100, k.B, 0)));
  EXPECT_EQ(EngineErrorCode, 10285);
  int32_t ref = 0;
  ClearEngineStatus();
  EXPECT_FALSE(Report(FractionKey(b.F, 1, 0, 100, k.B, ref)));
  EXPECT_EQ(EngineErrorCode, 10280);

  const int count = 9;
  for (int i = 1; i <= count; ++i) ASSERT_EQ(b.Insert(1, i, std::string(1, char('A' + i))), 0);
  ClearEngineStatus();
  ASSERT_TRUE(Report(KeyFraction(b.F, 1, fraction, 100, KeyText("A").B, 0)));
  EXPECT_EQ(fraction, 0);
  ASSERT_TRUE(Report(KeyFraction(b.F, 1, fraction, 100, KeyText("Z").B, 0)));
  EXPECT_EQ(fraction, 101 * count / (count + 1));
  ClearEngineStatus();
  EXPECT_FALSE(Report(KeyFraction(b.F, 1, fraction, 0, k.B, 0)));
  EXPECT_EQ(EngineErrorCode, 10425);

  // Count + 1 below the scale: fraction 0 is before the first entry, the
  // scale itself the last entry.
  KeyText out;
  ClearEngineStatus();
  ASSERT_TRUE(Report(FractionKey(b.F, 1, 0, 100, out.B, ref)));
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(ref, 0);
  ASSERT_TRUE(Report(FractionKey(b.F, 1, 100, 100, out.B, ref)));
  EXPECT_EQ(out.Text(), "J");
  EXPECT_EQ(ref, count);
  // Count + 1 equal to the scale: fraction 0 gives the first entry.
  ASSERT_TRUE(Report(FractionKey(b.F, 1, 0, count + 1, out.B, ref)));
  EXPECT_EQ(out.Text(), "B");
  EXPECT_EQ(ref, 1);
  ClearEngineStatus();
  EXPECT_FALSE(Report(FractionKey(b.F, 1, 11, 10, out.B, ref)));
  EXPECT_EQ(EngineErrorCode, 10420);
}

TEST_F(StorageRecords, KeyFractionsRoundTripOnADeepTree) {
  Db b(stem_, {});
  ASSERT_TRUE(b.Open());
  // Enough entries for three levels of 62-item pages.
  const int count = 5000;
  char text[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "K%06d", i * 7919 % count);
    ASSERT_EQ(b.Insert(1, i + 1, text), 0) << i;
  }
  const uint16_t scale = 1000;
  KeyText out;
  int32_t ref = 0;
  int last = -1;
  for (uint16_t fr = 0; fr <= scale; fr += 25) {
    ClearEngineStatus();
    ASSERT_TRUE(Report(FractionKey(b.F, 1, fr, scale, out.B, ref))) << EngineErrorCode;
    if (ref == 0) {
      EXPECT_EQ(fr, 0);
      continue;
    }
    int number = std::stoi(out.Text().substr(1));
    EXPECT_GE(number, last) << fr;  // the estimate moves forward with the fraction
    last = number;
    uint16_t back = 0;
    ASSERT_TRUE(Report(KeyFraction(b.F, 1, back, scale, out.B, ref)));
    // Estimates assume pages three-quarters full: close, not exact.
    EXPECT_NEAR(back, fr, scale / 8) << out.Text();
    EXPECT_NEAR(number, fr * count / scale, count / 5) << fr;
  }
}
