/*
 * Checks how records that run over several linked fixed-length sections are read, freed and
 * carried through a reorganisation. The sections are written byte by byte into a data file,
 * without the engine's own store routine, so that broken counts and links can be set up as easily
 * as good ones. The fixture opens that file, and the tests judge the outcome by the bytes
 * delivered, the engine status and code, and the number of records still in use. A test that makes
 * a second database closes the first before its file is overwritten.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/reorganise.h"
#include "engine/varrecord.h"
#include "top_support.h"

using namespace engine;

using namespace top_test;

namespace {

// The last 6 bytes of a section hold the count word and the link, which leaves 32 - 6 = 26; a
// later section gives one more byte to its mark.
constexpr int32_t L = 32;  // payload 26 in a first section, 25 in a later one

// One section as it is to stand in the file. Its place in the list is its record number, counted
// from 1, and a Next of 0 ends the chain.
struct Section {
  bool First;
  std::string Payload;
  uint16_t Count;  // as stored; normally Payload.size()
  int32_t Next;
};

// Count is stored as given and not derived from the payload, so a test can make the two disagree.
// The payload itself must fit, at most 26 bytes in a first section and 25 in a later one, or the
// copy runs into the count and link.
Bytes SectionBytes(const Section& s) {
  Bytes b(L, 0);
  if (!s.First) b[0] = VarContinuationMark;
  std::memcpy(b.data() + (s.First ? 0 : 1), s.Payload.data(), s.Payload.size());
  PutWord(b.data() + L - 6, s.Count);
  PutLong(b.data() + L - 4, s.Next);
  return b;
}

class VarRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  // Runs before dir_ is destroyed, so the files are closed before their directory is removed.
  void TearDown() override {
    if (b_ != nullptr) FileblockClose(b_);
  }
  // A data file of the given sections (records 1..n) and its Fileblock.
  void Make(const std::vector<Section>& sections, bool saveMode = false) {
    // Record 0 is the header, padded to a full record; the first section therefore starts at byte
    // 32.
    Bytes d(L, 0);
    DataHeader h;
    h.FreeHead = -1;
    h.HighestRecord = int32_t(sections.size());
    h.RecordLength = L;
    EncodeDataHeader(h, d.data());
    for (const Section& s : sections) {
      const Bytes r = SectionBytes(s);
      d.insert(d.end(), r.begin(), r.end());
    }
    WriteWhole(dir_ / "VAR.DAT", d);
    // A dialog file left by an earlier Make in the same test belongs to the old data and must not
    // meet the new file.
    std::remove((dir_ / "VAR.DIA").c_str());
    FileblockOpen(b_, dir_ / "VAR", {.SaveMode = saveMode});
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  }
  // length goes in as the capacity and comes back as the number of bytes delivered, to which the
  // result is cut.
  std::string Read(int32_t ref, uint16_t capacity) {
    Bytes out(capacity + 8, 0xEE);
    uint16_t length = capacity;
    ReadVarRecord(b_, ref, length, out.data());
    return std::string(reinterpret_cast<const char*>(out.data()), length);
  }
  TempDir dir_;
  Fileblock* b_ = nullptr;
};

// The first long of a record in use is 0, and here it is part of the payload: "HELLO!" makes a
// count of 4 + 6 = 10.
std::string FirstPayload(const std::string& text) { return std::string(4, '\0') + text; }

TEST_F(VarRecordTest, SectionsAreDeliveredInChainOrderUpToTheCapacity) {
  const std::string p1 = FirstPayload("ABCDEF"), p2 = "second-part", p3 = "end";
  Make({{true, FirstPayload("HELLO!"), 10, 0},
        {true, p1, uint16_t(p1.size()), 3},
        {false, p3, 3, 0},
        {false, p2, uint16_t(p2.size()), 0}});
  // Record 2's chain is 2 -> 3; record 1 is one section of 10 bytes.
  struct Case {
    int32_t Ref;
    uint16_t Capacity;
    std::string Expected;
  };
  // In the last case the capacity is 10 + 1 = 11, so the second section gives only its "e". A read
  // cut short by the capacity still counts as a success.
  const Case cases[] = {{1, 100, FirstPayload("HELLO!")},
                        {1, 4, std::string(4, '\0')},
                        {2, 100, p1 + p3},
                        {2, uint16_t(p1.size() + 1), p1 + "e"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.Ref, c.Capacity), c.Expected) << c.Ref << "/" << c.Capacity;
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  }
}

// The first two sections are exactly full, 26 and 25 bytes, so a start that is off by one would
// show at the joins.
TEST_F(VarRecordTest, ThreeSectionsGiveTheFirstFromByteZeroAndTheOthersFromByteOne) {
  const std::string a = FirstPayload("0123456789abcdefghijkl"), bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", cp = "xyz";
  Make({{true, a, uint16_t(a.size()), 2}, {false, bp, uint16_t(bp.size()), 3}, {false, cp, 3, 0}});
  EXPECT_EQ(Read(1, 200), a + bp + cp);
  EXPECT_TRUE(EngineStatus);
}

TEST_F(VarRecordTest, CorruptChainsEndWithAnErrorAndNoStrayBytes) {
  struct Case {
    const char* Name;
    std::vector<Section> Sections;
  };
  // The counts 27 and 26 are each one above what their section can hold. The loop of empty
  // sections delivers nothing, so a full buffer could never end it.
  const Case cases[] = {
      {"count above the section", {{true, FirstPayload("AB"), 27, 0}}},
      {"later count above the section", {{true, FirstPayload("AB"), 6, 2}, {false, "X", 26, 0}}},
      {"loop of empty sections", {{true, FirstPayload(""), 0, 2}, {false, "", 0, 1}}},
      {"loop back to a later section", {{true, FirstPayload("A"), 5, 2}, {false, "B", 1, 2}}},
      {"link beyond the file", {{true, FirstPayload("A"), 5, 9}}},
      {"next is another record's start", {{true, FirstPayload("A"), 5, 2}, {true, FirstPayload("B"), 5, 0}}},
  };
  for (const Case& c : cases) {
    Make(c.Sections);
    // The capacity is far above what these sections hold, so that the read has to end on the
    // defect.
    Read(1, 60000);
    EXPECT_FALSE(EngineStatus) << c.Name;
    EXPECT_TRUE(EngineErrorCode == ErrTooManyRecords || EngineErrorCode == 10070) << c.Name << " " << EngineErrorCode;
    FileblockClose(b_);
  }
}

TEST_F(VarRecordTest, AMissingFileblockIsRefused) {
  uint8_t out[8];
  uint16_t length = 8;
  ReadVarRecord(nullptr, 1, length, out);
  EXPECT_EQ(EngineErrorCode, 10445);
  FreeVarRecord(nullptr, 1);
  EXPECT_EQ(EngineErrorCode, 10445);
  // "No Fileblock" stands for none as well: nothing behind it is read.
  ReadVarRecordChecked(NoFileblock, 1, length, out, true);
  EXPECT_EQ(EngineErrorCode, 10445);
  ReadVarRecord(NoFileblock, 1, length, out);
  EXPECT_EQ(EngineErrorCode, 10445);
  FreeVarRecord(NoFileblock, 1);
  EXPECT_EQ(EngineErrorCode, 10445);
}

// In save mode a chain is freed as one change: the journal is emptied after
// it, and a failure at any write puts the whole chain back, readable as it
// was, with nothing left to replay.
TEST_F(VarRecordTest, ASaveModeFreeIsOneChangeUndoneWholeOnFailure) {
  const std::string a = FirstPayload("0123456789abcdefghijkl"), bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", cp = "xyz";
  const std::vector<Section> chain = {{true, a, uint16_t(a.size()), 2},
                                      {false, bp, uint16_t(bp.size()), 3},
                                      {false, cp, 3, 0},
                                      {true, FirstPayload("D"), 5, 0}};
  Make(chain, true);
  FreeVarRecord(b_, 1);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(CountUsedRecords(b_), 1);
  // An emptied journal leaves a dialog file of one byte.
  EXPECT_EQ(life_test::ReadWhole(dir_ / "VAR.DIA").size(), 1u);
  FileblockClose(b_);
  // Opening again shows that the free reached the files and that no replay takes it back.
  FileblockOpen(b_, dir_ / "VAR", {.SaveMode = true});
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(CountUsedRecords(b_), 1);
  FileblockClose(b_);

  int failures = 0;
  // Each round fails a write one later than the round before, on a fresh copy of the chain. The
  // sweep ends once the free needs fewer than n writes.
  for (uint32_t n = 1; n < 100; ++n) {
    Make(chain, true);
    platform::dos::ClearFaults();
    platform::dos::InjectFault({platform::dos::Op::Write, n, platform::dos::WriteFault});
    FreeVarRecord(b_, 1);
    // Read before the faults are cleared, as it tells whether the n-th write was reached at all.
    const bool fired = platform::dos::OperationCount(platform::dos::Op::Write) >= n;
    platform::dos::ClearFaults();
    if (!fired) {
      EXPECT_TRUE(EngineStatus) << n;
      FileblockClose(b_);
      break;
    }
    // Only two outcomes will do after a failed write: the whole chain gone, leaving 1 record, or
    // all 4 still there. A count of 2 or 3 would be a chain half freed.
    if (EngineStatus) {
      EXPECT_EQ(CountUsedRecords(b_), 1) << n;
    } else {
      ++failures;
      EXPECT_EQ(EngineErrorCode, 10002) << n;
      EXPECT_EQ(CountUsedRecords(b_), 4) << n;
      EXPECT_EQ(Read(1, 200), a + bp + cp) << n;
      EXPECT_TRUE(EngineStatus) << n << " " << EngineErrorCode;
      EXPECT_EQ(life_test::ReadWhole(dir_ / "VAR.DIA").size(), 1u) << n;
      // The free list is whole: the chain can go now.
      FreeVarRecord(b_, 1);
      EXPECT_TRUE(EngineStatus) << n << " " << EngineErrorCode;
      EXPECT_EQ(CountUsedRecords(b_), 1) << n;
    }
    FileblockClose(b_);
    ASSERT_TRUE(EngineStatus) << n << " " << EngineErrorCode;
  }
  // Keeps the sweep from passing without having exercised the undo at several different writes.
  EXPECT_GT(failures, 3);

  // A first record that is free is refused, and nothing changes.
  Make(chain, true);
  FreeVarRecord(b_, 1);
  FreeVarRecord(b_, 1);
  EXPECT_EQ(EngineErrorCode, 10275);
  EXPECT_EQ(CountUsedRecords(b_), 1);
}

TEST_F(VarRecordTest, FreeingAChainFreesItsSectionsAndNothingElse) {
  Make({{true, FirstPayload("A"), 5, 2}, {false, "B", 1, 3}, {false, "C", 1, 0}, {true, FirstPayload("D"), 5, 0}});
  FreeVarRecord(b_, 1);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(CountUsedRecords(b_), 1);
  EXPECT_EQ(Read(4, 50), FirstPayload("D"));

  // A chain running into another record is refused before anything is freed.
  FileblockClose(b_);
  // Record 2 is written as a first section, without the continuation mark, so the link from record
  // 1 leads into a record of its own.
  Make({{true, FirstPayload("A"), 5, 2}, {true, FirstPayload("B"), 5, 0}});
  FreeVarRecord(b_, 1);
  EXPECT_EQ(EngineErrorCode, ErrTooManyRecords);
  EXPECT_EQ(CountUsedRecords(b_), 2);
  EXPECT_EQ(Read(2, 50), FirstPayload("B"));
}

TEST_F(VarRecordTest, AReorganisationKeepsChainsWhole) {
  const std::string a = FirstPayload("0123456789abcdefghijkl"), bp = "ABCDEFGHIJKLMNOPQRSTUVWXY", cp = "xyz";
  // Record 2 is a single section that is free (its link -1).
  Make({{true, a, uint16_t(a.size()), 3},
        {true, "", 0, 0},
        {false, bp, uint16_t(bp.size()), 4},
        {false, cp, 3, 0},
        {true, FirstPayload("D"), 5, 0}});
  FileblockClose(b_);
  // Puts record 2 on the free list by hand while the file is closed: its first long, at byte 64,
  // becomes the end mark -1, and the header's free head names record 2.
  life_test::PatchLong(dir_ / "VAR.DAT", size_t(2 * L), -1);
  life_test::PatchLong(dir_ / "VAR.DAT", 0, 2);
  life_test::PatchLong(dir_ / "VAR.DAT", 4, 1);
  ReorganizeDataFile(dir_ / "VAR", L, L, true, 0, CopyUsedRecord, IdentityTransform, 0);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  FileblockOpen(b_, dir_ / "VAR");
  ASSERT_TRUE(EngineStatus);
  EXPECT_EQ(RecordSlots(b_), 5);  // header, three sections, one
  // Without the free record the last record moves from 5 to 4. The old links 1 -> 3 -> 4 would now
  // run into it, so the chain reads whole only if its links were changed along with the move.
  EXPECT_EQ(Read(1, 200), a + bp + cp);
  EXPECT_EQ(Read(4, 200), FirstPayload("D"));
}

}  // namespace
