#include <gtest/gtest.h>

#include <cstdio>

#include "engine/bulkindex.h"
#include "engine/rebuild.h"
#include "platform/core/heap.h"
#include "top_support.h"

using namespace engine;

using namespace top_test;
namespace dos = platform::dos;

namespace {

int ProgressCalls = 0, AbortAt = 0;
void CountProgress(uint16_t, int32_t, int32_t, void*, uint16_t) {
  if (++ProgressCalls == AbortAt) EngineStatus = false;
}

platform::Text255 KeyOfField(void* record, uint16_t keyNr) { return platform::Text255::Cut(Field(record, keyNr)); }

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    dos::ClearFaults();
    ReorgProgress = nullptr;
    RebuildAddsEmptyKeys = true;
    ProgressCalls = AbortAt = 0;
  }
  void TearDown() override {
    dos::ClearFaults();
    ReorgProgress = nullptr;
    RebuildAddsEmptyKeys = true;
  }
  std::string Stem() const { return dir_ / "PARTS"; }
  // 40 records in no particular key order, record 7 deleted.
  void MakeParts(bool thirdUnique = false) {
    std::vector<Bytes> records;
    for (int i = 1; i <= 40; ++i)
      records.push_back(Rec("P" + std::to_string((i * 17) % 41), "G" + std::to_string(i % 5), "U" + std::to_string(i)));
    MakeDatabase(Stem(), records, thirdUnique);
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
    Bytes r(RecLen);
    o.FetchRecord(7, r.data());
    o.DeleteRecord(7, r.data());
    ASSERT_TRUE(EngineStatus);
    ASSERT_TRUE(o.Close());
  }
  void Rebuild(uint16_t keys = 3, bool deleteOnKeyFailure = true, bool thirdUnique = false) {
    logged_ = false;
    ReindexFileblock(Stem(), keys, ThreeKeys(thirdUnique), false, KeyOfField, deleteOnKeyFailure, logged_,
                     IdentityTransform, 0);
  }
  TempDir dir_;
  bool logged_ = false;
};

TEST_F(RebuildTest, ADamagedIndexIsRebuiltInTheOrderOfAFreshBuild) {
  MakeParts();
  int16_t code = 0;
  const Scan fresh = ScanDatabase(Stem(), code);
  ASSERT_EQ(code, 0);
  // Damage: pages overwritten and the data file marked as left in use.
  Bytes index = ReadWhole(Stem() + ".IX");
  for (size_t i = index.size() / 2; i < index.size(); i += 7) index[i] = 0xA5;
  WriteWhole(Stem() + ".IX", index);
  life_test::PatchByte(Stem() + ".DAT", DataInUseOffset, 1);
  Rebuild();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(logged_);
  EXPECT_EQ(ScanDatabase(Stem(), code), fresh);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX"));
}

TEST_F(RebuildTest, AnInconsistentDataFileIsRefusedBeforeTheIndexIsTouched) {
  MakeParts();
  const Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  const DataHeader h = DecodeDataHeader(data.data());
  ASSERT_EQ(h.FreeHead, 7);
  struct Case {
    const char* Name;
    std::function<void(Bytes&)> Damage;
    bool Refused;
  };
  const Case cases[] = {
      {"record length 0", [](Bytes& d) { PutLong(d.data() + 12, 0); }, true},
      {"size not a multiple", [](Bytes& d) { d.push_back(0); }, true},
      {"highest record too small", [](Bytes& d) { PutLong(d.data() + 8, 38); }, true},
      {"free head 0", [](Bytes& d) { PutLong(d.data(), 0); }, true},
      {"free head -2", [](Bytes& d) { PutLong(d.data(), -2); }, true},
      {"free head on a record in use", [](Bytes& d) { PutLong(d.data(), 3); }, true},
      {"free head -1",
       [](Bytes& d) {
         PutLong(d.data(), -1);
         PutLong(d.data() + 4, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    Bytes d = data;
    c.Damage(d);
    WriteWhole(Stem() + ".DAT", d);
    WriteWhole(Stem() + ".IX", index);
    Rebuild();
    if (c.Refused) {
      EXPECT_EQ(EngineErrorCode, ErrDataInconsistent) << c.Name;
      EXPECT_EQ(ReadWhole(Stem() + ".IX"), index) << c.Name;
      EXPECT_EQ(ReadWhole(Stem() + ".DAT"), d) << c.Name;
    } else {
      EXPECT_TRUE(EngineStatus) << c.Name << " " << EngineErrorCode;
    }
  }
}

TEST_F(RebuildTest, DuplicatesOfAUniqueKeyAreRemovedAndLoggedExactly) {
  // Records 2 and 4 repeat record 1's third field, which allows no duplicates.
  MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC"), Rec("CC", "G1", "XYZ"), Rec("DD", "G2", "ABC"),
                        Rec("EE", "G3", "QRS")});
  const Bytes data = ReadWhole(Stem() + ".DAT");
  Rebuild(3, true, true);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_TRUE(logged_);
  std::string expected;
  for (int ref : {2, 4}) {
    expected += "Key:<ABC> KeyNr: 3 Ref: " + std::to_string(ref) + " not added\r\n";
    expected += "Data record deleted - Dump follows\r\n";
    expected += std::string(reinterpret_cast<const char*>(data.data()) + ref * RecLen, RecLen);
    expected += "\r\n\r\n";
  }
  const Bytes log = ReadWhole(Stem() + ".MSG");
  EXPECT_EQ(std::string(log.begin(), log.end()), expected);
  int16_t code = 0;
  const Scan s = ScanDatabase(Stem(), code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(s.Records.size(), 3u);
  EXPECT_EQ(s.Records.count(2) + s.Records.count(4), 0u);
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records));

  // Without DeleteOnKeyFailure only the key is missing and the log says so.
  MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC")});
  Rebuild(3, false, true);
  ASSERT_TRUE(EngineStatus);
  const Bytes log2 = ReadWhole(Stem() + ".MSG");
  EXPECT_EQ(std::string(log2.begin(), log2.end()), "Key:<ABC> KeyNr: 3 Ref: 2 not added\r\n");
  const Scan s2 = ScanDatabase(Stem(), code);
  EXPECT_EQ(s2.Records.size(), 2u);
  EXPECT_EQ(s2.Keys[2].size(), 1u);
  EXPECT_EQ(s2.Keys[1].size(), 2u);
}

// Where the heap has no room for a key's entries the keys go in one at a
// time: the database and the log are the same either way.
TEST_F(RebuildTest, ARebuildWithLittleMemoryGivesWhatTheBulkBuildGives) {
  std::vector<Bytes> records;
  for (int i = 1; i <= 400; ++i)
    records.push_back(
        Rec("N" + std::to_string((i * 13) % 401), "G" + std::to_string(i % 9), "U" + std::to_string(i % 150)));
  const KeyDefinitions defs = life_test::Keys({{10, true}, {10, true}, {10, false}});
  {
    TestObject o;
    ASSERT_TRUE(o.Create(Stem(), RecLen, 3, ThreeKeys(false), false, false, false, false));
    for (Bytes r : records) {
      int32_t ref = 0;
      o.AddRecord(ref, r.data());
      ASSERT_TRUE(EngineStatus);
    }
    ASSERT_TRUE(o.Close());
  }
  const Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  auto runWith = [&](size_t freeBytes, Scan& s, std::string& log) {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".MSG").c_str());
    bool written = false;
    {
      platform::heap::BudgetScope budget(freeBytes);
      ReindexFileblock(Stem(), 3, defs, false, KeyOfField, true, written, IdentityTransform, 0);
    }
    ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    EXPECT_TRUE(written);
    EXPECT_EQ(LastRebuildCount.Kept, 150);
    const Bytes l = ReadWhole(Stem() + ".MSG");
    log.assign(l.begin(), l.end());
    int16_t code = 0;
    s = ScanDatabase(Stem(), code);
    ASSERT_EQ(code, 0);
  };
  Scan bulk, oneByOne;
  std::string bulkLog, oneByOneLog;
  runWith(1 << 20, bulk, bulkLog);
  // Room for the buffers of the run, not for 400 entries of 36 bytes.
  runWith(8000, oneByOne, oneByOneLog);
  EXPECT_EQ(oneByOne, bulk);
  EXPECT_EQ(oneByOneLog, bulkLog);
  // Room for the read cache and the entries, and a window of one or two
  // page sets for the pages.
  Scan narrow;
  std::string narrowLog;
  runWith(400 * sizeof(BulkKeyEntry) + ReorgCacheMaxBytes + 8000, narrow, narrowLog);
  EXPECT_EQ(narrow, bulk);
  EXPECT_EQ(narrowLog, bulkLog);
  EXPECT_EQ(bulk.Records.size(), 150u);
  EXPECT_EQ(KeySets(bulk), ExpectedKeys(bulk.Records));
}

TEST_F(RebuildTest, ARecordRemovedInOnePassIsSkippedByTheLaterOnes) {
  // Key 1 allows no duplicates, so the removal happens in the first pass.
  // Short records fit one cached window that later passes reuse; long ones
  // (four to a window) make every pass refill it.
  const KeyDefinitions defs = life_test::Keys({{10, false}, {10, true}, {10, true}});
  for (int32_t length : {RecLen, int32_t(8000)}) {
    std::remove((Stem() + ".MSG").c_str());
    TestObject o;
    ASSERT_TRUE(o.Create(Stem(), length, 3, defs, false, false, false, false));
    for (int i = 1; i <= 10; ++i) {
      Bytes r = Rec(i == 2 || i == 7 ? "R1" : "R" + std::to_string(i), "G", "H" + std::to_string(i), length);
      int32_t ref = 0;
      if (i == 2 || i == 7) {
        // Stored without keys: the index does not allow them.
        StoreNewRecord(o.Block, ref, r.data(), length);
      } else {
        o.AddRecord(ref, r.data());
      }
      ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    ASSERT_TRUE(o.Close());
    logged_ = false;
    ReindexFileblock(Stem(), 3, defs, false, KeyOfField, true, logged_, IdentityTransform, 0);
    ASSERT_TRUE(EngineStatus) << length << " " << EngineErrorCode;
    EXPECT_TRUE(logged_);
    int16_t code = 0;
    const Scan s = ScanDatabase(Stem(), code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(s.Records.size(), 8u) << length;
    EXPECT_EQ(s.Records.count(2) + s.Records.count(7), 0u) << length;
    EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records)) << length;
    const Bytes log = ReadWhole(Stem() + ".MSG");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Key:<R1> KeyNr: 1 Ref: 2 not added\r\n"), std::string::npos);
    EXPECT_NE(text.find("Key:<R1> KeyNr: 1 Ref: 7 not added\r\n"), std::string::npos);
    EXPECT_EQ(log.size(), 2 * (size_t(length) + 36 + 36 + 4)) << length;
  }
}

TEST_F(RebuildTest, NoKeysAndEmptyKeysLeftOut) {
  MakeDatabase(Stem(), {Rec("AA", "", "ABC"), Rec("BB", "G2", "")});
  RebuildAddsEmptyKeys = false;
  Rebuild();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(logged_);
  EXPECT_FALSE(Exists(Stem() + ".MSG"));
  int16_t code = 0;
  const Scan s = ScanDatabase(Stem(), code);
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records, false));

  Rebuild(0);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_EQ(DecodeDataHeader(ReadWhole(Stem() + ".DAT").data()).KeyCount, 0);
  EXPECT_FALSE(Exists(Stem() + ".IX"));
  EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX"));
  EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".DAT"));
  EXPECT_EQ(ScanDatabase(Stem(), code).Records.size(), 2u);
}

TEST_F(RebuildTest, ARebuildThatStopsLeavesTheDatabaseAskingForARebuild) {
  MakeParts();
  ReorgProgress = CountProgress;
  AbortAt = 39 + 5;  // during key 2
  Rebuild();
  EXPECT_EQ(EngineErrorCode, ErrReorgAborted);
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem());
  EXPECT_EQ(EngineErrorCode, 10010);
  // And the rebuild offered then works.
  ReorgProgress = nullptr;
  Rebuild();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  int16_t code = 0;
  const Scan s = ScanDatabase(Stem(), code);
  EXPECT_EQ(s.Records.size(), 39u);
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records));
}

TEST_F(RebuildTest, ALogThatCannotBeWrittenEndsTheRunBeforeARecordIsFreed) {
  MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC")});
  // The creates: the new index, then the log.
  dos::InjectFault({dos::Op::Create, 2, dos::AccessDenied});
  Rebuild(3, true, true);
  dos::ClearFaults();
  EXPECT_EQ(EngineErrorCode, LogErrorBase + dos::AccessDenied);
  const Bytes d = ReadWhole(Stem() + ".DAT");
  EXPECT_EQ(GetLong(d.data() + 2 * RecLen), 0);  // record 2 still in use
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem());
  EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(RebuildTest, AFailedWriteAnywhereLeavesTheDatabaseAskingForARebuild) {
  MakeDatabase(Stem(), {Rec("AA", "G1", "ABC"), Rec("BB", "G2", "ABC"), Rec("CC", "G3", "DEF")});
  const Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  int logFailures = 0, failures = 0;
  for (uint32_t n = 1; n < 300; ++n) {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".MSG").c_str());
    dos::ClearFaults();
    dos::InjectFault({dos::Op::Write, n, dos::WriteFault});
    Rebuild(3, true, true);
    const bool ok = EngineStatus;
    const int16_t code = EngineErrorCode;
    const bool fired = dos::OperationCount(dos::Op::Write) >= n;
    dos::ClearFaults();
    if (!fired) break;
    if (ok) continue;
    ++failures;
    const std::string what = "write " + std::to_string(n) + " code " + std::to_string(code);
    Fileblock* b = nullptr;
    FileblockOpen(b, Stem());
    EXPECT_EQ(EngineErrorCode, 10010) << what;
    if (code >= LogErrorBase && code < LogErrorBase + 400) {
      // The log failed: the duplicate must not have gone.
      ++logFailures;
      EXPECT_EQ(GetLong(ReadWhole(Stem() + ".DAT").data() + 2 * RecLen), 0) << what;
    }
  }
  EXPECT_GT(failures, 5);
  EXPECT_GE(logFailures, 2);  // the line and the dump
}

TEST_F(RebuildTest, AnInterruptedRebuildNeverLeavesAnIndexThatLooksSound) {
  MakeParts();
  const Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  int16_t code = 0;
  const Scan fresh = ScanDatabase(Stem(), code);
  int interrupted = 0;
  for (uint32_t n = 1; n < 2000; n += (n < 40 ? 1 : 37)) {
    WriteWhole(Stem() + ".DAT", data);
    WriteWhole(Stem() + ".IX", index);
    dos::ClearFaults();
    dos::CrashAtWrite(n);
    Rebuild();
    const bool fired = dos::Crashed();
    dos::ClearFaults();
    std::remove((Stem() + std::string(RebuildStemSuffix) + ".IX").c_str());
    const std::string what = "crash at write " + std::to_string(n);
    if (!fired) break;
    ++interrupted;
    const Scan s = ScanDatabase(Stem(), code);
    if (code == 0)
      EXPECT_EQ(s, fresh) << what;
    else
      EXPECT_EQ(code, 10010) << what;
  }
  EXPECT_GT(interrupted, 10);
}

}  // namespace
