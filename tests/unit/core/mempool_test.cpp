/*
 * Tests the fixed-size item pool. Items are carved from chunks that each take one mem block.
 * Chunks are linked on a circular list headed by pool.chunks, which chunk_count walks. Freed items
 * are reused last-in first-out, before any new chunk is opened. mempool_drain returns every chunk
 * and leaves the pool ready for use. The size tests show how init rounds item and chunk sizes.
 */
#include "core/mempool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/mem.hpp"

using namespace tarnix;

namespace {

uint32_t chunk_count(const MemPool& pool) {
  uint32_t n = 0;
  // The list is circular with pool.chunks as its sentinel, so an empty pool counts zero.
  for (const ListHead* c = pool.chunks.next; c != &pool.chunks; c = c->next) n++;
  return n;
}

}  // namespace

TEST(MemPool, DefaultChunkHolds512ItemsOf64Bytes) {
  MemPool pool;
  mempool_init(&pool, 64);
  EXPECT_EQ(pool.chunk_size, 32768u);
  uint32_t blocks_before = mem_allocations_count();
  std::vector<char*> items;
  for (int i = 0; i < 512; i++) items.push_back(static_cast<char*>(mempool_alloc(&pool)));
  EXPECT_EQ(chunk_count(pool), 1u);
  EXPECT_EQ(mem_allocations_count(), blocks_before + 1);
  // 512 items of 64 bytes fill the 32768-byte chunk exactly, laid out back to back.
  for (int i = 1; i < 512; i++) ASSERT_EQ(items[i], items[0] + 64 * i) << "a fresh chunk hands out items in order";
  for (char* p : items) std::memset(p, 0xAB, 64);  // every item is writable in full

  char* next = static_cast<char*>(mempool_alloc(&pool));
  EXPECT_EQ(chunk_count(pool), 2u) << "the 513th item opens a second chunk";
  EXPECT_TRUE(next < items[0] || next >= items[0] + 32768);

  // A freed item in the first chunk is reused before the second chunk's.
  mempool_free(&pool, items[100]);
  // The free list takes precedence over the fresh items still left in the second chunk.
  EXPECT_EQ(mempool_alloc(&pool), items[100]);

  mempool_drain(&pool);
  EXPECT_EQ(chunk_count(pool), 0u);
  EXPECT_EQ(mem_allocations_count(), blocks_before);
}

TEST(MemPool, LastFreedFirstReused) {
  MemPool pool;
  mempool_init(&pool, 32);
  void* a = mempool_alloc(&pool);
  void* b = mempool_alloc(&pool);
  void* c = mempool_alloc(&pool);
  mempool_free(&pool, a);
  mempool_free(&pool, b);
  // LIFO order: b was freed last, so it returns first, then a. Neither free affects c.
  EXPECT_EQ(mempool_alloc(&pool), b);
  EXPECT_EQ(mempool_alloc(&pool), a);
  EXPECT_NE(mempool_alloc(&pool), c);
  mempool_drain(&pool);
}

TEST(MemPool, ItemAndChunkSizes) {
  struct Case {
    uint32_t item_size, chunk_bytes, stored_item, chunk_size;
  } cases[] = {
      {64, 32768, 64, 32768},
      {24, 100, 24, 96},  // rounded down to whole items
      {1, 10, 4, 8},      // items hold at least the 4-byte free index
      {10, 35, 10, 30},   // odd sizes: free indices are copied, not loaded
      {50, 20, 50, 50},   // a chunk always holds at least one item
  };
  // In each case the chunk is rounded down to whole items, at least one. For example, 100 bytes of
  // 24-byte items gives four items, that is 96 bytes.
  for (const auto& c : cases) {
    MemPool pool;
    mempool_init_ex(&pool, c.item_size, c.chunk_bytes);
    EXPECT_EQ(pool.item_size, c.stored_item);
    EXPECT_EQ(pool.chunk_size, c.chunk_size);
    uint32_t per_chunk = c.chunk_size / c.stored_item;
    std::set<void*> seen;
    // Three chunks' worth of distinct items. A repeated address would mean one item was handed out
    // twice.
    for (uint32_t i = 0; i < 3 * per_chunk; i++) ASSERT_TRUE(seen.insert(mempool_alloc(&pool)).second);
    EXPECT_EQ(chunk_count(pool), 3u) << "item size " << c.item_size;
    for (void* p : seen) mempool_free(&pool, p);
    // Every reallocation must come from the freed set.
    for (uint32_t i = 0; i < 3 * per_chunk; i++) ASSERT_EQ(seen.count(mempool_alloc(&pool)), 1u);
    EXPECT_EQ(chunk_count(pool), 3u) << "freed items are reused before new chunks";
    mempool_drain(&pool);
  }
}

TEST(MemPool, UsableAfterDrain) {
  MemPool pool;
  mempool_init(&pool, 16);
  for (int i = 0; i < 5000; i++) mempool_alloc(&pool);
  // With the 32768-byte chunk shown for 64-byte items, one chunk holds 2048 items of 16 bytes, so
  // 5000 items need three chunks.
  EXPECT_EQ(chunk_count(pool), 3u);
  mempool_drain(&pool);
  mempool_drain(&pool);  // draining an empty pool is harmless
  void* p = mempool_alloc(&pool);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(chunk_count(pool), 1u);
  mempool_drain(&pool);
}
