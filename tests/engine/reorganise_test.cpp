#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/reorganise.h"
#include "platform/core/heap.h"
#include "top_support.h"

using namespace engine;

using namespace top_test;
namespace dos = platform::dos;

namespace {

int ProgressCalls = 0, AbortAt = 0;
int32_t LastRead = 0, LastWritten = 0;
void CountProgress(uint16_t, int32_t done, int32_t added, void*, uint16_t) {
  ++ProgressCalls;
  LastRead = done;
  LastWritten = added;
  if (ProgressCalls == AbortAt) EngineStatus = false;
}

bool FailKeys = false;
platform::Text255 KeyOfField(void* record, uint16_t keyNr) {
  if (FailKeys) EngineStatus = false;
  return platform::Text255::Cut(Field(record, keyNr));
}

// Keeps the even-numbered records (by their first field's digit) and makes
// them 4 bytes longer.
bool EvenAndLonger(void* old, void* updated, uint16_t length) {
  if (GetLong(static_cast<const uint8_t*>(old)) != 0) return false;  // deleted
  const std::string f = Field(old, 1);
  if ((f.back() - '0') % 2 != 0) return false;
  std::memset(updated, 0, size_t(length) + 4);
  std::memcpy(updated, old, length);
  std::memcpy(static_cast<uint8_t*>(updated) + length, "MORE", 4);
  return true;
}

bool ClearingConverter(void* old, void* updated, uint16_t& length) {
  NotTheOutcome(CopyUsedRecord(old, updated, length));
  EngineStatus = false;
  return true;
}

class ReorganiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    dos::ClearFaults();
    ReorgProgress = nullptr;
    ProgressCalls = AbortAt = 0;
    FailKeys = false;
    std::vector<Bytes> records;
    for (int i = 1; i <= 6; ++i)
      records.push_back(Rec("NAME" + std::to_string(i), "X" + std::to_string(7 - i), "K" + std::to_string(i)));
    MakeDatabase(Stem(), records);
    // Records 2 and 5 deleted: holes in the file and a free list.
    TestObject o;
    ASSERT_TRUE(o.Open(Stem(), false, false, false, false));
    for (int32_t ref : {2, 5}) {
      Bytes r(RecLen);
      o.FetchRecord(ref, r.data());
      o.DeleteRecord(ref, r.data());
      ASSERT_TRUE(EngineStatus);
    }
    ASSERT_TRUE(o.Close());
    original_ = ReadWhole(Stem() + ".DAT");
  }
  void TearDown() override {
    dos::ClearFaults();
    ReorgProgress = nullptr;
  }
  std::string Stem() const { return dir_ / "STOCK"; }
  void Reorganise(int32_t oldLength = RecLen, ConvertRecord convert = CopyUsedRecord) {
    ReorganizeDataFile(Stem(), RecLen, oldLength, false, 0, convert, IdentityTransform, 0);
  }
  // The data file as the reorganisation must leave it: the records in use,
  // in their old order, numbered from 1, no free list.
  void ExpectReorganised() {
    const Bytes d = ReadWhole(Stem() + ".DAT");
    ASSERT_EQ(d.size(), size_t(5 * RecLen));
    const DataHeader h = DecodeDataHeader(d.data());
    EXPECT_EQ(h.HighestRecord, 4);
    EXPECT_EQ(h.FreeHead, -1);
    EXPECT_EQ(h.FreeCount, 0);
    const char* names[] = {"NAME1", "NAME3", "NAME4", "NAME6"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Field(d.data() + (i + 1) * RecLen, 1), names[i]);
  }
  TempDir dir_;
  Bytes original_;
};

TEST_F(ReorganiseTest, RecordsInUseAreRenumberedInTheirOrderAndTheSaveFileGoes) {
  ReorgProgress = CountProgress;
  Reorganise();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ExpectReorganised();
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  EXPECT_FALSE(Exists(Stem() + ".IX"));
  EXPECT_EQ(ProgressCalls, 6);
  EXPECT_EQ(LastRead, 6);
  EXPECT_EQ(LastWritten, 4);
}

TEST_F(ReorganiseTest, StartStatesThatMustNotTouchTheData) {
  struct Case {
    const char* Name;
    std::function<void()> Prepare;
    int32_t OldLength;
    int16_t Code;
  };
  dos::Handle holder = dos::NoHandle;
  const Case cases[] = {
      {"data and save file", [&] { WriteWhole(Stem() + ".SAV", original_); }, RecLen, ErrDataAndSave},
      {"old length above 64K", [] {}, 65536, ErrSectionTooLong},
      {"old length not the file's", [] {}, RecLen + 1, ErrConsistency},
      {"data file held open elsewhere",
       [&] { holder = dos::Open(Stem() + ".DAT", dos::ReadOnly | dos::DenyNone).handle; }, RecLen, ErrHeldElsewhere},
  };
  for (const Case& c : cases) {
    WriteWhole(Stem() + ".DAT", original_);
    std::remove((Stem() + ".SAV").c_str());
    const Bytes index = ReadWhole(Stem() + ".IX");
    c.Prepare();
    Reorganise(c.OldLength);
    EXPECT_FALSE(EngineStatus) << c.Name;
    EXPECT_EQ(EngineErrorCode, c.Code) << c.Name;
    if (holder != dos::NoHandle) dos::Close(holder);
    holder = dos::NoHandle;
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), original_) << c.Name;
    EXPECT_EQ(ReadWhole(Stem() + ".IX"), index) << c.Name;
  }
}

TEST_F(ReorganiseTest, ASaveFileWithoutDataFileIsResumed) {
  std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
  Reorganise();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ExpectReorganised();
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  // Also with the keys rebuilt after it.
  std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
  ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ExpectReorganised();
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  EXPECT_TRUE(Exists(Stem() + ".IX"));
  // A resumed run that fails leaves the save file where it was.
  std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
  const Bytes save = ReadWhole(Stem() + ".SAV");
  ReorgProgress = CountProgress;
  AbortAt = 2;
  Reorganise();
  EXPECT_EQ(EngineErrorCode, ErrReorgAborted);
  EXPECT_EQ(ReadWhole(Stem() + ".SAV"), save);
  EXPECT_FALSE(Exists(Stem() + ".DAT"));
}

TEST_F(ReorganiseTest, ASaveStemOnAnotherFileSystemIsReachedByCopying) {
  std::filesystem::create_directory(dir_ / "other");
  const std::string spec = Stem() + ";" + Stem() + ";" + (dir_ / "other/STOCK");
  // The rename across file systems fails as DOS's across drives does.
  dos::InjectFault({dos::Op::Rename, 1, dos::NotSameDevice});
  ReorganizeDataFile(spec, RecLen, RecLen, false, 0, CopyUsedRecord, IdentityTransform, 0);
  dos::ClearFaults();
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ExpectReorganised();
  EXPECT_FALSE(Exists(dir_ / "other/STOCK.SAV"));
  EXPECT_FALSE(Exists(Stem() + ".IX"));
}

TEST_F(ReorganiseTest, AnAbortedRunPutsTheOldDataFileBack) {
  struct Case {
    const char* Name;
    int Abort;
    ConvertRecord Convert;
    int16_t Code;
  };
  const Case cases[] = {{"progress clears the status", 3, CopyUsedRecord, ErrReorgAborted},
                        {"converter clears the status", 0, ClearingConverter, ErrConverting}};
  for (const Case& c : cases) {
    WriteWhole(Stem() + ".DAT", original_);
    ProgressCalls = 0;
    AbortAt = c.Abort;
    ReorgProgress = c.Abort ? CountProgress : nullptr;
    Reorganise(RecLen, c.Convert);
    EXPECT_EQ(EngineErrorCode, c.Code) << c.Name;
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), original_) << c.Name;
    EXPECT_FALSE(Exists(Stem() + ".SAV")) << c.Name;
  }
}

TEST_F(ReorganiseTest, AFailedOrInterruptedWriteLosesNoRecord) {
  int failed = 0, crashed = 0;
  for (bool crash : {false, true}) {
    for (uint32_t n = 1; n < 200; ++n) {
      WriteWhole(Stem() + ".DAT", original_);
      std::remove((Stem() + ".SAV").c_str());
      dos::ClearFaults();
      if (crash)
        dos::CrashAtWrite(n);
      else
        dos::InjectFault({dos::Op::Write, n, dos::WriteFault});
      Reorganise();
      const bool ok = EngineStatus;
      const bool fired = dos::OperationCount(dos::Op::Write) >= n;
      dos::ClearFaults();
      const std::string what = std::string(crash ? "crash" : "fault") + " at write " + std::to_string(n);
      if (!fired) {
        EXPECT_TRUE(ok) << what;
        break;
      }
      if (crash) {
        ++crashed;
        // What the disk holds: the old records in the save file, or
        // in the data file, or the data file already rewritten.
        if (Exists(Stem() + ".SAV")) {
          EXPECT_EQ(ReadWhole(Stem() + ".SAV"), original_) << what;
        } else if (ReadWhole(Stem() + ".DAT") != original_) {
          ExpectReorganised();
        }
      } else if (!ok) {
        ++failed;
        EXPECT_EQ(ReadWhole(Stem() + ".DAT"), original_) << what;
        EXPECT_FALSE(Exists(Stem() + ".SAV")) << what;
      } else {
        ExpectReorganised();
      }
    }
  }
  EXPECT_GT(failed, 2);
  EXPECT_GT(crashed, 2);
}

TEST_F(ReorganiseTest, AnInterruptedReorganiseAndRebuildLosesNoRecord) {
  const Bytes index = ReadWhole(Stem() + ".IX");
  int crashed = 0;
  for (uint32_t n = 1; n < 400; n += 3) {
    WriteWhole(Stem() + ".DAT", original_);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".SAV").c_str());
    dos::ClearFaults();
    dos::CrashAtWrite(n);
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    const bool fired = dos::Crashed();
    dos::ClearFaults();
    if (!fired) break;
    ++crashed;
    const std::string what = "crash at write " + std::to_string(n);
    if (Exists(Stem() + ".SAV")) {
      EXPECT_EQ(ReadWhole(Stem() + ".SAV"), original_) << what;
      continue;
    }
    int16_t code = 0;
    const Scan s = ScanDatabase(Stem(), code);
    if (ReadWhole(Stem() + ".DAT") == original_) continue;
    // Rewritten: complete, and its keys either complete or missing.
    ExpectReorganised();
    if (code == 0)
      EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records)) << what;
    else
      EXPECT_EQ(code, 10010) << what;
  }
  EXPECT_GT(crashed, 5);
}

// Cut off anywhere, the run leaves either a finished database or the save
// file with every record beside files that never pass for a database; the
// undo then gives back the old data file, and the rebuild runs through.
TEST_F(ReorganiseTest, ARunCutOffAnywhereIsUndoneAndRunsAgain) {
  const Bytes index = ReadWhole(Stem() + ".IX");
  int crashed = 0, inDataPass = 0;
  for (uint32_t n = 1; n < 400; ++n) {
    WriteWhole(Stem() + ".DAT", original_);
    WriteWhole(Stem() + ".IX", index);
    std::remove((Stem() + ".SAV").c_str());
    dos::ClearFaults();
    dos::CrashAtWrite(n);
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    const bool fired = dos::Crashed();
    dos::ClearFaults();
    if (!fired) break;
    ++crashed;
    const std::string what = "crash at write " + std::to_string(n);
    if (!Exists(Stem() + ".SAV")) continue;
    if (Exists(Stem() + ".DAT") && !Exists(Stem() + ".IX")) {
      // The new data file alone never opens with records its header
      // does not count (as an empty database while they are written).
      ++inDataPass;
      Fileblock* b = nullptr;
      FileblockOpen(b, Stem());
      if (EngineStatus) {
        const Bytes d = ReadWhole(Stem() + ".DAT");
        EXPECT_EQ(d.size(), size_t(DecodeDataHeader(d.data()).HighestRecord + 1) * RecLen) << what;
        FileblockClose(b);
      }
    }
    ASSERT_TRUE(UndoInterruptedReorganisation(Stem())) << what << " " << EngineErrorCode;
    EXPECT_FALSE(Exists(Stem() + ".SAV")) << what;
    EXPECT_FALSE(Exists(Stem() + std::string(RebuildStemSuffix) + ".IX")) << what;
    EXPECT_FALSE(Exists(Stem() + ".IX")) << what;
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), original_) << what;
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
    ExpectReorganised();
    int16_t code = 0;
    const Scan s = ScanDatabase(Stem(), code);
    EXPECT_EQ(code, 0) << what;
    EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records)) << what;
  }
  EXPECT_GT(crashed, 5);
  EXPECT_GT(inDataPass, 0);
  // Without a save file there is nothing to undo.
  const Bytes now = ReadWhole(Stem() + ".DAT");
  EXPECT_TRUE(UndoInterruptedReorganisation(Stem()));
  EXPECT_EQ(ReadWhole(Stem() + ".DAT"), now);
  EXPECT_TRUE(Exists(Stem() + ".IX"));
}

// A save file goes back in place of the data file only beside the files a
// cut-off run leaves; beside anything else it is kept aside and the
// database stays as it is.
TEST_F(ReorganiseTest, OnlyTheRunsOwnSaveFileIsPutBack) {
  const std::string stem = Stem();
  const std::string temp = stem + std::string(RebuildStemSuffix) + ".IX";
  const Bytes index = ReadWhole(stem + ".IX");
  Bytes shortSave = original_;
  shortSave.resize(shortSave.size() - RecLen / 2);
  // A smaller database of one record, as an earlier run's data file.
  MakeDatabase(dir_ / "ONE", {Rec("ONE")});
  const Bytes one = ReadWhole(dir_ / "ONE.DAT");
  // The run's new data file: made without keys, marked until complete.
  auto newDataFile = [&] {
    FileblockCreate(stem, RecLen, 0, KeyDefinitions{});
    Bytes d = ReadWhole(stem + ".DAT");
    d[DataInUseOffset] = 1;
    WriteWhole(stem + ".DAT", d);
  };
  // The rebuild under way: the records rewritten and counted by their keys,
  // the index gone and the new one begun.
  auto rebuilding = [&](const Bytes& data) {
    WriteWhole(stem + ".DAT", data);
    std::remove((stem + ".IX").c_str());
    WriteWhole(temp, index);
  };
  struct Case {
    const char* Name;
    Bytes Save;
    std::function<void()> Beside;
    bool PutBack;
  };
  const Case cases[] = {
      {"no data file", original_, [&] { std::remove((stem + ".DAT").c_str()); }, true},
      {"a save file cut short, no data file", shortSave, [&] { std::remove((stem + ".DAT").c_str()); }, true},
      {"a data file without its header", original_, [&] { WriteWhole(stem + ".DAT", Bytes(5, 0)); }, true},
      {"a data file before its header", original_, [&] { WriteWhole(stem + ".DAT", Bytes(RecLen, 0)); }, true},
      {"the new data file", original_, newDataFile, true},
      {"the new data file beside a short save file", shortSave, newDataFile, true},
      {"the rebuild under way", original_, [&] { rebuilding(one); }, true},
      {"junk beside the database", Bytes(10, 'x'), [] {}, false},
      {"zeros and no data file", Bytes(64, 0), [&] { std::remove((stem + ".DAT").c_str()); }, false},
      {"a data file beside a database made since", one, [] {}, false},
      {"a database made since, its keys being built", one, [&] { rebuilding(original_); }, false},
  };
  for (const Case& c : cases) {
    WriteWhole(stem + ".DAT", original_);
    WriteWhole(stem + ".IX", index);
    std::remove(temp.c_str());
    for (const char* ext : {".SA1", ".SA2"}) std::remove((stem + ext).c_str());
    c.Beside();
    WriteWhole(stem + ".SAV", c.Save);
    const bool hadData = Exists(stem + ".DAT");
    const Bytes data = hadData ? ReadWhole(stem + ".DAT") : Bytes();
    EXPECT_TRUE(UndoInterruptedReorganisation(stem)) << c.Name << " " << EngineErrorCode;
    EXPECT_FALSE(Exists(stem + ".SAV")) << c.Name;
    if (c.PutBack) {
      EXPECT_EQ(ReadWhole(stem + ".DAT"), c.Save) << c.Name;
      EXPECT_FALSE(Exists(stem + ".IX")) << c.Name;
      EXPECT_FALSE(Exists(temp)) << c.Name;
      EXPECT_FALSE(Exists(stem + ".SA1")) << c.Name;
    } else {
      EXPECT_EQ(ReadWhole(stem + ".SA1"), c.Save) << c.Name;
      EXPECT_EQ(Exists(stem + ".DAT"), hadData) << c.Name;
      if (hadData) {
        EXPECT_EQ(ReadWhole(stem + ".DAT"), data) << c.Name;
      }
    }
  }
  // The next free name; the save file stays when none is free.
  WriteWhole(stem + ".SAV", Bytes(10, 'y'));
  EXPECT_TRUE(UndoInterruptedReorganisation(stem));
  EXPECT_EQ(ReadWhole(stem + ".SA2"), Bytes(10, 'y'));
  for (char n = '3'; n <= '9'; ++n) WriteWhole(stem + ".SA" + n, Bytes(1, 'z'));
  WriteWhole(stem + ".SAV", Bytes(10, 'w'));
  EXPECT_TRUE(UndoInterruptedReorganisation(stem));
  EXPECT_EQ(ReadWhole(stem + ".SAV"), Bytes(10, 'w'));
}

// A rebuild of a data file cut short, itself cut off: the short save file
// is put back, and the rebuild that follows keeps what it holds.
TEST_F(ReorganiseTest, AShortDataFileWhoseRebuildWasCutOffIsRebuiltAgain) {
  Bytes cut = original_;
  cut.resize(cut.size() - RecLen - RecLen / 2);  // NAME6 and half of NAME5 gone
  WriteWhole(Stem() + ".DAT", cut);
  int crashed = 0;
  for (uint32_t n = 1; n < 400; n += 2) {
    WriteWhole(Stem() + ".DAT", cut);
    std::remove((Stem() + ".SAV").c_str());
    dos::ClearFaults();
    dos::CrashAtWrite(n);
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    const bool fired = dos::Crashed();
    dos::ClearFaults();
    if (!fired) break;
    if (!Exists(Stem() + ".SAV")) continue;
    ++crashed;
    const std::string what = "crash at write " + std::to_string(n);
    ASSERT_TRUE(UndoInterruptedReorganisation(Stem())) << what << " " << EngineErrorCode;
    EXPECT_EQ(ReadWhole(Stem() + ".DAT"), cut) << what;
    ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
    ASSERT_TRUE(EngineStatus) << what << " " << EngineErrorCode;
    EXPECT_EQ(LastRebuildCount.Counted, 4) << what;
    EXPECT_EQ(LastRebuildCount.Kept, 3) << what;
  }
  EXPECT_GT(crashed, 5);
}

// The rebuild's temporary name belongs to it only while no database has it.
TEST_F(ReorganiseTest, ADatabaseUnderTheRebuildsTemporaryNameIsLeftAlone) {
  const std::string other = Stem() + std::string(RebuildStemSuffix);
  MakeDatabase(other, {Rec("OTHER", "ONE", "1")});
  const Bytes otherData = ReadWhole(other + ".DAT"), otherIndex = ReadWhole(other + ".IX");
  const Bytes data = ReadWhole(Stem() + ".DAT"), index = ReadWhole(Stem() + ".IX");
  bool logged = false;
  ReindexFileblock(Stem(), 3, ThreeKeys(false), false, KeyOfField, true, logged, IdentityTransform, 0);
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_EQ(ReadWhole(other + ".DAT"), otherData);
  EXPECT_EQ(ReadWhole(other + ".IX"), otherIndex);
  EXPECT_EQ(ReadWhole(Stem() + ".DAT"), data);
  EXPECT_EQ(ReadWhole(Stem() + ".IX"), index);
  ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(ReadWhole(other + ".DAT"), otherData);
  EXPECT_EQ(ReadWhole(other + ".IX"), otherIndex);
  EXPECT_EQ(ReadWhole(Stem() + ".DAT"), data);
  // The undo of a run cut off leaves it alone as well.
  std::filesystem::rename(Stem() + ".DAT", Stem() + ".SAV");
  EXPECT_TRUE(UndoInterruptedReorganisation(Stem()));
  EXPECT_EQ(ReadWhole(other + ".IX"), otherIndex);
  EXPECT_EQ(ReadWhole(Stem() + ".DAT"), data);
  // Once that database is gone, a leftover index of the name is the rebuild's.
  std::remove((other + ".DAT").c_str());
  ReorganizeAndRebuild(Stem(), RecLen, 3, ThreeKeys(false), KeyOfField);
  EXPECT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(Exists(other + ".IX"));
}

TEST_F(ReorganiseTest, ConvertingAndRebuildingGivesTheNewLayoutWithItsKeys) {
  ReorganizeConvertAndRebuild(Stem(), RecLen + 4, 3, ThreeKeys(false), RecLen, KeyOfField, EvenAndLonger);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  int16_t code = 0;
  const Scan s = ScanDatabase(Stem(), code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(s.Records.size(), 2u);  // NAME4 and NAME6
  EXPECT_EQ(s.Records.at(1).size(), size_t(RecLen + 4));
  EXPECT_EQ(Field(s.Records.at(1).data(), 1), "NAME4");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Records.at(2).data()) + RecLen, 4), "MORE");
  EXPECT_EQ(KeySets(s), ExpectedKeys(s.Records));
}

TEST_F(ReorganiseTest, ARebuildThatFailsAfterTheConversionPutsTheOldDataBack) {
  FailKeys = true;
  ReorganizeConvertAndRebuild(Stem(), RecLen + 4, 3, ThreeKeys(false), RecLen, KeyOfField, EvenAndLonger);
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, ErrBuildingKey);
  EXPECT_EQ(ReadWhole(Stem() + ".DAT"), original_);
  EXPECT_FALSE(Exists(Stem() + ".SAV"));
  // The old index is gone: the next open asks for a rebuild.
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem());
  EXPECT_EQ(EngineErrorCode, 10010);
}

TEST_F(ReorganiseTest, LongRecordsAndLittleMemory) {
  // 20,000 bytes per record: no write buffer, each record stored on its own.
  const std::string big = dir_ / "BIG";
  FileblockCreate(big, 20000, 0, KeyDefinitions{});
  ASSERT_TRUE(EngineStatus);
  Fileblock* b = nullptr;
  FileblockOpen(b, big);
  ASSERT_TRUE(EngineStatus);
  for (int i = 0; i < 3; ++i) {
    Bytes r = Rec("BIG" + std::to_string(i), "", "", 20000);
    int32_t ref = 0;
    StoreNewRecord(b, ref, r.data(), 20000);
    ASSERT_TRUE(EngineStatus);
  }
  FreeRecord(b, 2);
  FileblockClose(b);
  ReorganizeDataFile(big, 20000, 20000, false, 0, CopyUsedRecord, IdentityTransform, 0);
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  const Bytes d = ReadWhole(big + ".DAT");
  ASSERT_EQ(d.size(), size_t(3 * 20000));
  EXPECT_EQ(Field(d.data() + 40000, 1), "BIG2");

  // Memory for only part of the caches: they give memory back and the run
  // still succeeds.
  {
    platform::heap::BudgetScope budget(12000);
    Reorganise();
  }
  ASSERT_TRUE(EngineStatus) << EngineErrorCode;
  ExpectReorganised();
}

}  // namespace
