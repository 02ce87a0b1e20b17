/*
 * Exercises the heap layer with and without a budget: raw blocks, single objects and owning
 * blocks. A refusal shows as a null pointer or an empty block, never as an exception. Each budget
 * lives in a scope, and the tests compare the bytes in use before and after to show that
 * everything was given back.
 */
#include "platform/core/heap.h"

#include <gtest/gtest.h>

namespace {

namespace heap = platform::heap;

TEST(HeapTest, UnlimitedByDefault) {
  EXPECT_FALSE(heap::Limited());
  EXPECT_EQ(heap::LargestFree(), heap::UnlimitedReport);
  void* p = heap::Allocate(1 << 20);
  ASSERT_NE(p, nullptr);
  heap::Free(p);
  heap::Free(nullptr);
}

TEST(HeapTest, ABudgetRefusesWithNullAndFreeingGivesRoomBack) {
  std::size_t base = heap::InUse();
  {
    heap::BudgetScope scope(1000);
    EXPECT_EQ(heap::LargestFree(), 1000u);
    EXPECT_EQ(heap::TotalFree(), 1000u);
    void* a = heap::Allocate(600);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(heap::LargestFree(), 400u);
    // One byte more than the 400 that are left; the refused request must not use any budget, as
    // the next one takes all 400.
    EXPECT_EQ(heap::Allocate(401), nullptr);
    void* b = heap::AllocateZeroed(400);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(b)[399], 0);
    EXPECT_EQ(heap::TotalFree(), 0u);
    // With no byte free, a request for zero bytes still gives a pointer, and it is freed like any
    // other.
    void* z = heap::Allocate(0);
    EXPECT_NE(z, nullptr);
    heap::Free(z);
    heap::Free(a);
    EXPECT_EQ(heap::LargestFree(), 600u);
    heap::Free(b);
    // A budget of 0 means nothing may be allocated, not that the limit is off. The end of the
    // scope lifts it all the same.
    heap::SetBudget(0);
    EXPECT_EQ(heap::TotalFree(), 0u);  // below what is in use: nothing free
  }
  EXPECT_FALSE(heap::Limited());
  EXPECT_EQ(heap::InUse(), base);
}

struct Thrower {
  explicit Thrower(bool t) {
    if (t) throw 1;
  }
};

TEST(HeapTest, ObjectsAndBlocks) {
  std::size_t base = heap::InUse();
  int* i = heap::New<int>(7);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(*i, 7);
  heap::Delete(i);
  // New catches what the constructor throws, returns null and gives the memory back, as the next
  // check shows.
  EXPECT_EQ(heap::New<Thrower>(true), nullptr);
  EXPECT_EQ(heap::InUse(), base);
  {
    heap::BudgetScope scope(100);
    heap::Block big(101);
    EXPECT_FALSE(big);
    EXPECT_EQ(big.size(), 0u);
    heap::Block ok(100, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.data()[99], 0);
    heap::Block moved = std::move(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(moved.size(), 100u);
  }
  EXPECT_EQ(heap::InUse(), base);
}

}  // namespace
