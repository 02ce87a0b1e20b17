/*
 * Runs the engine's file operations against real files in a temporary directory and checks the
 * returned outcome, the engine's global status words and the bytes left on disk. Most calls pass
 * through Report, which puts a failure into those words, where the first one stays until
 * ClearEngineStatus. Failures come either from real conditions, such as a missing file or a locked
 * region, or from faults injected below the engine. The counters kept beside those faults show how
 * many system calls an operation took. The closing tests, on names, clock and version, need no
 * directory and so run without the fixture.
 */
#include "engine/doslayer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/status.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace dos = platform::dos;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own and resets the process-wide state the tests
// change: injected faults, operation counts, status words and the commit switch. Without the
// reset, a failure left standing by one test would hide the code expected by the next.
class DosLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/doslayer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dos::ClearFaults();
    ClearEngineStatus();
    UseCommitFunction = true;
  }
  void TearDown() override {
    dos::ClearFaults();
    // Several tests end with files still open. Closing them here, before the directory goes, lets
    // the next test count open handles from zero.
    dos::CloseAllHandles();
    // CommitPaths switches this off and may stop early at a fatal assertion, so it is put back
    // here too.
    UseCommitFunction = true;
    ClearEngineStatus();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Opening the stream truncates, so a loop can reset the same file for each case. The temporary
  // stream is closed at the end of the statement, which puts the bytes in the file before the
  // engine opens it.
  void WriteHostFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // Reads without the engine, so a fault in its own reading cannot hide a wrong write. A missing
  // file gives an empty string, which is why tests of absence use HostExists.
  std::string ReadHostFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HostExists(const std::string& name) const { return fs::exists(Path(name)); }

  // Only sets the name; the handle stays -1 until an open or create. EXPECT is used because ASSERT
  // cannot return from a function that has a result.
  FileEntry Entry(const std::string& name) const {
    FileEntry e;
    EXPECT_TRUE(Report(InitFileEntry(e, Path(name))));
    return e;
  }
  // Opens for reading and writing. The handle travels in the returned copy, so the caller closes
  // that copy or leaves it to TearDown.
  FileEntry Opened(const std::string& name, bool shared = false) {
    FileEntry e = Entry(name);
    EXPECT_TRUE(Report(DosOpenFile(e, shared, false)));
    return e;
  }

  std::string dir_;
};

// Checks the words left by the first failure since the last ClearEngineStatus, so a test must
// clear them between two failures. A dosError of 0 means that the system call itself reported no
// error, as with a short transfer.
void ExpectFailure(int16_t code, uint16_t dosError, uint16_t function) {
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, code);
  EXPECT_EQ(FirstDosError, dosError);
  EXPECT_EQ(FirstDosFunction, function);
}

// Each operation, driven into a DOS error by the fault hook, gives the engine code
// of its row and keeps the DOS error and the function word.
TEST_F(DosLayer, EachDosErrorMapsToTheOperationsEngineCode) {
  WriteHostFile("a.dat", "0123456789");
  struct Case {
    const char* what;
    dos::Op op;
    uint16_t error;
    int16_t code;
    // The high byte is the DOS call and the low byte its mode or subfunction: 0x3DC2 is call 0x3D
    // with mode 0xC2.
    uint16_t function;
    std::function<bool(FileEntry&)> call;
  };
  auto openShared = [](FileEntry& e) { return Report(DosOpenFile(e, true, false)); };
  auto openExcl = [](FileEntry& e) { return Report(DosOpenFile(e, false, false)); };
  auto openRo = [](FileEntry& e) { return Report(DosOpenFile(e, false, true)); };
  auto openRoShared = [](FileEntry& e) { return Report(DosOpenFile(e, true, true)); };
  auto create = [](FileEntry& e) { return Report(DosCreateFile(e)); };
  auto erase = [](FileEntry& e) { return Report(DosEraseFile(e)); };
  auto rename = [this](FileEntry& e) { return Report(DosRenameFile(e, Path("b.dat"))); };
  // This and the following operations need an open file first. The fault is set for their own
  // operation, so the open passes and the failure comes from the second call.
  auto close = [](FileEntry& e) { return Report(DosOpenFile(e, false, false)) && Report(DosCloseFile(e)); };
  auto seek = [](FileEntry& e) { return Report(DosOpenFile(e, false, false)) && Report(DosSeek(e, 4)); };
  // The size is found by seeking to the end, so its fault is set on Seek; only the function word,
  // 0x4202 against 0x4200, tells it from a plain seek.
  auto size = [](FileEntry& e) {
    uint32_t s = 99;
    return Report(DosOpenFile(e, false, false)) && Report(DosFileSize(e, s));
  };
  auto read = [](FileEntry& e) {
    char b[4];
    return Report(DosOpenFile(e, false, false)) && Report(ReadExact(e, b, 4));
  };
  auto write = [](FileEntry& e) { return Report(DosOpenFile(e, false, false)) && Report(WriteExact(e, "abcd", 4)); };

  // The same DOS error can map differently by operation: error 2 gives 9903 on an open but 10140
  // on a create. An error without a code of its own for the operation falls to 10140. The open
  // rows also fix the mode byte: 0x92 exclusive, 0xC2 shared, 0x90 read-only and 0xC0 for both.
  const Case cases[] = {
      {"open shared", dos::Op::Open, 5, 10140, 0x3DC2, openShared},
      {"open exclusive", dos::Op::Open, 5, 10140, 0x3D92, openExcl},
      {"open read-only", dos::Op::Open, 5, 10140, 0x3D90, openRo},
      {"open read-only shared", dos::Op::Open, 32, 10140, 0x3DC0, openRoShared},
      {"open 2", dos::Op::Open, 2, 9903, 0x3D92, openExcl},
      {"open 3", dos::Op::Open, 3, 9900, 0x3D92, openExcl},
      {"open 4", dos::Op::Open, 4, 9901, 0x3D92, openExcl},
      {"open 12", dos::Op::Open, 12, 9908, 0x3D92, openExcl},
      {"create 3", dos::Op::Create, 3, 9900, 0x3C00, create},
      {"create 4", dos::Op::Create, 4, 9901, 0x3C00, create},
      {"create 2", dos::Op::Create, 2, 10140, 0x3C00, create},
      {"create 5", dos::Op::Create, 5, 10140, 0x3C00, create},
      {"close 6", dos::Op::Close, 6, 9904, 0x3E00, close},
      {"close 5", dos::Op::Close, 5, 10140, 0x3E00, close},
      {"erase 2", dos::Op::Erase, 2, 9903, 0x4100, erase},
      {"erase 3", dos::Op::Erase, 3, 9900, 0x4100, erase},
      {"erase 5", dos::Op::Erase, 5, 10140, 0x4100, erase},
      {"rename 2", dos::Op::Rename, 2, 9903, 0x5600, rename},
      {"rename 3", dos::Op::Rename, 3, 9900, 0x5600, rename},
      {"rename 17", dos::Op::Rename, 17, 9900, 0x5600, rename},
      {"rename 5", dos::Op::Rename, 5, 10140, 0x5600, rename},
      {"seek 6", dos::Op::Seek, 6, 9904, 0x4200, seek},
      {"seek 31", dos::Op::Seek, 31, 10140, 0x4200, seek},
      {"size 6", dos::Op::Seek, 6, 9904, 0x4202, size},
      {"size 31", dos::Op::Seek, 31, 10140, 0x4202, size},
      {"read 6", dos::Op::Read, 6, 9904, 0x3F00, read},
      {"read 33", dos::Op::Read, 33, 10140, 0x3F00, read},
      {"write 6", dos::Op::Write, 6, 9904, 0x4000, write},
      {"write 29", dos::Op::Write, 29, 10140, 0x4000, write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::ClearFaults();
    ClearEngineStatus();
    dos::Fault f;
    f.op = c.op;
    f.error = c.error;
    dos::InjectFault(f);
    FileEntry e = Entry("a.dat");
    EXPECT_FALSE(c.call(e));
    ExpectFailure(c.code, c.error, c.function);
    // The seek, size, read and write cases stop with their file still open. The faults are cleared
    // first so that none of them can hit this close.
    if (e.Handle != -1) {
      dos::ClearFaults();
      EXPECT_TRUE(Report(DosCloseFile(e)));
    }
    // An injected close failure leaves the handle open underneath.
    if (c.op == dos::Op::Close) dos::CloseAllHandles();
    EXPECT_EQ(dos::OpenHandleCount(), 0u);
    // Holds for the erase and rename rows as well: an injected failure must leave the file under
    // its old name.
    EXPECT_TRUE(HostExists("a.dat"));
  }
}

// A failed step returns its failure and notes its system call; the status
// words change only where the outcome is reported, and a success reported
// later leaves that failure standing.
TEST_F(DosLayer, AFailureReachesTheStatusWordsWhereItIsReported) {
  FileEntry missing = Entry("missing.dat");
  // Called without Report on purpose: the DOS error is noted at once, while the engine code
  // travels only in the outcome.
  const Outcome opened = DosOpenFile(missing, false, false);
  EXPECT_FALSE(opened.Ok());
  EXPECT_EQ(opened.Code(), 9903);
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 0);
  EXPECT_EQ(FirstDosError, 2);

  EXPECT_FALSE(Report(opened));
  ExpectFailure(9903, 2, 0x3D92);
  // A default Outcome is a success. Reporting it must not clear the words, or a later good step
  // would hide an earlier failure.
  EXPECT_TRUE(Report(Outcome()));
  ExpectFailure(9903, 2, 0x3D92);
  // Turns the standing status back into an outcome, so the failure can be passed on by return
  // value.
  EXPECT_EQ(StatusFailure().Code(), 9903);

  // Drops only the DOS error and function word; the engine's failure stays until
  // ClearEngineStatus.
  ForgetDosNotes();
  EXPECT_EQ(FirstDosError, 0);
  EXPECT_EQ(FirstDosFunction, 0);
  EXPECT_FALSE(EngineStatus);
}

TEST_F(DosLayer, OpenAndCreateAgainstRealFiles) {
  FileEntry missing = Entry("missing.dat");
  EXPECT_FALSE(Report(DosOpenFile(missing, false, false)));
  ExpectFailure(9903, 2, 0x3D92);
  EXPECT_EQ(missing.Handle, -1);

  ClearEngineStatus();
  FileEntry created = Entry("new.dat");
  // A create leaves the new file open, so it has to be closed like an opened one.
  ASSERT_TRUE(Report(DosCreateFile(created)));
  EXPECT_NE(created.Handle, -1);
  EXPECT_TRUE(EngineStatus);
  ASSERT_TRUE(Report(DosCloseFile(created)));
  EXPECT_EQ(created.Handle, -1);
  EXPECT_TRUE(HostExists("new.dat"));

  // A name differing only in case finds the file.
  WriteHostFile("addresses.dat", "x");
  FileEntry upper = Entry("ADDRESSES.DAT");
  EXPECT_TRUE(FileEntryExists(upper));
  EXPECT_TRUE(Report(DosOpenFile(upper, true, true)));
  EXPECT_TRUE(Report(DosCloseFile(upper)));
  EXPECT_TRUE(EngineStatus);
}

TEST_F(DosLayer, SharingBetweenHandles) {
  WriteHostFile("s.dat", "0123456789");
  // The second open succeeds only when both sides ask for sharing. An exclusive holder refuses a
  // shared open, and a shared holder refuses an exclusive one.
  struct Case {
    bool firstShared, secondShared, secondOk;
  } cases[] = {{false, false, false}, {true, true, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    ClearEngineStatus();
    FileEntry a = Opened("s.dat", c.firstShared);
    FileEntry b = Entry("s.dat");
    EXPECT_EQ(Report(DosOpenFile(b, c.secondShared, false)), c.secondOk);
    if (!c.secondOk) {
      EXPECT_EQ(EngineErrorCode, 10140);
      EXPECT_EQ(FirstDosError, 32);
    } else {
      EXPECT_TRUE(Report(DosCloseFile(b)));
    }
    EXPECT_TRUE(Report(DosCloseFile(a)));
  }
}

TEST_F(DosLayer, EraseAndRenameOfAFileOpenElsewhereAreRefused) {
  WriteHostFile("o.dat", "abc");
  WriteHostFile("other.dat", "zzz");
  // Even a holder that allows sharing blocks an erase or rename. The entry used for those has no
  // handle itself, so the refusal comes from this one.
  FileEntry holder = Opened("o.dat", true);
  FileEntry e = Entry("o.dat");
  EXPECT_FALSE(Report(DosEraseFile(e)));
  EXPECT_EQ(EngineErrorCode, 10140);
  ClearEngineStatus();
  EXPECT_FALSE(Report(DosRenameFile(e, Path("p.dat"))));
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_TRUE(Report(DosCloseFile(holder)));
  EXPECT_TRUE(HostExists("o.dat"));

  // Onto an existing name: refused, both files kept.
  ClearEngineStatus();
  EXPECT_FALSE(Report(DosRenameFile(e, Path("other.dat"))));
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_EQ(ReadHostFile("other.dat"), "zzz");

  ClearEngineStatus();
  EXPECT_TRUE(Report(DosRenameFile(e, Path("p.dat"))));
  EXPECT_EQ(e.NameView(), Path("o.dat"));  // the entry keeps its name
  EXPECT_EQ(ReadHostFile("p.dat"), "abc");
  // The rename left the old name in its entry, so erasing the renamed file takes an entry made
  // from the new name.
  FileEntry p = Entry("p.dat");
  EXPECT_TRUE(Report(DosEraseFile(p)));
  EXPECT_FALSE(HostExists("p.dat"));
  EXPECT_TRUE(EngineStatus);
}

TEST_F(DosLayer, ReadOverARegionLockedByAnotherHandleFails) {
  WriteHostFile("l.dat", std::string(100, 'x'));
  FileEntry a = Opened("l.dat", true);
  FileEntry b = Opened("l.dat", true);
  // Locks bytes 10 to 19 for the first handle.
  ASSERT_TRUE(dos::Lock(a.Handle, 10, 10).Ok());
  char buf[30];
  EXPECT_TRUE(Report(ReadFileAt(a, 0, 30, buf)));  // the owner reads through its own lock
  EXPECT_TRUE(Report(ReadFileAt(b, 0, 10, buf)));  // outside the region
  // Covers bytes 5 to 14, so half of it lies in the locked region. The whole read fails with error
  // 33; the free bytes 5 to 9 do not count as a partial success.
  EXPECT_FALSE(Report(ReadFileAt(b, 5, 10, buf)));
  ExpectFailure(10140, 33, 0x3F00);
  ClearEngineStatus();
  EXPECT_FALSE(Report(WriteFileAt(b, 15, 2, "yy")));
  ExpectFailure(10140, 33, 0x4000);
  // Unlocks with the same start and length as the lock; the read refused above then passes.
  EXPECT_TRUE(dos::Unlock(a.Handle, 10, 10).Ok());
  ClearEngineStatus();
  EXPECT_TRUE(Report(ReadFileAt(b, 5, 10, buf)));
}

TEST_F(DosLayer, ShortReadAtTheEndIsAReadErrorWithoutDosError) {
  WriteHostFile("ten.dat", "0123456789");
  FileEntry e = Opened("ten.dat");
  char buf[21];
  // The file ends at position 10, so none of the 21 bytes arrive. DOS counts that as a successful
  // read of 0 bytes, and the engine has to find the failure by comparing counts.
  EXPECT_FALSE(Report(ReadFileAt(e, 10, 21, buf)));
  ExpectFailure(10070, 0, 0x3F00);
  // A short read after an earlier failure keeps the earlier code.
  SetEngineError(ErrInvalidHandle);
  EXPECT_FALSE(Report(ReadFileAt(e, 5, 21, buf)));
  EXPECT_EQ(EngineErrorCode, 9904);
}

TEST_F(DosLayer, InjectedWriteFailureAndShortWrite) {
  FileEntry e = Entry("w.dat");
  ASSERT_TRUE(Report(DosCreateFile(e)));

  dos::Fault fail;
  fail.op = dos::Op::Write;
  fail.error = 29;
  dos::InjectFault(fail);
  EXPECT_FALSE(Report(WriteFileAt(e, 0, 4, "abcd")));
  ExpectFailure(10140, 29, 0x4000);

  ClearEngineStatus();
  // The system call reports success but takes only 2 of the 4 bytes. The engine must notice the
  // difference itself, which gives 10075 with no DOS error.
  dos::Fault shortw;
  shortw.op = dos::Op::Write;
  shortw.short_transfer = true;
  shortw.short_count = 2;
  dos::InjectFault(shortw);
  EXPECT_FALSE(Report(WriteFileAt(e, 0, 4, "abcd")));
  ExpectFailure(10075, 0, 0x4000);

  // The second piece of a long write fails: the first failure is what stays.
  ClearEngineStatus();
  // Long enough to need two writes, 65520 bytes and then 4480, so a fault on the second write
  // strikes after part of the data is out.
  std::vector<uint8_t> big(70000, 7);
  dos::Fault second;
  second.op = dos::Op::Write;
  second.nth = 2;
  second.error = 39;
  dos::InjectFault(second);
  EXPECT_FALSE(Report(WriteFileAt(e, 0, int64_t(big.size()), big.data())));
  ExpectFailure(10140, 39, 0x4000);
}

TEST_F(DosLayer, InjectedCrashSurfacesAsEngineCodes) {
  WriteHostFile("c.dat", "0123456789");
  FileEntry e = Opened("c.dat");
  // The first write from here on is the one that stops the machine.
  dos::CrashAtWrite(1);
  // The machine has stopped: the write seems to succeed, but nothing reached the disk.
  EXPECT_TRUE(Report(WriteFileAt(e, 10, 5, "ABCDE")));
  EXPECT_TRUE(dos::Crashed());
  char buf[5];
  // The five bytes were dropped, so the file still ends at 10 and the read comes up short, without
  // a DOS error.
  EXPECT_FALSE(Report(ReadFileAt(e, 10, 5, buf)));
  ExpectFailure(10070, 0, 0x3F00);
  ClearEngineStatus();
  FileEntry n = Entry("n.dat");
  EXPECT_FALSE(Report(DosCreateFile(n)));
  ExpectFailure(10140, 5, 0x3C00);
  EXPECT_EQ(ReadHostFile("c.dat"), "0123456789");
}

TEST_F(DosLayer, WriteOfZeroBytesSetsTheEnd) {
  WriteHostFile("t.dat", "0123456789");
  FileEntry e = Opened("t.dat");
  // In DOS a write of no bytes sets the file's end at the current position, here cutting ten bytes
  // to one. No data is read, so the pointer may be null.
  EXPECT_TRUE(Report(WriteFileAt(e, 1, 0, nullptr)));
  uint32_t size = 0;
  EXPECT_TRUE(Report(DosFileSize(e, size)));
  EXPECT_EQ(size, 1u);
  // The same call past the end grows the file: one kept byte and 299 zeros make 300.
  EXPECT_TRUE(Report(WriteFileAt(e, 300, 0, nullptr)));
  EXPECT_TRUE(Report(DosFileSize(e, size)));
  EXPECT_EQ(size, 300u);
  EXPECT_TRUE(Report(DosCloseFile(e)));
  std::string bytes = ReadHostFile("t.dat");
  EXPECT_EQ(bytes, "0" + std::string(299, '\0'));
}

TEST_F(DosLayer, LongTransfersRoundTripInPieces) {
  FileEntry e = Entry("big.dat");
  ASSERT_TRUE(Report(DosCreateFile(e)));
  std::vector<uint8_t> out(200000);
  // The i / 251 term shifts the pattern, so pieces written in the wrong order would show: bytes
  // 65520 apart differ by 149 or 150 modulo 256.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + i / 251);
  // Also resets the operation counts, so the check below sees just this write.
  dos::ClearFaults();
  EXPECT_TRUE(Report(WriteFileAt(e, 3, int64_t(out.size()), out.data())));
  EXPECT_EQ(dos::OperationCount(dos::Op::Write), 4u);  // 3 x 65520 + 3440
  std::vector<uint8_t> in(out.size());
  EXPECT_TRUE(Report(ReadFileAt(e, 3, int64_t(in.size()), in.data())));
  EXPECT_EQ(in, out);
  uint32_t size = 0;
  EXPECT_TRUE(Report(DosFileSize(e, size)));
  EXPECT_EQ(size, 200003u);
  EXPECT_TRUE(EngineStatus);
}

TEST_F(DosLayer, PositionsOutsideThe32BitRangeAreRefused) {
  FileEntry e = Entry("p.dat");
  ASSERT_TRUE(Report(DosCreateFile(e)));
  dos::ClearFaults();
  // One below the range, one just above it, and one far above. Cut to 32 bits, 0x100000000 would
  // become 0 and the write would land on the start of the file.
  for (int64_t pos : {int64_t(-1), int64_t(0x100000000ll), int64_t(0x7FFFFFFFll) * 3}) {
    ClearEngineStatus();
    EXPECT_FALSE(Report(DosSeek(e, pos)));
    EXPECT_EQ(EngineErrorCode, 10140);
    ClearEngineStatus();
    EXPECT_FALSE(Report(WriteFileAt(e, pos, 4, "abcd")));
    EXPECT_EQ(EngineErrorCode, 10140);
  }
  ClearEngineStatus();
  // The start is in range but the end is not: 0xFFFFFFFE + 4 is 0x100000002.
  EXPECT_FALSE(Report(WriteFileAt(e, 0xFFFFFFFEll, 4, "abcd")));  // would pass the last position
  // The counts run since before the loop, so they show that each refusal above came before any
  // seek or write.
  EXPECT_EQ(dos::OperationCount(dos::Op::Write), 0u);
  EXPECT_EQ(dos::OperationCount(dos::Op::Seek), 0u);
}

TEST_F(DosLayer, WriteZerosOnBothPaths) {
  struct Case {
    int64_t count;
    bool smallHeap;
    // The number of write calls tells which path ran, since the resulting file looks the same on
    // both.
    uint32_t writes;
  } cases[] = {
      {5000, false, 1},                       // one heap buffer
      {5000, true, 5},                        // 1 KB pieces: 4 x 1024 + 904
      {1024, false, 1},                       // the fixed buffer
      {2048, true, 2},  {100000, false, 98},  // above the heap-buffer limit: 97 x 1024 + 672
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    WriteHostFile("z.dat", std::string(10, 'x'));
    FileEntry e = Opened("z.dat");
    dos::ClearFaults();
    ClearEngineStatus();
    {
      std::unique_ptr<platform::heap::BudgetScope> budget;
      // With 512 bytes of heap the larger buffer cannot be had, which forces the fixed 1 KB one.
      // The block ends the budget before the checks.
      if (c.smallHeap) budget = std::make_unique<platform::heap::BudgetScope>(512);
      EXPECT_TRUE(Report(WriteZeros(e, 4, c.count)));
    }
    EXPECT_EQ(dos::OperationCount(dos::Op::Write), c.writes);
    EXPECT_TRUE(Report(DosCloseFile(e)));
    std::string bytes = ReadHostFile("z.dat");
    // Writing starts at 4 in a file of ten, so the zeros must cover the last six old bytes and
    // then extend the file.
    ASSERT_EQ(bytes.size(), size_t(4 + c.count));
    EXPECT_EQ(bytes.substr(0, 4), "xxxx");
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), std::string::npos);
  }
  // No zeros to write truncates nothing.
  WriteHostFile("z.dat", std::string(10, 'x'));
  FileEntry e = Opened("z.dat");
  // A count of zero must not reach DOS as a write of no bytes, which would cut the file to 2.
  EXPECT_TRUE(Report(WriteZeros(e, 2, 0)));
  EXPECT_TRUE(Report(DosCloseFile(e)));
  EXPECT_EQ(ReadHostFile("z.dat"), std::string(10, 'x'));
}

TEST_F(DosLayer, CopyFileCopiesAndCanDeleteTheSource) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += char('a' + i % 26);
  WriteHostFile("src.dat", content);
  // The last argument asks for the source to be erased once the copy is complete.
  EXPECT_TRUE(Report(CopyFile(Path("src.dat"), Path("dst.sav"), false)));
  EXPECT_EQ(ReadHostFile("dst.sav"), content);
  EXPECT_TRUE(HostExists("src.dat"));
  EXPECT_TRUE(Report(CopyFile(Path("dst.sav"), Path("back.dat"), true)));
  EXPECT_EQ(ReadHostFile("back.dat"), content);
  EXPECT_FALSE(HostExists("dst.sav"));
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(dos::OpenHandleCount(), 0u);

  // A small heap still copies, with 1 KB buffers.
  platform::heap::BudgetScope budget(3000);
  EXPECT_TRUE(Report(CopyFile(Path("src.dat"), Path("small.dat"), false)));
  EXPECT_EQ(ReadHostFile("small.dat"), content);
}

TEST_F(DosLayer, FailedCopyLeavesNoPartialDestination) {
  WriteHostFile("src.dat", std::string(100000, 's'));
  // The second read or write is made to fail so that the destination already exists and must be
  // removed again. The entry with kCount sets no fault and fails by lack of memory instead.
  struct Case {
    const char* what;
    dos::Op op;
    uint32_t nth;
    int16_t code;
    bool tinyHeap;
  } cases[] = {
      {"read fails", dos::Op::Read, 2, 10140, false},
      {"write fails", dos::Op::Write, 2, 10140, false},
      {"close of dest fails", dos::Op::Close, 2, 10140, false},
      {"no memory", dos::Op::kCount, 0, 10411, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::ClearFaults();
    ClearEngineStatus();
    if (c.op != dos::Op::kCount) {
      dos::Fault f;
      f.op = c.op;
      f.nth = c.nth;
      dos::InjectFault(f);
    }
    {
      std::unique_ptr<platform::heap::BudgetScope> budget;
      // 1000 bytes cannot hold even one 1 KB buffer, whereas the 3000 of the copy test above is
      // enough.
      if (c.tinyHeap) budget = std::make_unique<platform::heap::BudgetScope>(1000);
      // Asks for the source to be erased, so the check below proves that a failed copy gives up
      // that step.
      EXPECT_FALSE(Report(CopyFile(Path("src.dat"), Path("dst.sav"), true)));
    }
    EXPECT_FALSE(EngineStatus);
    EXPECT_EQ(EngineErrorCode, c.code);
    EXPECT_FALSE(HostExists("dst.sav"));
    EXPECT_EQ(ReadHostFile("src.dat"), std::string(100000, 's'));
    EXPECT_EQ(dos::OpenHandleCount(), 0u);
  }

  // A destination that someone else holds open is not ours to erase.
  dos::ClearFaults();
  ClearEngineStatus();
  WriteHostFile("held.sav", "keep");
  FileEntry holder = Opened("held.sav", true);
  // The destination cannot be created while the holder has it open. The clean-up after a failure
  // must therefore erase only a file that this copy created.
  EXPECT_FALSE(Report(CopyFile(Path("src.dat"), Path("held.sav"), false)));
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_TRUE(Report(DosCloseFile(holder)));
  EXPECT_EQ(ReadHostFile("held.sav"), "keep");
  EXPECT_EQ(dos::OpenHandleCount(), 0u);

  // A copy onto itself, under another case, loses nothing.
  ClearEngineStatus();
  // Names are found whatever their case, so this destination is the source. Creating it would
  // empty the file before a byte was read.
  EXPECT_FALSE(Report(CopyFile(Path("src.dat"), Path("SRC.DAT"), true)));
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_EQ(ReadHostFile("src.dat"), std::string(100000, 's'));
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(DosLayer, CommitPaths) {
  WriteHostFile("k.dat", "0123456789");
  bool done = false;

  FileEntry e = Opened("k.dat");
  // Not written since it was opened: nothing to commit.
  EXPECT_TRUE(Report(CommitFile(e, done, false)));
  EXPECT_TRUE(done);
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 0u);
  // Written in place: fdatasync; grown or cut: fsync.
  const uint32_t syncs = dos::SyncCount(), dataSyncs = dos::DataSyncCount();
  // Overwrites one byte inside the ten, so the size is unchanged and flushing the data is enough.
  ASSERT_TRUE(Report(WriteFileAt(e, 2, 1, "x")));
  EXPECT_TRUE(Report(CommitFile(e, done, false)));
  EXPECT_EQ(dos::DataSyncCount(), dataSyncs + 1);
  EXPECT_EQ(dos::SyncCount(), syncs);
  EXPECT_FALSE(e.Written);
  // Cuts the file to four bytes. The size changes, so the full sync is needed.
  ASSERT_TRUE(Report(WriteFileAt(e, 4, 0, nullptr)));
  EXPECT_TRUE(Report(CommitFile(e, done, false)));
  EXPECT_EQ(dos::SyncCount(), syncs + 1);
  EXPECT_EQ(dos::DataSyncCount(), dataSyncs + 1);
  EXPECT_EQ(dos::OperationCount(dos::Op::Commit), 2u);
  dos::ClearFaults();

  // No commit function: the flush goes through a duplicate handle.
  dos::Fault nofn;
  nofn.op = dos::Op::Commit;
  // Error 1 is read as the function being unavailable, not as a failed flush, so it leads to the
  // other way of committing and leaves the status good.
  nofn.error = 1;
  dos::InjectFault(nofn);
  done = false;
  // Set by hand because a commit of an unwritten file returns early and would not reach the fault.
  e.Written = true;
  EXPECT_TRUE(Report(CommitFile(e, done, false)));
  EXPECT_TRUE(done);
  EXPECT_EQ(dos::OperationCount(dos::Op::Duplicate), 1u);
  EXPECT_TRUE(EngineStatus);

  // A failed flush is reported, never passed over to a second flush.
  dos::ClearFaults();
  dos::Fault eio;
  eio.op = dos::Op::Commit;
  eio.error = 31;
  dos::InjectFault(eio);
  e.Written = true;
  // Falling back here could report success for data the first flush had lost, so the duplicate
  // count must stay 0.
  EXPECT_FALSE(Report(CommitFile(e, done, false)));
  EXPECT_FALSE(done);
  ExpectFailure(10075, 31, 0x6800);
  EXPECT_EQ(dos::OperationCount(dos::Op::Duplicate), 0u);

  // No handle for the duplicate: a shared file fails, an unshared one is reopened.
  UseCommitFunction = false;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    dos::ClearFaults();
    ClearEngineStatus();
    dos::Fault nodup;
    nodup.op = dos::Op::Duplicate;
    nodup.error = 4;
    dos::InjectFault(nodup);
    // Moves away from the start so that the position of 0 after a reopen can be told from one left
    // alone.
    ASSERT_TRUE(Report(DosSeek(e, 7)));
    int16_t before = e.Handle;
    // Starts as true so that the check proves CommitFile sets it to false.
    done = true;
    e.Written = true;
    bool ok = Report(CommitFile(e, done, shared));
    // False in both rounds: the return value tells failure from success, and success with done
    // false means that the file was reopened.
    EXPECT_FALSE(done);
    if (shared) {
      EXPECT_FALSE(ok);
      ExpectFailure(10150, 4, 0x4500);
      // The shared file keeps its handle: closing it to reopen would give up its locks.
      EXPECT_EQ(e.Handle, before);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(EngineStatus);
      ASSERT_NE(e.Handle, -1);
      EXPECT_EQ(dos::Position(e.Handle).count, 0u);  // the caller restores its position
      char c;
      EXPECT_TRUE(Report(ReadExact(e, &c, 1)));
      EXPECT_EQ(c, '0');
    }
  }
  EXPECT_TRUE(Report(DosCloseFile(e)));
  EXPECT_EQ(dos::OpenHandleCount(), 0u);
}

TEST_F(DosLayer, CriticalErrorWinsAndLeaksNoHandle) {
  WriteHostFile("d.dat", "x");
  FileEntry e = Entry("d.dat");
  // Stands for a critical error raised while the call runs. The open itself would work, yet the
  // flag must win and the handle just obtained must be closed.
  DriveNotReadyFlag = true;
  EXPECT_FALSE(Report(DosOpenFile(e, false, false)));
  EXPECT_EQ(EngineErrorCode, 10110);
  EXPECT_EQ(e.Handle, -1);
  EXPECT_EQ(dos::OpenHandleCount(), 0u);

  ClearEngineStatus();
  PendingIoResult = 152;
  // The file exists, but with an error pending the answer is false and the status carries the
  // reason.
  EXPECT_FALSE(FileEntryExists(e));
  EXPECT_EQ(EngineErrorCode, 10110);

  ClearEngineStatus();
  e = Opened("d.dat");
  AccessFailedFlag = true;
  char c;
  EXPECT_FALSE(Report(ReadExact(e, &c, 1)));
  EXPECT_EQ(EngineErrorCode, 10140);
  // The read had no DOS error; the failure comes from the flag alone.
  EXPECT_EQ(FirstDosError, 0);
}

TEST_F(DosLayer, ExistsAndSharingRetryLeaveTheStatus) {
  WriteHostFile("here.dat", "x");
  EXPECT_TRUE(FileNameExists(Path("here.dat")));
  // A missing file is an answer and not a failure: the engine status stays good, though the DOS
  // error and function word are still noted.
  EXPECT_FALSE(FileNameExists(Path("gone.dat")));
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(FirstDosError, 2);
  EXPECT_EQ(FirstDosFunction, 0x4300);

  ClearEngineStatus();
  EXPECT_TRUE(SetSharingRetry(1, 0));
  EXPECT_EQ(FirstDosFunction, 0x440B);
  EXPECT_TRUE(EngineStatus);
}

TEST_F(DosLayer, NamesAreRefusedNeverCut) {
  FileEntry e;
  std::string fits(255, 'a');
  EXPECT_TRUE(Report(InitFileEntry(e, fits)));
  EXPECT_EQ(e.NameView(), fits);
  EXPECT_EQ(e.Handle, -1);
  EXPECT_TRUE(EngineStatus);

  // At 256 characters the name is one too long. The entry is emptied, so it keeps neither the
  // earlier name nor a shortened one that could belong to another file.
  EXPECT_FALSE(Report(InitFileEntry(e, fits + "b")));
  EXPECT_EQ(EngineErrorCode, 9900);
  EXPECT_TRUE(e.NameView().empty());
  ClearEngineStatus();
  // The length is given because the string would otherwise end at the zero byte. A system call
  // would stop there too and act on /tmp/a, a different file.
  EXPECT_FALSE(Report(InitFileEntry(e, std::string("/tmp/a\0.DAT", 11))));
  EXPECT_EQ(EngineErrorCode, 9900);
  EXPECT_TRUE(e.NameView().empty());
  // What a refused name leaves behind names no file.
  ClearEngineStatus();
  EXPECT_FALSE(Report(DosCreateFile(e)));
  EXPECT_EQ(EngineErrorCode, 9900);
  ClearEngineStatus();
  EXPECT_FALSE(Report(DosOpenFile(e, false, false)));
  EXPECT_EQ(EngineErrorCode, 9900);
  ClearEngineStatus();
  EXPECT_FALSE(Report(DosEraseFile(e)));
  EXPECT_EQ(EngineErrorCode, 9900);

  // A 62-character stem: ".DAT" and ".DIA" stay two names.
  std::string stem = "/" + std::string(61, 's');
  platform::Text255 dat = ChangeExtension(stem, "DAT");
  platform::Text255 dia = ChangeExtension(stem, "DIA");
  EXPECT_NE(dat, dia);
  EXPECT_EQ(dat.View(), stem + ".DAT");

  ClearEngineStatus();
  // 252 characters leave room for ".IX", 255 in all, but not for ".DAT", which would make 256 and
  // gives an empty result.
  std::string longStem(252, 'q');
  EXPECT_EQ(ChangeExtension(longStem, "IX").View(), longStem + ".IX");
  EXPECT_TRUE(EngineStatus);
  EXPECT_TRUE(ChangeExtension(longStem, "DAT").empty());
  EXPECT_EQ(EngineErrorCode, 9900);

  ClearEngineStatus();
  WriteHostFile("r.dat", "x");
  FileEntry r = Entry("r.dat");
  EXPECT_FALSE(Report(DosRenameFile(r, std::string(256, 'n'))));
  EXPECT_EQ(EngineErrorCode, 9900);
  EXPECT_TRUE(HostExists("r.dat"));
}

TEST(DosNames, ChangeExtension) {
  // An extension starts at the last dot of the last path part, with both slash and backslash as
  // separators. A dot in a directory name does not count, nor does one that begins the file name,
  // so ".x" gains ".DAT" while ".x.y" becomes ".x.DAT". A trailing dot counts as an extension, an
  // empty one.
  struct Case {
    const char* name;
    const char* ext;
    const char* result;
    bool hasExtension;
  } cases[] = {
      {"C:\\DB\\ADDR.XYZ", "DAT", "C:\\DB\\ADDR.DAT", true},
      {"C:\\DB.V\\ADDR", "DAT", "C:\\DB.V\\ADDR.DAT", false},
      {"/home/a.b/ADDR", "IX", "/home/a.b/ADDR.IX", false},
      {"/x.y/db", "DAT", "/x.y/db.DAT", false},
      {"/home/u/addr.dat", "DIA", "/home/u/addr.DIA", true},
      {"ADDR.", "DAT", "ADDR.DAT", true},
      {"ADDR", "DAT", "ADDR.DAT", false},
      {"a.b.c", "SAV", "a.b.SAV", true},
      {"/home/u/.x", "DAT", "/home/u/.x.DAT", false},
      {".x", "DAT", ".x.DAT", false},
      {"/home/u/.x.y", "DAT", "/home/u/.x.DAT", true},
      {"/home/my db/addr book", "MSG", "/home/my db/addr book.MSG", false},
  };
  for (const Case& c : cases) {
    ClearEngineStatus();
    EXPECT_EQ(ChangeExtension(c.name, c.ext).View(), c.result) << c.name;
    EXPECT_EQ(HasExtension(c.name), c.hasExtension) << c.name;
    EXPECT_TRUE(EngineStatus);
  }
}

TEST(DosNames, SplitSpecPart) {
  // The split is at the first semicolon and blanks around the parts are dropped, also inside the
  // rest. Without a semicolon both results get the whole text, so one name serves for both;
  // "ADDR;" instead gives an empty rest.
  struct Case {
    const char* spec;
    const char* first;
    const char* rest;
  } cases[] = {
      {"A;B", "A", "B"},     {" A ; B ; C ", "A", "B;C"}, {"/db/ADDR", "/db/ADDR", "/db/ADDR"},
      {"ADDR;", "ADDR", ""}, {";IDX", "", "IDX"},         {"", "", ""},
  };
  for (const Case& c : cases) {
    ClearEngineStatus();
    platform::Text255 first, rest;
    EXPECT_TRUE(Report(SplitSpecPart(c.spec, first, rest)));
    EXPECT_EQ(first.View(), c.first) << c.spec;
    EXPECT_EQ(rest.View(), c.rest) << c.spec;
  }
  // Three stems: data, index, save by two calls.
  platform::Text255 data, rest, index, save;
  // The first call leaves "I;S" as the rest, which the second call splits again.
  EXPECT_TRUE(Report(SplitSpecPart("D ;I;S", data, rest)));
  EXPECT_TRUE(Report(SplitSpecPart(rest.View(), index, save)));
  EXPECT_EQ(data.View(), "D");
  EXPECT_EQ(index.View(), "I");
  EXPECT_EQ(save.View(), "S");

  ClearEngineStatus();
  platform::Text255 f, r;
  EXPECT_FALSE(Report(SplitSpecPart(std::string(256, 'x'), f, r)));
  EXPECT_EQ(EngineErrorCode, 9900);
  EXPECT_TRUE(f.empty());
  ClearEngineStatus();
  // The input has 258 characters but 255 once the blanks are dropped, so the limit applies to the
  // trimmed part.
  EXPECT_TRUE(Report(SplitSpecPart(std::string(255, 'x') + "   ", f, r)));

  platform::Text255 t;
  t.Assign(" a b  c ");
  // Takes out the blanks inside the text as well as those at its ends.
  RemoveBlanks(t);
  EXPECT_EQ(t.View(), "abc");
}

TEST(DosClock, TimeOfDayAndPause) {
  // Starts the clock at 13:45:12.340, which is 49512340 ms after midnight. Pauses are only added
  // up, so the test does not wait.
  platform::FakeClock clock((13 * 3600 + 45 * 60 + 12) * 1000u + 340u);
  platform::ClockScope scope(clock);
  EXPECT_EQ(TimeOfDayMs(), (13 * 3600 + 45 * 60 + 12) * 1000 + 340);

  LockRetryPause(0);
  EXPECT_EQ(clock.Sleeps(), 0u);
  LockRetryPause(-5);
  EXPECT_EQ(clock.Sleeps(), 0u);
  LockRetryPause(64);
  EXPECT_EQ(clock.Slept(), 64u);
  // A single pause is limited to 3600000 ms, one hour, so this adds that much and not 5000000.
  LockRetryPause(5'000'000);
  EXPECT_EQ(clock.Slept(), 64u + 3'600'000u);
  LockRetryPause(0x7FFFFFFF);
  EXPECT_EQ(clock.Slept(), 64u + 2 * 3'600'000u);
  // Three calls slept: 64 ms and the two limited ones. Zero and the negative value did not reach
  // the clock.
  EXPECT_EQ(clock.Sleeps(), 3u);
}

TEST(DosVersionTest, Version) {
  // The major version is in the low byte and the minor in the high byte: 7.10 gives 0x0A07, and
  // 3.20 gives 0x1403, as 20 is 0x14.
  EXPECT_EQ(DosVersion(), 0x0A07);
  dos::SetVersion(3, 20);
  EXPECT_EQ(DosVersion(), 0x1403);
  // The version is kept for the whole process, so the default is put back for the tests that
  // follow.
  dos::SetVersion(7, 10);
}

}  // namespace
