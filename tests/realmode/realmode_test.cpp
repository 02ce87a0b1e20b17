/*
 * Checks that a real-mode start takes its page count from the environment, finds its own
 * executable, and exits with code 1 without the overlay file.
 */
#include "realmode/realmode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "realmode/overlays.h"

namespace {

TEST(RealModeStart, ExpandedMemoryPagesFromTheEnvironment) {
  struct Case {
    // Null means the variable is unset, which gives the default just as an empty value does.
    const char* value;
    // 32768 is still accepted; 32769, a negative number or trailing letters give the default,
    // while 0 stays 0.
    uint16_t pages;
  } cases[] = {{nullptr, DefaultEmsPages},
               {"", DefaultEmsPages},
               {"0", 0},
               {"64", 64},
               {"32768", 32768},
               {"32769", DefaultEmsPages},
               {"-1", DefaultEmsPages},
               {"12x", DefaultEmsPages}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("VESMARA_EMS_PAGES", c.value, 1);
    else
      unsetenv("VESMARA_EMS_PAGES");
    EXPECT_EQ(ConfiguredEmsPages(), c.pages) << (c.value ? c.value : "unset");
  }
  // The environment is process-wide, so a value left here would reach later tests.
  unsetenv("VESMARA_EMS_PAGES");
}

TEST(RealModeStart, TheProgramFileIsTheRunningExecutable) {
  const std::string path = ProgramFilePath("whatever");
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "realmode_realmode_test");
}

TEST(RealModeStart, WithoutTheOverlayFileTheProgramEndsWithCode1) {
  const std::string overlay = OverlayFilePathFor(ProgramFilePath(nullptr));
  ASSERT_FALSE(std::filesystem::exists(overlay));
  GTEST_FLAG_SET(death_test_style, "fast");
  // The call runs in a child process, so its exit doesn't end the test program.
  EXPECT_EXIT(StartRealMode("x"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
