/*
 * Checks how the settings file is parsed, written, created when absent and replaced, by running
 * the settings functions on real files in temporary directories. Text goes in through
 * WriteFileBytes and comes back as a SettingsRecord plus a separate explode delay, or a record
 * goes out and the file's bytes are compared. The delay travels beside the record in both
 * directions, so each round trip has to pass and check it separately. No state is shared between
 * tests: each makes its own directory and records.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/status.h"
#include "appfiles_testutil.h"

using namespace app;

using appfiles_test::MessagesTo;
using appfiles_test::PathExists;
using appfiles_test::ReadFileBytes;
using appfiles_test::TempDir;
using appfiles_test::WriteFileBytes;

namespace {

// The exact bytes of a file holding the defaults, CRLF endings and the blank second line included.
// Two tests compare against it byte for byte, so a change in key order, spelling or line ending
// fails both.
const std::string DefaultFile =
    "INIVersion=2.18\r\n"
    "\r\n"
    "[OPTIONS]\r\n"
    "TitleBar=\r\n"
    "UseSaveMode=TRUE\r\n"
    "NetworkType=NONET\r\n"
    "RefreshDelay=1\r\n"
    "ExplodeDelay=3\r\n"
    "StartupDatabaseFile=\r\n"
    "UseFieldDelimiters=TRUE\r\n";

// Joins the two outputs of ReadSettings so that one predicate can look at both.
struct Read {
  SettingsRecord s;
  // Preset because a text without "ExplodeDelay=" leaves the caller's value alone.
  uint16_t explode = InitialExplodeDelay;
};

// Runs one text through a real file and returns what was parsed. The check is an EXPECT because
// GoogleTest's ASSERT macros cannot be used in a function that returns a value; after a failed
// read the caller still gets a record to examine.
Read ReadText(const std::string& text) {
  TempDir dir;
  WriteFileBytes(dir / "VESMARA.INI", text);
  Read r;
  EXPECT_TRUE(ReadSettings(dir / "VESMARA.INI", r.s, r.explode, "2.18").Ok());
  return r;
}

// Bad values fall back or are limited, and never make the read fail. Only a "no" or "false" in the
// file turns a switch off: "0", "off" and an empty value leave it TRUE. For RefreshDelay, "10H"
// and "0x10" both give 16, "abc" and "0" give 1, and "-1" ends at MaxRefreshDelay. Of two
// RefreshDelay lines the later wins, but an empty TitleBar line does not erase an earlier title.
// For the file name the limit is 255 characters: a slash with 254 letters is kept in upper case, a
// slash with 255 is dropped.
TEST(SettingsTest, EachKeyIsParsedAsTheFileMeansIt) {
  struct Case {
    // The whole file content, which may hold several lines, some ended by a bare line feed.
    std::string text;
    std::function<bool(const Read&)> check;
  } cases[] = {
      {"UseSaveMode=no", [](const Read& r) { return !r.s.UseSaveMode; }},
      {"UseSaveMode=FALSE", [](const Read& r) { return !r.s.UseSaveMode; }},
      {"UseSaveMode=", [](const Read& r) { return r.s.UseSaveMode; }},
      {"UseSaveMode=0", [](const Read& r) { return r.s.UseSaveMode; }},
      {"UseSaveMode=off", [](const Read& r) { return r.s.UseSaveMode; }},
      {"UseFieldDelimiters=No", [](const Read& r) { return !r.s.UseFieldDelimiters; }},
      {"RefreshDelay=0", [](const Read& r) { return r.s.RefreshDelay == 1; }},
      {"RefreshDelay=abc", [](const Read& r) { return r.s.RefreshDelay == 1; }},
      {"RefreshDelay=10H", [](const Read& r) { return r.s.RefreshDelay == 16; }},
      {"RefreshDelay=0x10", [](const Read& r) { return r.s.RefreshDelay == 16; }},
      {"RefreshDelay=25  ", [](const Read& r) { return r.s.RefreshDelay == 25; }},
      {"RefreshDelay=-1", [](const Read& r) { return r.s.RefreshDelay == MaxRefreshDelay; }},
      {"RefreshDelay=5\nRefreshDelay=7", [](const Read& r) { return r.s.RefreshDelay == 7; }},
      {"ExplodeDelay=0", [](const Read& r) { return r.explode == 0; }},
      {"ExplodeDelay=65535", [](const Read& r) { return r.explode == MaxExplodeDelay; }},
      {"NetworkType=novell", [](const Read& r) { return r.s.NetworkType == 1; }},
      {"NetworkType=MSNET", [](const Read& r) { return r.s.NetworkType == 2; }},
      {"NetworkType=IPX", [](const Read& r) { return r.s.NetworkType == 0; }},
      {"StartupDatabaseFile=/data/cust.dat", [](const Read& r) { return r.s.StartupDatabaseFile == "/DATA/CUST.DAT"; }},
      {"StartupDatabaseFile=", [](const Read& r) { return r.s.StartupDatabaseFile.empty(); }},
      {"TitleBar= My Title", [](const Read& r) { return r.s.TitleBar == " My Title"; }},
      {"TitleBar=One\nTitleBar=", [](const Read& r) { return r.s.TitleBar == "One"; }},
      // Keys are exact in case and stand at the line's start (after trimming).
      {"titlebar=lower", [](const Read& r) { return r.s.TitleBar.empty(); }},
      {"TitleBar =spaced", [](const Read& r) { return r.s.TitleBar.empty(); }},
      {"   TitleBar=Indented  \r", [](const Read& r) { return r.s.TitleBar == "Indented"; }},
      {"[OTHER]\nUseSaveMode=NO\nINIVersion=9", [](const Read& r) { return !r.s.UseSaveMode; }},
      // A title keeps 255 characters, the rest of its line is dropped; a file
      // name that long is refused, never cut into another name.
      {"TitleBar=" + std::string(300, 'x') + "\nUseSaveMode=NO",
       [](const Read& r) { return r.s.TitleBar == std::string(255, 'x') && !r.s.UseSaveMode; }},
      {"StartupDatabaseFile=/" + std::string(254, 'n'),
       [](const Read& r) { return r.s.StartupDatabaseFile == "/" + std::string(254, 'N'); }},
      {"StartupDatabaseFile=/" + std::string(255, 'n'), [](const Read& r) { return r.s.StartupDatabaseFile.empty(); }},
  };
  for (const Case& c : cases) {
    // Every case fails on the same EXPECT below, so the trace is what names the text at fault.
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.check(ReadText(c.text)));
  }
}

TEST(SettingsTest, DefaultsAndTheDelayKeptBesideThem) {
  SettingsRecord s;
  // Values other than the defaults, so the checks below show that DefaultSettings overwrites what
  // was there.
  s.TitleBar = "x";
  s.NetworkType = 2;
  DefaultSettings(s);
  EXPECT_EQ(s.NetworkType, 0);
  EXPECT_EQ(s.RefreshDelay, 1);
  EXPECT_TRUE(s.StartupDatabaseFile.empty());
  EXPECT_TRUE(s.TitleBar.empty());
  EXPECT_TRUE(s.UseFieldDelimiters);
  EXPECT_TRUE(s.UseSaveMode);
  // A file without "ExplodeDelay=" keeps the delay the dialog changed.
  TempDir dir;
  WriteFileBytes(dir / "VESMARA.INI", "TitleBar=T\r\n");
  // Differs from the usual 3, so a read that reset the delay would be noticed.
  uint16_t explode = 250;
  ASSERT_TRUE(ReadSettings(dir / "VESMARA.INI", s, explode, "2.18").Ok());
  EXPECT_EQ(explode, 250);
  EXPECT_EQ(s.TitleBar, "T");
}

TEST(SettingsTest, WritesTheTenLinesAndReadsThemBack) {
  TempDir dir;
  std::string path = dir / "VESMARA.INI";
  SettingsRecord s;
  // A freshly constructed record already holds the defaults, so with a delay of 3 it must produce
  // DefaultFile.
  ASSERT_TRUE(WriteSettings(path, s, 3, "2.18").Ok());
  EXPECT_EQ(ReadFileBytes(path), DefaultFile);

  s.NetworkType = 1;
  s.RefreshDelay = 300;
  s.StartupDatabaseFile = "/HOME/J.SMITH/DB/CUST.DAT";
  // The leading blank and the double blank inside must survive both ways; the blank at the end is
  // written but lost on reading.
  s.TitleBar = " Acme  Ltd ";
  s.UseFieldDelimiters = false;
  s.UseSaveMode = false;
  ASSERT_TRUE(WriteSettings(path, s, 999, "2.18").Ok());
  EXPECT_EQ(ReadFileBytes(path),
            "INIVersion=2.18\r\n\r\n[OPTIONS]\r\nTitleBar= Acme  Ltd \r\nUseSaveMode=FALSE\r\n"
            "NetworkType=NOVELL\r\nRefreshDelay=300\r\nExplodeDelay=999\r\n"
            "StartupDatabaseFile=/HOME/J.SMITH/DB/CUST.DAT\r\nUseFieldDelimiters=FALSE\r\n");
  SettingsRecord back;
  // Starts away from the written 999, so the later check proves the value came from the file.
  uint16_t explode = 3;
  ASSERT_TRUE(ReadSettings(path, back, explode, "2.18").Ok());
  EXPECT_EQ(back.NetworkType, 1);
  EXPECT_EQ(back.RefreshDelay, 300);
  EXPECT_EQ(back.StartupDatabaseFile, s.StartupDatabaseFile);
  EXPECT_EQ(back.TitleBar, " Acme  Ltd");  // a title's trailing blanks do not survive the file's trimming
  EXPECT_FALSE(back.UseFieldDelimiters);
  EXPECT_FALSE(back.UseSaveMode);
  EXPECT_EQ(explode, 999);

  s.NetworkType = 7;  // any other value is written as NONET
  // Lines count from 0 with the blank line included: version 0, blank 1, section 2, TitleBar 3,
  // UseSaveMode 4, NetworkType 5.
  EXPECT_EQ(SettingsFileLines(s, 0, "2.18")[5], "NetworkType=NONET");
  // A value never adds a line of its own.
  s.TitleBar = "T\r\nUseSaveMode=FALSE";
  // The carriage return and the line feed each become one blank, hence two before "UseSaveMode".
  EXPECT_EQ(SettingsFileLines(s, 0, "2.18")[3], "TitleBar=T  UseSaveMode=FALSE");
}

TEST(SettingsTest, AMissingFileIsAnnouncedAndWrittenWithTheDefaults) {
  TempDir dir;
  std::string path = dir / "VESMARA.INI";
  std::vector<std::pair<std::string, std::string>> shown;
  MessagesTo hook([&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); });
  SettingsRecord s;
  s.TitleBar = "stale";
  uint16_t explode = 3;
  bool created = false;
  AppStatus st = ReadSettings(path, s, explode, "2.18", &created);
  ASSERT_TRUE(st.Ok());
  EXPECT_TRUE(created);
  // An ASSERT, since the next lines index shown[0].
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Information");
  EXPECT_EQ(shown[0].second, "The file VESMARA.INI could not be found!  Vesmara will create a new one for you.");
  EXPECT_EQ(ReadFileBytes(path), DefaultFile);
  EXPECT_TRUE(s.TitleBar.empty());

  // The next start reads it without a word.
  shown.clear();
  // created is still true from the first read, so the false below must be set by this call.
  ASSERT_TRUE(ReadSettings(path, s, explode, "2.18", &created).Ok());
  EXPECT_FALSE(created);
  EXPECT_TRUE(shown.empty());
}

TEST(SettingsTest, AFailedWriteLeavesTheOldSettings) {
  TempDir dir;
  std::string path = dir / "VESMARA.INI";
  WriteFileBytes(path, "TitleBar=Old\r\n");
  // A directory under the ".new" name makes the write fail before the existing file is touched.
  std::filesystem::create_directory(path + ".new");
  SettingsRecord s;
  s.TitleBar = "New";
  AppStatus st = WriteSettings(path, s, 3, "2.18");
  EXPECT_FALSE(st.Ok());
  EXPECT_NE(st.ioCode, 0);
  EXPECT_EQ(ReadFileBytes(path), "TitleBar=Old\r\n");

  // A settings file that cannot be made in a missing directory is an error
  // the caller ends with.
  uint16_t explode = 3;
  // The absent file leads to an attempt to create it, which fails for want of the directory and
  // comes back as an error instead of silent defaults.
  st = ReadSettings(dir / "missing/VESMARA.INI", s, explode, "2.18");
  EXPECT_FALSE(st.Ok());
  EXPECT_EQ(st.ioCode, 2);
}

TEST(SettingsTest, FindsTheFileWithoutRegardToCase) {
  TempDir dir;
  WriteFileBytes(dir / "vesmara.ini", "TitleBar=Lower\r\n");
  SettingsRecord s;
  uint16_t explode = 3;
  // Preset to true so that finding the lower-case file has to clear it.
  bool created = true;
  ASSERT_TRUE(ReadSettings(dir / "VESMARA.INI", s, explode, "2.18", &created).Ok());
  EXPECT_FALSE(created);
  EXPECT_EQ(s.TitleBar, "Lower");
  // Rewriting replaces that file rather than making a second one.
  ASSERT_TRUE(WriteSettings(dir / "VESMARA.INI", s, explode, "2.18").Ok());
  // The test needs a file system that tells case apart; elsewhere the lower-case file would answer
  // to this name too.
  EXPECT_FALSE(PathExists(dir / "VESMARA.INI"));
  EXPECT_NE(ReadFileBytes(dir / "vesmara.ini").find("TitleBar=Lower"), std::string::npos);
}

}  // namespace
