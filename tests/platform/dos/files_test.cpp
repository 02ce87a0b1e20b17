// Transfers, positions, names and errors of the file services.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dos_fixture.h"
#include "platform/core/clock.h"

namespace dos = platform::dos;
using namespace dostest;

namespace {

using FilesTest = DosTest;

// Makes a single read of up to n bytes at the current position and cuts the string to what came.
// It does not loop, so a short read stays visible to the test.
std::string ReadAll(dos::Handle h, std::uint32_t n) {
  std::string s(n, '\0');
  dos::Result r = dos::Read(h, s.data(), n);
  EXPECT_TRUE(r.Ok());
  s.resize(r.count);
  return s;
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  dos::Handle h = MustCreate(Path("A.DAT"));
  dos::Result w = dos::Write(h, "hello world", 11);
  ASSERT_TRUE(w.Ok());
  EXPECT_EQ(w.count, 11u);
  // Writing moves the position, so it stands at 11 without a seek.
  EXPECT_EQ(dos::Position(h).count, 11u);
  EXPECT_EQ(dos::Seek(h, 6).count, 6u);
  EXPECT_EQ(ReadAll(h, 100), "world");  // a short read at the end is no error
  // At the end a read succeeds with no bytes; that is how a caller sees the end of the file.
  EXPECT_EQ(ReadAll(h, 10), "");
  dos::Result end = dos::SeekEnd(h);
  EXPECT_TRUE(end.Ok());
  EXPECT_EQ(end.count, 11u);
  EXPECT_EQ(dos::Position(h).count, 11u);  // left at the end
  // Seeking past the end and writing leaves a hole of zeros.
  ASSERT_TRUE(dos::Seek(h, 20).Ok());
  // The file ends at 11, so bytes 11 to 19 become zeros and the "!" at 20 makes it 21 long.
  ASSERT_TRUE(dos::Write(h, "!", 1).Ok());
  EXPECT_EQ(dos::FileSize(h).count, 21u);
  EXPECT_EQ(Contents("A.DAT"), std::string("hello world") + std::string(9, '\0') + "!");
  EXPECT_TRUE(dos::Commit(h).Ok());
  EXPECT_TRUE(dos::Close(h).Ok());
  // A closed handle is refused, not quietly accepted a second time.
  EXPECT_EQ(dos::Close(h).error, dos::InvalidHandle);
}

TEST_F(FilesTest, AWriteOfZeroBytesTruncatesOrExtendsAtThePosition) {
  MakeFile("A.DIA", "0123456789");
  dos::Handle h = MustOpen(Path("A.DIA"), Shared);
  // The position alone decides the new length: at 1 the file shrinks to one byte, at 50 it grows
  // by 49 zeros. No data pointer is needed as nothing is copied.
  ASSERT_TRUE(dos::Seek(h, 1).Ok());
  ASSERT_TRUE(dos::Write(h, nullptr, 0).Ok());
  EXPECT_EQ(HostSize("A.DIA"), 1u);
  ASSERT_TRUE(dos::Seek(h, 50).Ok());
  ASSERT_TRUE(dos::Write(h, nullptr, 0).Ok());
  EXPECT_EQ(HostSize("A.DIA"), 50u);
  EXPECT_EQ(Contents("A.DIA"), "0" + std::string(49, '\0'));
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(FilesTest, DuplicateSharesThePositionAndItsCloseFlushes) {
  MakeFile("A.DAT", "abcdef");
  dos::Handle h = MustOpen(Path("A.DAT"), Exclusive);
  dos::Result d = dos::Duplicate(h);
  ASSERT_TRUE(d.Ok());
  // The seek goes through h and the read through the duplicate, yet the read starts at 4. It
  // leaves both at 6, and closing the duplicate does not close h.
  ASSERT_TRUE(dos::Seek(h, 4).Ok());
  EXPECT_EQ(ReadAll(d.handle, 2), "ef");
  EXPECT_TRUE(dos::Close(d.handle).Ok());
  EXPECT_EQ(dos::Position(h).count, 6u);
  EXPECT_TRUE(dos::Close(h).Ok());
}

// Each open of a file has its own position (only duplicates share one), and
// what one writes the other reads at its own place.
TEST_F(FilesTest, EachOpenHasItsOwnPosition) {
  MakeFile("A.DAT", "0123456789");
  dos::Handle a = MustOpen(Path("A.DAT"), Shared);
  dos::Handle b = MustOpen(Path("A.DAT"), Shared);
  ASSERT_TRUE(dos::Seek(a, 7).Ok());
  // b starts at 0 although a was moved to 7. After this read it stands at 2, so "xy" replaces "23"
  // and leaves it at 4.
  EXPECT_EQ(ReadAll(b, 2), "01");
  ASSERT_TRUE(dos::Write(b, "xy", 2).Ok());
  EXPECT_EQ(dos::Position(a).count, 7u);
  EXPECT_EQ(dos::Position(b).count, 4u);
  // Only three bytes lie between 7 and the end.
  EXPECT_EQ(ReadAll(a, 5), "789");
  ASSERT_TRUE(dos::Seek(a, 0).Ok());
  EXPECT_EQ(ReadAll(a, 5), "01xy4");
  EXPECT_TRUE(dos::Close(a).Ok());
  EXPECT_TRUE(dos::Close(b).Ok());
}

// A file held exclusively is read from memory; what it reads is still what the
// file holds now: after writes through the handle, changes made beside it, a
// file grown or cut, and pages cut away by a program that ignores the lock
// (the read is then short, as the host's is).
TEST_F(FilesTest, AFileHeldExclusivelyReadsWhatItHoldsNow) {
  MakeFile("A.DAT", "0123456789");
  dos::Handle h = MustOpen(Path("A.DAT"), Exclusive);
  // Seeks before each read, so a check does not depend on where the one before it stopped.
  auto at = [&](std::uint32_t pos, std::uint32_t n) {
    EXPECT_TRUE(dos::Seek(h, pos).Ok());
    return ReadAll(h, n);
  };
  EXPECT_EQ(at(2, 3), "234");
  // The write below relies on this position: "ab" replaces the bytes at 5 and 6.
  EXPECT_EQ(dos::Position(h).count, 5u);
  ASSERT_TRUE(dos::Write(h, "ab", 2).Ok());
  EXPECT_EQ(at(0, 10), "01234ab789");
  {
    // Changes the file beside the handle. The block closes the stream, which brings the byte to
    // the file before the next read.
    std::fstream f(Path("A.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(9);
    f.put('Z');
  }
  EXPECT_EQ(at(8, 2), "8Z");
  // Two past the end at 10, so bytes 10 and 11 become zeros and the file is 14 long.
  ASSERT_TRUE(dos::Seek(h, 12).Ok());
  ASSERT_TRUE(dos::Write(h, "xy", 2).Ok());
  // The length is given because a string made from the literal alone would stop at its first zero.
  EXPECT_EQ(at(9, 10), std::string("Z\0\0xy", 5));
  // Cuts the file to "0123", so the read of five bytes from 2 gets only two.
  ASSERT_TRUE(dos::Seek(h, 4).Ok());
  ASSERT_TRUE(dos::Write(h, nullptr, 0).Ok());
  EXPECT_EQ(at(2, 5), "23");
  // Far past the old end, so the file grows by several memory pages and what was in memory before
  // no longer covers it.
  ASSERT_TRUE(dos::Seek(h, 20000).Ok());
  ASSERT_TRUE(dos::Write(h, "!", 1).Ok());
  EXPECT_EQ(at(19999, 2), std::string("\0!", 2));
  // Cut by the host without the handle being told. Reads at 19999 and 12000 now lie behind the end
  // and must come back empty, while the three bytes left are still read.
  std::filesystem::resize_file(Path("A.DAT"), 3);
  EXPECT_EQ(at(19999, 2), "");
  EXPECT_EQ(at(1, 2), "12");
  EXPECT_EQ(at(12000, 2), "");
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(FilesTest, AccessModesAndOpenModeBytes) {
  MakeFile("A.DAT", "abc");
  dos::Handle r = MustOpen(Path("A.DAT"), SharedRead);
  EXPECT_EQ(dos::Write(r, "x", 1).error, dos::AccessDenied);
  // A write of no bytes would change the length, so it needs write access as well.
  EXPECT_EQ(dos::Write(r, nullptr, 0).error, dos::AccessDenied);
  EXPECT_EQ(ReadAll(r, 3), "abc");
  EXPECT_TRUE(dos::Close(r).Ok());
  dos::Handle w = MustOpen(Path("A.DAT"), dos::WriteOnly | dos::DenyAll);
  char c;
  EXPECT_EQ(dos::Read(w, &c, 1).error, dos::AccessDenied);
  EXPECT_TRUE(dos::Close(w).Ok());
  // Each value breaks one field of the DOS open mode: 0x03 and 0x07 the access in the low three
  // bits, 0x50 and 0x70 the sharing in bits 4 to 6, and 0x4A the reserved bit 3.
  for (std::uint8_t bad : {0x03, 0x07, 0x50, 0x70, 0x4A}) {
    // Without the cast the byte would be printed as a character.
    SCOPED_TRACE(int(bad));
    EXPECT_EQ(dos::Open(Path("A.DAT"), bad).error, dos::InvalidAccess);
  }
  std::filesystem::create_directory(Path("SUB"));
  EXPECT_EQ(dos::Open(Path("SUB"), SharedRead).error, dos::AccessDenied);
  EXPECT_EQ(dos::Create(Path("SUB")).error, dos::AccessDenied);
}

TEST_F(FilesTest, MissingFileAndMissingPathAreTold) {
  // The two errors tell which part is missing: the file itself, or a directory on the way to it.
  EXPECT_EQ(dos::Open(Path("NONE.DAT"), Shared).error, dos::FileNotFound);
  EXPECT_EQ(dos::Open(Path("NODIR/NONE.DAT"), Shared).error, dos::PathNotFound);
  EXPECT_EQ(dos::Create(Path("NODIR/NEW.DAT")).error, dos::PathNotFound);
  EXPECT_EQ(dos::Erase(Path("NONE.DAT")).error, dos::FileNotFound);
  EXPECT_EQ(dos::Erase(Path("NODIR/NONE.DAT")).error, dos::PathNotFound);
  EXPECT_EQ(dos::GetAttributes(Path("NONE.DAT")).error, dos::FileNotFound);
  EXPECT_EQ(dos::Open("", Shared).error, dos::PathNotFound);
  MakeFile("F", "x");
  // F exists but is a file, so it cannot be a directory on the way and the path is what is
  // missing.
  EXPECT_EQ(dos::Open(Path("F/X.DAT"), Shared).error, dos::PathNotFound);
}

TEST_F(FilesTest, ANameDifferingOnlyInCaseIsFound) {
  std::filesystem::create_directories(Path("Data/Sub"));
  MakeFile("Data/Sub/addresses.dat", "rows");
  // The program upper-cases what the user typed.
  dos::Handle h = MustOpen(Path("DATA/SUB/ADDRESSES.DAT"), Shared);
  EXPECT_EQ(ReadAll(h, 10), "rows");
  EXPECT_TRUE(dos::Close(h).Ok());
  EXPECT_TRUE(dos::Exists(Path("data/SUB/Addresses.Dat")));
  EXPECT_FALSE(dos::Exists(Path("DATA/SUB/ADDRESSES.IX")));
  // Create over the same name in another case writes the existing file.
  dos::Handle c = MustCreate(Path("DATA/SUB/ADDRESSES.DAT"));
  // "new" is shorter than "rows", so the check below also shows that Create emptied the file.
  ASSERT_TRUE(dos::Write(c, "new", 3).Ok());
  EXPECT_TRUE(dos::Close(c).Ok());
  EXPECT_EQ(Contents("Data/Sub/addresses.dat"), "new");
  // The host tells cases apart, so a second file would have shown up under this name.
  EXPECT_FALSE(std::filesystem::exists(Path("Data/Sub/ADDRESSES.DAT")));
  // A new file keeps its name as given, in the directory found without regard to case.
  EXPECT_TRUE(dos::Close(MustCreate(Path("DATA/SUB/NEW.IX"))).Ok());
  EXPECT_TRUE(std::filesystem::exists(Path("Data/Sub/NEW.IX")));
  EXPECT_TRUE(dos::Rename(Path("DATA/SUB/NEW.IX"), Path("DATA/SUB/OLD.IX")).Ok());
  EXPECT_TRUE(std::filesystem::exists(Path("Data/Sub/OLD.IX")));
  EXPECT_TRUE(dos::Erase(Path("data/sub/old.ix")).Ok());
  EXPECT_FALSE(std::filesystem::exists(Path("Data/Sub/OLD.IX")));
  // An exact match wins over a match in another case.
  MakeFile("Data/Sub/ADDRESSES.DAT", "exact");
  // Two files now differ only in case. The search without regard to case must not come before the
  // exact name.
  h = MustOpen(Path("Data/Sub/ADDRESSES.DAT"), SharedRead);
  EXPECT_EQ(ReadAll(h, 10), "exact");
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(FilesTest, NamesAreCp437AndStoredAsUtf8) {
  // 82h is e acute in code page 437; the host name is UTF-8.
  dos::Handle h = MustCreate(Path("CAF\x82.DAT"));
  EXPECT_TRUE(dos::Close(h).Ok());
  EXPECT_TRUE(std::filesystem::exists(Path("CAF\xC3\xA9.DAT")));
  // Upper-casing as DOS does turns it into a plain E, which still finds the file.
  EXPECT_TRUE(dos::Exists(Path("CAFE.DAT")));
  dos::FindData fd;
  ASSERT_TRUE(dos::FindFirst(Path("*.DAT"), 0, fd).Ok());
  // Searches hand the name back in CP437, the form in which the program gave it.
  EXPECT_EQ(fd.name, "CAF\x82.DAT");
  // A host directory name that reached the program unconverted still works.
  std::filesystem::create_directory(
      Path("Gr\xC3\xBC\xC3\x9F"
           "e"));
  // Here the path holds UTF-8 bytes, and taking them as CP437 would give another name. The literal
  // is split because the 'e' would be read as a hex digit.
  dos::Handle g =
      MustCreate(Path("Gr\xC3\xBC\xC3\x9F"
                      "e/NEW.DAT"));
  EXPECT_TRUE(dos::Close(g).Ok());
  EXPECT_TRUE(
      std::filesystem::exists(Path("Gr\xC3\xBC\xC3\x9F"
                                   "e/NEW.DAT")));
  // And in CP437 (81h u umlaut, E1h sharp s) it is the same directory.
  EXPECT_TRUE(
      dos::Exists(Path("GR\x81\xE1"
                       "E/new.dat")));
}

TEST_F(FilesTest, AttributesAndTheReadOnlyFile) {
  MakeFile("A.DAT", "abc");
  std::filesystem::create_directory(Path("SUB"));
  // The host has no hidden attribute; a leading dot in the name stands for it.
  MakeFile(".hidden", "");
  EXPECT_EQ(dos::GetAttributes(Path("A.DAT")).count, dos::AttrArchive);
  EXPECT_EQ(dos::GetAttributes(Path("SUB")).count, dos::AttrDirectory);
  EXPECT_EQ(dos::GetAttributes(Path(".hidden")).count, dos::AttrArchive | dos::AttrHidden);
  ASSERT_TRUE(dos::SetAttributes(Path("A.DAT"), dos::AttrReadOnly).Ok());
  EXPECT_EQ(dos::GetAttributes(Path("A.DAT")).count, dos::AttrArchive | dos::AttrReadOnly);
  // Shared asks for writing and is refused, while the read-only open below is granted.
  EXPECT_EQ(dos::Open(Path("A.DAT"), Shared).error, dos::AccessDenied);
  // The host itself would allow this, as there the directory's permissions decide, so the layer
  // has to refuse it.
  EXPECT_EQ(dos::Erase(Path("A.DAT")).error, dos::AccessDenied);
  EXPECT_EQ(dos::Create(Path("A.DAT")).error, dos::AccessDenied);
  dos::Handle r = MustOpen(Path("A.DAT"), SharedRead);
  EXPECT_EQ(ReadAll(r, 3), "abc");
  EXPECT_TRUE(dos::Close(r).Ok());
  // Taking the attribute away must come first, or the erase is refused as above.
  ASSERT_TRUE(dos::SetAttributes(Path("A.DAT"), 0).Ok());
  EXPECT_TRUE(dos::Erase(Path("A.DAT")).Ok());
}

TEST_F(FilesTest, LookUpsByNameSizeSameFileAndDirectories) {
  std::filesystem::create_directory(Path("Sub"));
  MakeFile("Sub/Data.txt", "12345");
  EXPECT_EQ(dos::FileSizeByName(Path("SUB/DATA.TXT")).count, 5u);
  EXPECT_EQ(dos::FileSizeByName(Path("SUB/NONE.TXT")).error, dos::FileNotFound);
  EXPECT_EQ(dos::FileSizeByName(Path("SUB")).error, dos::AccessDenied);
  std::filesystem::create_symlink(Path("Sub/Data.txt"), Path("LINK.TXT"));
  // The link and its target are one file, whatever the names and their case.
  EXPECT_TRUE(dos::SameFile(Path("sub/data.txt"), Path("link.txt")));
  MakeFile("Other.txt", "12345");
  // Equal contents do not make two names the same file.
  EXPECT_FALSE(dos::SameFile(Path("SUB/DATA.TXT"), Path("OTHER.TXT")));
  // A name that leads to no file is not even the same as itself.
  EXPECT_FALSE(dos::SameFile(Path("SUB/NONE.TXT"), Path("SUB/NONE.TXT")));
  // The size by name counts as a Size operation, just like the size of an open handle.
  dos::InjectFault({dos::Op::Size, 1, dos::AccessDenied});
  EXPECT_EQ(dos::FileSizeByName(Path("SUB/DATA.TXT")).error, dos::AccessDenied);
  EXPECT_EQ(dos::CurrentDirectory(), std::filesystem::current_path().string());
  EXPECT_EQ(dos::ProgramFile(), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(FilesTest, FindFirstAndNext) {
  for (const char* n : {"b.dat", "A.DAT", "c.ix", "NOEXT", ".secret.dat"}) MakeFile(n, "12345");
  std::filesystem::create_directory(Path("DIR.DAT"));
  // Gathers every name a pattern finds. The loop ends at the first error, which must be
  // NoMoreFiles, also when nothing matched at all.
  auto names = [&](const std::string& pattern, std::uint8_t attr) {
    std::vector<std::string> out;
    dos::FindData fd;
    dos::Result r = dos::FindFirst(pattern, attr, fd);
    while (r.Ok()) {
      out.push_back(fd.name);
      r = dos::FindNext(fd);
    }
    EXPECT_EQ(r.error, dos::NoMoreFiles);
    return out;
  };
  using V = std::vector<std::string>;
  // Ordinary files are found with any attribute; hidden files and directories only when asked for.
  // Names come in byte order, so "A.DAT" stands before "b.dat" and ".secret.dat" before both.
  EXPECT_EQ(names(Path("*.DAT"), 0), (V{"A.DAT", "b.dat"}));
  EXPECT_EQ(names(Path("*.dat"), dos::AttrHidden), (V{".secret.dat", "A.DAT", "b.dat"}));
  EXPECT_EQ(names(Path("*.DAT"), dos::AttrDirectory), (V{"A.DAT", "DIR.DAT", "b.dat"}));
  // The ? stands for one character, so NOEXT does not match.
  EXPECT_EQ(names(Path("?.*"), 0), (V{"A.DAT", "b.dat", "c.ix"}));
  // The ".*" also matches a name that has no dot.
  EXPECT_EQ(names(Path("NOEXT.*"), 0), (V{"NOEXT"}));
  // Asking for directories brings "." and ".." too, but .secret.dat stays out as hidden files were
  // not asked for.
  EXPECT_EQ(names(Path("*.*"), dos::AttrDirectory), (V{".", "..", "A.DAT", "DIR.DAT", "NOEXT", "b.dat", "c.ix"}));
  EXPECT_TRUE(names(Path("*.XYZ"), 0).empty());
  dos::FindData fd;
  ASSERT_TRUE(dos::FindFirst(Path("A.DAT"), 0, fd).Ok());
  EXPECT_EQ(fd.size, 5u);
  EXPECT_EQ(fd.attributes, dos::AttrArchive);
  // The year is in the bits from 9 up, counted from 1980, so 2020 is 40. The file was just made,
  // which puts it at that or later.
  EXPECT_GE(fd.date >> 9, 2020 - 1980);
  EXPECT_EQ(dos::FindFirst(Path("NODIR/*.*"), 0, fd).error, dos::PathNotFound);
}

TEST_F(FilesTest, ErrnoMapsToDosErrors) {
  struct Case {
    int err;
    std::uint16_t dos;
  };
  // Several host errors share one DOS code. The codes are written as numbers, so a wrong value
  // behind a named constant cannot hide here.
  const Case cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
      {EPERM, 5},  {EROFS, 5},   {EISDIR, 5},       {ETXTBSY, 5}, {EEXIST, 5}, {EBADF, 6},  {EINVAL, 12},
      {EXDEV, 17}, {EAGAIN, 32}, {EIO, 31},         {ENOSPC, 39}, {ENOMEM, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::DosErrorFromErrno(c.err), c.dos) << c.err;
}

TEST_F(FilesTest, PositionsAreUnsigned32Bit) {
  dos::Handle h = MustCreate(Path("BIG.DAT"));
  // Far positions are fine (a sparse file), and the top of the range is checked.
  ASSERT_TRUE(dos::Seek(h, 0xFFFFFFF0u).Ok());
  EXPECT_EQ(dos::Position(h).count, 0xFFFFFFF0u);
  // From FFFFFFF0h only 15 of the 19 bytes fit below the top, so the write succeeds with a smaller
  // count, as on a full disk.
  dos::Result w = dos::Write(h, "0123456789abcdefXYZ", 19);
  ASSERT_TRUE(w.Ok());
  EXPECT_EQ(w.count, 15u);  // what fits below FFFFFFFFh
  EXPECT_EQ(dos::FileSize(h).count, 0xFFFFFFFFu);
  EXPECT_EQ(dos::SeekEnd(h).count, 0xFFFFFFFFu);
  // At the top nothing more fits, and the count is 0 instead of the position wrapping round to the
  // start.
  EXPECT_EQ(dos::Write(h, "x", 1).count, 0u);
  EXPECT_TRUE(dos::Close(h).Ok());
}

TEST_F(FilesTest, VersionTimeAndDate) {
  EXPECT_EQ(dos::Version(), 0x0A07);  // 7.10: major in the low byte
  dos::SetVersion(3, 20);
  // The minor number 20 is 14h in the high byte, the major 3 in the low one.
  EXPECT_EQ(dos::Version(), 0x1403);
  // The first argument is 13:05:09.470 in milliseconds since midnight, and 470 ms make the 47
  // hundredths below. The date's last number is the weekday, 1 for Monday.
  platform::FakeClock clock(((13 * 60 + 5) * 60 + 9) * 1000 + 470, {2025, 6, 30, 1});
  // From here to the end of the test the layer's time and date come from the fake clock.
  platform::ClockScope scope(clock);
  dos::DosTime t = dos::GetTime();
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.hundredths, 47);
  dos::DosDate d = dos::GetDate();
  EXPECT_EQ(d.year, 2025);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 30);
  EXPECT_EQ(d.weekday, 1);
  EXPECT_TRUE(dos::SetSharingRetry(1, 0).Ok());
  EXPECT_EQ(dos::IsRemoteDrive(3).error, dos::InvalidDrive);
  EXPECT_TRUE(dos::IsRemoteDrive(0).Ok());
}

}  // namespace
