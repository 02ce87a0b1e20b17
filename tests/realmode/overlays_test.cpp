/*
 * Checks the start of the overlay manager, which finds its file beside the program, verifies it,
 * and loads it into expanded memory if enough is free. CheckOverlayStart returns an exit code and
 * a message, and StartOverlays turns a failure into the end of the process. Each test works in a
 * temporary folder with files made from OverlayFileImage, so a sound file and its damaged variants
 * come from the same bytes. Missing expanded memory is tolerated; a missing or damaged file is
 * not.
 */
#include "realmode/overlays.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"

namespace fs = std::filesystem;
namespace ems = platform::ems;

namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vesmara-ovr-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // The program itself is never created, because only the folder part of its path is used.
    program_ = dir_ + "/vesmara";
  }
  void TearDown() override {
    // Stopping gives the overlay's pages back through the driver, so it comes before the driver is
    // removed.
    OverlayManagerStop();
    platform::dos::ClearFaults();
    ems::Remove();
    fs::remove_all(dir_);
  }
  void WriteOverlay(const std::string& bytes, const std::string& name = "VESMARA.OVR") {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  static std::string Good() {
    const auto image = OverlayFileImage();
    return std::string(image.begin(), image.end());
  }
  std::string dir_, program_;
};

TEST_F(OverlayTest, TheFileIsLookedForInTheProgramsDirectory) {
  EXPECT_EQ(OverlayFilePathFor("/opt/db/vesmara"), "/opt/db/VESMARA.OVR");
  EXPECT_EQ(OverlayFilePathFor("/vesmara"), "/VESMARA.OVR") << "no doubled separator in the root";
  EXPECT_EQ(OverlayFilePathFor("vesmara"), "VESMARA.OVR");
  // No file is opened by this function, so a name longer than a file system would take can be used
  // to show that the path is not cut.
  const std::string longer(300, 'd');
  EXPECT_EQ(OverlayFilePathFor("/" + longer + "/vesmara"), "/" + longer + "/VESMARA.OVR") << "never cut short";
}

TEST_F(OverlayTest, ASoundFileStartsAndGoesIntoExpandedMemory) {
  WriteOverlay(Good());
  ASSERT_TRUE(ems::Install(20));
  const OverlayStartResult r = CheckOverlayStart(program_);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Message, "");
  // Of the 20 pages the overlay takes 12, which leaves 8.
  EXPECT_EQ(OverlayEmsPages(), 12);
  uint16_t freePages = 0, total = 0;
  ems::PageCounts(freePages, total);
  EXPECT_EQ(freePages, 8);
  OverlayManagerStop();
  ems::PageCounts(freePages, total);
  EXPECT_EQ(freePages, 20) << "the pages go back at the end";
}

TEST_F(OverlayTest, NoOrTooLittleExpandedMemoryIsNoError) {
  WriteOverlay(Good());
  EXPECT_EQ(CheckOverlayStart(program_).ExitCode, 0);
  EXPECT_EQ(OverlayEmsPages(), 0);
  // One page less than the 12 needed: the overlay then takes none instead of loading a part, and
  // the start still succeeds.
  ASSERT_TRUE(ems::Install(11));
  EXPECT_EQ(CheckOverlayStart(program_).ExitCode, 0);
  EXPECT_EQ(OverlayEmsPages(), 0);
}

TEST_F(OverlayTest, TheNameIsFoundWithoutRegardToCase) {
  WriteOverlay(Good(), "vesmara.ovr");
  EXPECT_EQ(CheckOverlayStart(program_).ExitCode, 0);
}

TEST_F(OverlayTest, MissingDamagedAndUnreadableFilesEndTheStart) {
  struct Case {
    const char* what;
    std::string contents;
    bool write;
    std::string message;
  } cases[] = {
      {"missing", "", false, " Fatal Error!   Overlay file not found: " + dir_ + "/VESMARA.OVR"},
      {"empty", "", true, " Error!  Overlay manager error!"},
      {"cut short", Good().substr(0, 12), true, " Error!  Overlay manager error!"},
      {"longer", Good() + "x", true, " Error!  Overlay manager error!"},
      {"other signature", "MZ" + Good().substr(2), true, " Error!  Overlay manager error!"},
      {"bad check word", Good().substr(0, 19) + "\x01", true, " Error!  Overlay manager error!"},
  };
  for (const Case& c : cases) {
    // Removed in each round, so a file written by an earlier case cannot stand in for the missing
    // one.
    fs::remove(dir_ + "/VESMARA.OVR");
    if (c.write) WriteOverlay(c.contents);
    const OverlayStartResult r = CheckOverlayStart(program_);
    EXPECT_EQ(r.ExitCode, 1) << c.what;
    EXPECT_EQ(r.Message, c.message) << c.what;
  }
  // A read that fails while the code goes into expanded memory.
  WriteOverlay(Good());
  ASSERT_TRUE(ems::Install(20));
  platform::dos::Fault fault;
  fault.op = platform::dos::Op::Read;
  // The first read succeeds and the second fails, which gives the I/O message instead of the one
  // for a damaged file.
  fault.nth = 2;
  fault.error = platform::dos::ReadFault;
  platform::dos::InjectFault(fault);
  const OverlayStartResult r = CheckOverlayStart(program_);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Message, " Error!  Overlay file I/O error!");
  uint16_t freePages = 0, total = 0;
  ems::PageCounts(freePages, total);
  // The pages taken before the failure were given back.
  EXPECT_EQ(freePages, 20);
}

TEST_F(OverlayTest, StartOverlaysEndsWithCode1AndTheMessageOnStandardOutput) {
  // Forked without a new start, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string out = dir_ + "/out.txt";
  // The redirection of standard output happens in the child process, so the output of the test run
  // itself is unaffected.
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        StartOverlays(program_);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // StartOverlays adds the line end; the message in the result has none.
  EXPECT_EQ(text, " Fatal Error!   Overlay file not found: " + dir_ + "/VESMARA.OVR\n");
  WriteOverlay(Good());
  StartOverlays(program_);  // returns
}

}  // namespace
