/*
 * Checks a stack of fixed capacity that gives up its oldest entries when full. Before Init, pushes
 * and pops do nothing; afterwards, entries come back newest first.
 */
#include "kit/ringstack.h"

#include <gtest/gtest.h>

namespace kit {
namespace {

TEST(KitRingStack, PushOverwritesTheOldestWhenFull) {
  RingStack empty;  // constructed empty: popping and destroying are safe
  int v = 0;
  EXPECT_FALSE(empty.Pop(&v));
  empty.Push(&v);
  EXPECT_FALSE(empty.HoldsEntry());

  RingStack s;
  ASSERT_TRUE(s.Init(sizeof(int), 3));
  for (int i = 1; i <= 5; ++i) s.Push(&i);  // 1 and 2 are overwritten
  EXPECT_EQ(s.Count(), 3u);
  ASSERT_TRUE(s.Peek(&v));
  EXPECT_EQ(v, 5);
  std::vector<int> popped;
  while (s.Pop(&v)) popped.push_back(v);
  EXPECT_EQ(popped, (std::vector<int>{5, 4, 3}));
  EXPECT_FALSE(s.HoldsEntry());
  // A stack that has wrapped and been drained must still accept entries.
  int x = 9;
  s.Push(&x);
  ASSERT_TRUE(s.Pop(&v));
  EXPECT_EQ(v, 9);
}

}  // namespace
}  // namespace kit
