/*
 * Tests a generational handle pool. A handle pairs a slot with a generation, and pool_get returns
 * null unless both match a live thing. Removing a thing or clearing the pool makes its handles
 * stale for good, even after the slot is filled again. Forged handles, empty handles and adds to a
 * full pool must also name nothing.
 */
#include "core/pool.hpp"

#include <gtest/gtest.h>

using namespace tarnix;

namespace {

struct Thing {
  int value;
};

}  // namespace

TEST(Pool, HandlesGoStaleWhenTheirThingIsRemovedAndStayStale) {
  // Zero-initialised: no slots, no storage, count 0.
  Pool<Thing> pool = {};
  Handle a = pool_add(&pool, {1});
  Handle b = pool_add(&pool, {2});
  ASSERT_NE(pool_get(&pool, a), nullptr);
  EXPECT_EQ(pool_get(&pool, b)->value, 2);

  pool_remove(&pool, a);
  EXPECT_EQ(pool_get(&pool, a), nullptr);
  // a is already stale, so the second removal must leave the count at 1.
  pool_remove(&pool, a);  // a second removal is ignored
  EXPECT_EQ(pool.count, 1u);

  // The slot is filled again: the old handle still names nothing.
  Handle c = pool_add(&pool, {3});
  // The freed slot is reused, but with a new generation, so a does not name c.
  EXPECT_EQ(c.slot, a.slot);
  EXPECT_EQ(pool_get(&pool, a), nullptr);
  EXPECT_EQ(pool_get(&pool, c)->value, 3);
  pool_remove(&pool, b);
  pool_remove(&pool, c);
  // Removing the last thing releases the slot storage itself.
  EXPECT_EQ(pool.slots.reserved, 0u);  // the emptied pool holds no storage
}

TEST(Pool, ClearingMakesEveryHandleStaleForGood) {
  Pool<Thing> pool = {};
  Handle a = pool_add(&pool, {1});
  pool_clear(&pool);
  EXPECT_EQ(pool_get(&pool, a), nullptr);
  Handle b = pool_add(&pool, {2});  // same slot, new generation
  EXPECT_EQ(b.slot, a.slot);
  EXPECT_EQ(pool_get(&pool, a), nullptr);
  pool_clear(&pool);
}

TEST(Pool, ForgedAndEmptyHandlesNameNothing) {
  Pool<Thing> pool = {};
  Handle a = pool_add(&pool, {1});
  // The cases are: the empty handle, a live slot without a generation, the next generation, the
  // unused neighbouring slot, and a slot far out of range.
  const Handle cases[] = {pool_no_handle,
                          {a.slot, handle_no_generation},
                          {a.slot, a.generation + 1},
                          {a.slot + 1, a.generation},
                          {0xFFFFFFFFu, a.generation}};
  for (Handle h : cases) EXPECT_EQ(pool_get(&pool, h), nullptr) << h.slot << " " << h.generation;
  pool_clear(&pool);
}

TEST(Pool, AFullPoolTakesNothing) {
  // The second initializer limits the pool to two things, as the full check after two adds shows.
  Pool<Thing> pool = {{}, 2, 0};
  pool_add(&pool, {1});
  Handle b = pool_add(&pool, {2});
  EXPECT_TRUE(pool_is_full(&pool));
  // A failed add returns a handle whose generation is handle_no_generation.
  EXPECT_EQ(pool_add(&pool, {3}).generation, handle_no_generation);
  pool_remove(&pool, b);
  EXPECT_NE(pool_add(&pool, {4}).generation, handle_no_generation);
  uint32_t held = 0;
  // pool_at scans raw slots and is null for empty ones; two things are held after one removal and
  // one add.
  for (uint32_t i = 0; i < pool_slot_count(&pool); i++) held += pool_at(&pool, i) != nullptr;
  EXPECT_EQ(held, 2u);
  EXPECT_EQ(pool_get(&pool, pool_handle_at(&pool, 0)), pool_at(&pool, 0));
  pool_clear(&pool);
}
