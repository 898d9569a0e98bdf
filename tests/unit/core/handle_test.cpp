#include "core/handle.hpp"

#include <gtest/gtest.h>

using namespace tarnix;

TEST(Handle, GenerationsAreNeverZeroNorRepeated) {
  uint32_t previous = handle_new_generation();
  for (int i = 0; i < 1000; i++) {
    uint32_t next = handle_new_generation();
    EXPECT_NE(next, handle_no_generation);
    EXPECT_GT(next, previous);
    previous = next;
  }
}

TEST(Handle, CurrentOnlyWhileTheSlotHoldsItsGeneration) {
  uint32_t slot_generation = handle_new_generation();
  Handle h = {3, slot_generation};
  EXPECT_TRUE(handle_is_current(h, slot_generation));
  // released: the slot reads as empty
  EXPECT_FALSE(handle_is_current(h, handle_no_generation));
  // filled again
  EXPECT_FALSE(handle_is_current(h, handle_new_generation()));
  // a handle made of an empty slot never matches it
  EXPECT_FALSE(handle_is_current({3, handle_no_generation}, handle_no_generation));
}
