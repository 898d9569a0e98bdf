#include "core/heap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace tarnix;

namespace {

// Pops everything as (key, value) pairs.
std::vector<std::pair<int32_t, uint32_t>> drain(Heap* heap) {
  std::vector<std::pair<int32_t, uint32_t>> out;
  while (heap_size(heap) > 0) {
    uint32_t value = 0;
    int32_t key = heap_pop(heap, &value);
    out.emplace_back(key, value);
  }
  return out;
}

}  // namespace

TEST(Heap, PopsSmallestFirstWithDuplicates) {
  Heap heap;
  heap_init(&heap);
  EXPECT_EQ(heap_size(&heap), 0u);
  EXPECT_EQ(heap.items.reserved, 128u);
  for (int32_t key : {5, 3, 8, 3}) heap_push(&heap, key, static_cast<uint32_t>(key) * 10);
  EXPECT_EQ(heap_size(&heap), 4u);
  uint32_t value = 0;
  EXPECT_EQ(heap_peek(&heap, &value), 3);
  EXPECT_EQ(value, 30u);
  EXPECT_EQ(heap_peek(&heap, nullptr), 3);
  EXPECT_EQ(heap_size(&heap), 4u) << "peek leaves the item";
  auto popped = drain(&heap);
  EXPECT_EQ(popped, (std::vector<std::pair<int32_t, uint32_t>>{{3, 30}, {3, 30}, {5, 50}, {8, 80}}));
  heap_push(&heap, 2, 1);  // usable again after emptying
  heap_push(&heap, 2, 2);  // an equal key does not climb above the first
  heap_push(&heap, -7, 3);
  EXPECT_EQ(heap_pop(&heap, nullptr), -7);
  EXPECT_EQ(heap_pop(&heap, &value), 2);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(heap_pop(&heap, &value), 2);
  EXPECT_EQ(value, 2u);
  heap_free(&heap);
}

// Many random pushes and pops against a sorted model; keys drawn from a small
// range so duplicates are common, and the array grows past its first block.
TEST(Heap, MatchesSortedModelUnderRandomUse) {
  Heap heap;
  heap_init(&heap);
  std::mt19937 rng(42);
  std::vector<int32_t> model;
  for (int step = 0; step < 20000; step++) {
    if (model.empty() || rng() % 3 != 0) {
      auto key = static_cast<int32_t>(rng() % 200) - 100;
      heap_push(&heap, key, static_cast<uint32_t>(key + 1000));
      model.push_back(key);
    } else {
      auto smallest = std::min_element(model.begin(), model.end());
      uint32_t value = 0;
      ASSERT_EQ(heap_pop(&heap, &value), *smallest);
      ASSERT_EQ(value, static_cast<uint32_t>(*smallest + 1000));
      model.erase(smallest);
    }
    ASSERT_EQ(heap_size(&heap), model.size());
  }
  // Every position holds a key no smaller than its parent's.
  const auto* items = static_cast<const HeapItem*>(heap.items.data);
  for (uint32_t i = 1; i < heap.items.size; i++) ASSERT_LE(items[(i - 1) / 2].key, items[i].key);
  heap_free(&heap);
}

// The background-work service keeps free record indices in a heap and reuses
// the smallest first.
TEST(Heap, AsFreeIndexList) {
  Heap free_cells;
  heap_init(&free_cells);
  for (uint32_t index : {7u, 2u, 9u, 4u}) heap_push(&free_cells, static_cast<int32_t>(index), index);
  std::vector<uint32_t> reused;
  while (heap_size(&free_cells) > 0) {
    uint32_t index = 0;
    heap_pop(&free_cells, &index);
    reused.push_back(index);
  }
  EXPECT_EQ(reused, (std::vector<uint32_t>{2, 4, 7, 9}));
  heap_free(&free_cells);
}
