/*
 * Runs path, file and text helpers on small inputs and compares the results with fixed expected
 * values. Tests that need files on disk make them in a TempDir of their own, so they do not depend
 * on each other's files. Texts on the program's side are CP437 while names on disk are UTF-8, and
 * the lookup tests cross that border and differ in letter case on purpose. Table tests put the
 * current row into SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "app/paths.h"
#include "app/status.h"
#include "app/textfiles.h"
#include "kit/fileutil.h"
#include "platform/core/path.h"
#include "platform/core/textutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appfiles_testutil.h"
#include "platform/dos/dos.h"

using namespace app;

using appfiles_test::MessagesTo;
using appfiles_test::PathExists;
using appfiles_test::ReadFileBytes;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;

namespace {

TEST(AppPathTest, SeparatorsNamesAndExtensions) {
  // In each row dir + name gives back in, and so does combine + ext: "/data/" + "CUST.DAT" and
  // "/data/CUST" + ".DAT". A new row has to keep both sums.
  struct Case {
    std::string in, append, combine, name, dir, ext;
  } cases[] = {
      {"", "", "", "", "", ""},
      {"/", "/", "/", "", "/", ""},
      {"/data", "/data/", "/data", "data", "/", ""},
      {"/data/", "/data/", "/data/", "", "/data/", ""},
      {"/data/CUST.DAT", "/data/CUST.DAT/", "/data/CUST", "CUST.DAT", "/data/", ".DAT"},
      {"CUST.DAT", "CUST.DAT/", "CUST", "CUST.DAT", "", ".DAT"},
      // A dot in a directory is no extension of the name.
      {"/home/j.smith/db/TEST", "/home/j.smith/db/TEST/", "/home/j.smith/db/TEST", "TEST", "/home/j.smith/db/", ""},
      {"/v2.0/a.b.c", "/v2.0/a.b.c/", "/v2.0/a.b", "a.b.c", "/v2.0/", ".c"},
      {"/x/.profile", "/x/.profile/", "/x/.profile", ".profile", "/x/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::WithTrailingSlash(c.in), c.append);
    EXPECT_EQ(platform::WithoutExtension(c.in), c.combine);
    EXPECT_EQ(platform::FileNameOf(c.in), c.name);
    EXPECT_EQ(platform::DirectoryWithSlashOf(c.in), c.dir);
    EXPECT_EQ(platform::ExtensionOf(c.in), c.ext);
    // The dot that starts ".profile" belongs to the name, so that row expects no extension.
    EXPECT_EQ(platform::HasExtension(c.in), !c.ext.empty());
  }
  EXPECT_EQ(platform::WithExtension("/d/BOOKS.TXT", ".DAT"), "/d/BOOKS.DAT");
  // The old extension is looked for behind the last slash only. Cutting at the dot in "d.x" would
  // give "/d.DAT".
  EXPECT_EQ(platform::WithExtension("/d.x/BOOKS", ".DAT"), "/d.x/BOOKS.DAT");
  EXPECT_TRUE(platform::ExtensionIs("/d/cust.dat", ".DAT"));
  EXPECT_FALSE(platform::ExtensionIs("/d/cust.dbh", ".DAT"));
}

TEST(AppPathTest, ExpandPathGivesAFullPath) {
  std::string cwd = CurrentDirectory();
  ASSERT_EQ(cwd.back(), '/');
  EXPECT_EQ(kit::FullPath("/a/./b/../c"), "/a/c");
  EXPECT_EQ(kit::FullPath("/.."), "/");
  EXPECT_EQ(kit::FullPath("/data/"), "/data/");
  EXPECT_EQ(kit::FullPath("MY FILE"), cwd + "MY FILE");
  // An empty name stays empty and does not turn into the current directory.
  EXPECT_EQ(kit::FullPath(""), "");
  std::string name = "rel/x.dat";
  NormalizeFileName(name);
  EXPECT_EQ(name, cwd + "rel/x.dat");
  // Names are never cut to DOS lengths.
  name = "/data/REPORTFILE.TEXT";
  NormalizeFileName(name);
  EXPECT_EQ(name, "/data/REPORTFILE.TEXT");
}

TEST(AppPathTest, ExistingNamesAreFoundWithoutRegardToCase) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Sub");
  WriteFileBytes(dir / "Sub/cust.dat", "x");
  // The literal is split because a hex escape takes in every hex digit that follows: in "\xBCcher"
  // the c would become part of the number.
  WriteFileBytes(dir /
                     "B\xC3\xBC"
                     "cher.dat",
                 "y");  // a UTF-8 name on disk
  EXPECT_EQ(FindExistingPath(dir / "SUB/CUST.DAT"), dir / "Sub/cust.dat");
  EXPECT_TRUE(kit::FileExists(dir / "sub/Cust.Dat"));
  EXPECT_FALSE(kit::FileExists(dir / "SUB"));  // a directory is no file
  EXPECT_TRUE(kit::IsDirectory(dir / "SUB"));
  EXPECT_TRUE(DirectoryExists(dir / "sub/"));
  EXPECT_FALSE(kit::FileExists(dir / "SUB/NONE.DAT"));
  EXPECT_EQ(FindExistingPath(dir / "SUB/NONE.DAT"), "");
  // The program's texts are CP437: u umlaut is 81h, its capital 9Ah.
  EXPECT_EQ(FindExistingPath(dir / "B\x81"
                                   "cher.dat"),
            dir /
                "B\xC3\xBC"
                "cher.dat");
  // Matching 9Ah with the small letter on disk needs case folding by CP437; folding A to Z alone
  // would miss it.
  EXPECT_EQ(FindExistingPath(dir / "B\x9A"
                                   "CHER.DAT"),
            dir /
                "B\xC3\xBC"
                "cher.dat");
  EXPECT_EQ(FileSizeOf(dir / "SUB/CUST.DAT"), 1u);
  EXPECT_EQ(FileSizeOf(dir / "SUB/NONE.DAT"), 0u);
  // A new name keeps its spelling, converted for the host.
  EXPECT_EQ(HostPath(dir / "SUB/N\x81.DAT"), dir / "Sub/N\xC3\xBC.DAT");
}

TEST(AppPathTest, ProgramDirectoryFromTheVariableOrTheProgram) {
  TempDir dir;
  TempDir prog;
  std::string cwd = CurrentDirectory();
  std::string trimmed = dir.Path().substr(0, dir.Path().size() - 1);  // without its final "/"
  EXPECT_EQ(ChooseProgramDirectory(trimmed.c_str(), prog.Path()), dir.Path());
  // Set but missing: the current directory, not the program's.
  EXPECT_EQ(ChooseProgramDirectory((dir / "missing").c_str(), prog.Path()), cwd);
  // An empty variable counts as not set, unlike one that names a missing directory.
  EXPECT_EQ(ChooseProgramDirectory("", prog.Path()), prog.Path());
  EXPECT_EQ(ChooseProgramDirectory(nullptr, prog.Path()), prog.Path());
  // With no variable and a program directory that does not exist, the current directory is the
  // last resort.
  EXPECT_EQ(ChooseProgramDirectory(nullptr, prog / "gone/"), cwd);

  ::setenv("VESMARA_TEST_HOME", trimmed.c_str(), 1);
  EXPECT_EQ(HomeDirectory("VESMARA_TEST_HOME"), dir.Path());
  ::unsetenv("VESMARA_TEST_HOME");
  // The variable is gone now, so the answer must come from a fresh look at the environment and not
  // from the call above.
  EXPECT_EQ(HomeDirectory("VESMARA_TEST_HOME"), ProgramFileDirectory());
  EXPECT_TRUE(DirectoryExists(ProgramFileDirectory()));
}

TEST(AppEraseFileTest, ErasesReportsAndNeverErasesAFileInUse) {
  TempDir dir;
  std::vector<std::string> shown;
  MessagesTo hook([&](const std::string& t, const std::string& m) { shown.push_back(t + "|" + m); });

  EXPECT_EQ(EraseFile(""), EraseResult::NotThere);
  EXPECT_EQ(EraseFile(dir / "NONE.DAT"), EraseResult::NotThere);
  std::filesystem::create_directory(dir / "D.DAT");
  EXPECT_EQ(EraseFile(dir / "D.DAT"), EraseResult::NotThere);
  EXPECT_TRUE(shown.empty());

  WriteFileBytes(dir / "a.dat", "x");
  EXPECT_EQ(EraseFile(dir / "A.DAT"), EraseResult::Erased);
  EXPECT_FALSE(PathExists(dir / "a.dat"));

  WriteFileBytes(dir / "RO.DAT", "x");
  // Only the owner's read bit is left, and the erase must still succeed: on POSIX systems the
  // directory's permissions decide whether a file can be removed.
  std::filesystem::permissions(dir / "RO.DAT", std::filesystem::perms::owner_read);
  EXPECT_EQ(EraseFile(dir / "RO.DAT"), EraseResult::Erased);
  EXPECT_TRUE(shown.empty());

  // Another station has the file open: it stays, and one box says so.
  WriteFileBytes(dir / "OPEN.DAT", "x");
  namespace dos = platform::dos;
  // DenyNone lets others open the file too, yet the open handle alone must be enough to stop the
  // erase.
  dos::Result open = dos::Open(dir / "OPEN.DAT", dos::ReadWrite | dos::DenyNone);
  ASSERT_TRUE(open.Ok());
  EXPECT_EQ(EraseFile(dir / "OPEN.DAT"), EraseResult::Failed);
  EXPECT_TRUE(PathExists(dir / "OPEN.DAT"));
  // ASSERT, because the next check reads shown[0], which an empty list does not have.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], " Error! |Could not erase the file " + (dir / "OPEN.DAT") + ".");
  dos::Close(open.handle);
}

TEST(AppTextFileTest, LinesEndInCrLfOrLfAndKeepAtMost255) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF alone, no end", "a\nb\nc", {"a", "b", "c"}},
      {"empty lines", "x\r\n\r\n\n", {"x", "", ""}},
      {"255 characters and CR LF", std::string(255, 'k') + "\r\nz", {std::string(255, 'k'), "z"}},
      {"longer: the rest dropped", std::string(300, 'q') + "\r\nnext\n", {std::string(255, 'q'), "next"}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "T.TXT", c.bytes);
    // Starts with a leftover line to show that reading replaces the list; the empty file must
    // leave it with no lines.
    std::vector<std::string> lines = {"old"};
    ASSERT_TRUE(ReadTextLines(dir / "T.TXT", lines).Ok());
    EXPECT_EQ(lines, c.lines);
  }
  std::vector<std::string> lines;
  AppStatus st = ReadTextLines(dir / "NONE.TXT", lines);
  EXPECT_EQ(st.error, AppError::NotFound);
  EXPECT_EQ(st.ioCode, 2);

  ASSERT_TRUE(WriteTextFileReplacing(dir / "W.TXT", {"one", "", "three"}).Ok());
  EXPECT_EQ(ReadFileBytes(dir / "W.TXT"), "one\r\n\r\nthree\r\n");
  EXPECT_FALSE(PathExists(dir / "W.TXT.new"));
  EXPECT_EQ(WriteTextFileReplacing(dir / std::string(300, 'n'), {"x"}).error, AppError::PathTooLong);
}

TEST(AppTextTest, StringHelpers) {
  EXPECT_EQ(platform::PadOrCut("ABC", 5), "ABC  ");
  EXPECT_EQ(platform::PadOrCut("ABC", 2), "AB");
  EXPECT_EQ(platform::BooleanText(true), "True");
  EXPECT_EQ(platform::BooleanText(false), "False");
  EXPECT_EQ(platform::TrimBlanks("\t a b \r\n"), "a b");
  EXPECT_EQ(platform::UpperText("m\x81ller x"), "M\x9ALLER X");
  EXPECT_EQ(platform::LowerText("ABC.Dat"), "abc.dat");
}

TEST(AppTextTest, TextToIntegerReadsDecimalAndHexadecimal) {
  // errorPos counts from 1 and names the character that could not be used; one past the end means
  // the text stopped too early, as in "0x" with 3. In "65536" it is 5: 6553 still fits, and the
  // fifth digit takes the value over 65535. Negative numbers go down to -32768 and wrap, so "-1"
  // gives 65535. Blanks are accepted at the end but not in front.
  struct Case {
    const char* text;
    bool ok;
    uint16_t value;
    int errorPos;
  } cases[] = {
      {"10", true, 10, 0},        {"10H", true, 16, 0},   {"1ch", true, 28, 0},    {"0x1F", true, 31, 0},
      {"25  ", true, 25, 0},      {"-1", true, 65535, 0}, {"+7", true, 7, 0},      {"65535", true, 65535, 0},
      {"-32768", true, 32768, 0}, {"65536", false, 0, 5}, {"-32769", false, 0, 6}, {"abc", false, 0, 1},
      {"12a", false, 0, 3},       {"", false, 0, 1},      {"1 2", false, 0, 2},    {"0x", false, 0, 3},
      {"H", false, 0, 1},         {" 5", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Neither start value is an expected result, so the checks below show that a failure leaves v
    // alone and that pos is written in both outcomes.
    uint16_t v = 4242;
    int pos = -1;
    EXPECT_EQ(platform::TextToSixteenBits(c.text, v, pos), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(pos, 0);
    } else {
      EXPECT_EQ(v, 4242);
      EXPECT_EQ(pos, c.errorPos);
    }
  }
}

}  // namespace
