// Entry point of the application's test programs. It is weak so that a test
// with a main of its own keeps it, and it makes sure the GoogleTest runner
// starts even when a library linked in also carries a main block.
#include <gtest/gtest.h>

__attribute__((weak)) int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
