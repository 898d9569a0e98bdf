/*
 * Tests the growable array of fixed-size items: its starting capacity, its growth steps, insert
 * and remove order, reserve and shrink, and zero-filled appends. items() copies size 4-byte values
 * out of the raw data pointer, so whole contents compare in one assertion. Arrays are made with
 * DARRAY_CREATE and released with darray_free.
 */
#include "core/darray.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace tarnix;

namespace {

std::vector<uint32_t> items(const DArray& arr) {
  auto* p = static_cast<const uint32_t*>(arr.data);
  return {p, p + arr.size};
}

// An array of 4-byte items holding 0, 1, ..., n-1.
DArray counting(uint32_t n, uint32_t reserve = 0) {
  // A reserve of 0 lets the array choose its default capacity, which is 256 for 4-byte items.
  DArray arr = DARRAY_CREATE(4, reserve);
  for (uint32_t i = 0; i < n; i++) darray_append(&arr, &i);
  return arr;
}

}  // namespace

TEST(DArray, InitialCapacity) {
  struct Case {
    uint32_t item_size, reserve, capacity;
  } cases[] = {{4, 0, 256}, {1024, 0, 1}, {1025, 0, 1}, {5000, 0, 1}, {4, 1000, 1000}, {3, 0, 341}};
  for (auto c : cases) {
    DArray arr = DARRAY_CREATE(c.item_size, c.reserve);
    EXPECT_EQ(arr.reserved, c.capacity) << "item size " << c.item_size << " reserve " << c.reserve;
    EXPECT_EQ(arr.size, 0u);
    darray_free(&arr);
  }
}

TEST(DArray, GrowthDoublesUpToOneMegabyteThenStepsHalfAMegabyte) {
  struct Case {
    uint32_t capacity, grown;
  } cases[] = {{256, 512}, {262144, 524288}, {262145, 262145 + 131072}};
  for (auto c : cases) {
    DArray arr = DARRAY_CREATE(4, c.capacity);
    // Filling exactly to capacity makes the next append the one that must grow.
    darray_append_nulls(&arr, c.capacity);
    ASSERT_EQ(arr.reserved, c.capacity);
    uint32_t v = 7;
    darray_append(&arr, &v);
    EXPECT_EQ(arr.reserved, c.grown) << "from capacity " << c.capacity;
    EXPECT_EQ(darray_get<uint32_t>(&arr, c.capacity)[0], 7u);
    darray_free(&arr);
  }
}

TEST(DArray, AppendMultiGrowsToWhatIsNeeded) {
  DArray arr = DARRAY_CREATE(1024, 8);  // capacity 8
  darray_append_nulls(&arr, 8);
  std::vector<char> block(100 * 1024, 'x');
  // 100 items on top of a full capacity of 8 need 108 slots, more than doubling to 16 gives, so
  // the array grows to exactly 108.
  darray_append_multi(&arr, block.data(), 100);
  EXPECT_EQ(arr.reserved, 108u);
  EXPECT_EQ(arr.size, 108u);
  darray_append_multi(&arr, block.data(), 1);
  EXPECT_EQ(arr.reserved, 216u) << "a small append onto a full array doubles";
  darray_free(&arr);
}

TEST(DArray, InsertRemoveAndOrder) {
  DArray arr = counting(5);
  uint32_t v = 99;
  darray_insert(&arr, 2, &v);
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{0, 1, 99, 2, 3, 4}));
  darray_insert(&arr, arr.size, &v);  // at the end: an append
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{0, 1, 99, 2, 3, 4, 99}));
  darray_remove(&arr, 0);
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{1, 99, 2, 3, 4, 99}));
  // remove_fast moves the last item into the hole and so gives up order: the trailing 99 replaces
  // index 1.
  darray_remove_fast(&arr, 1);
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{1, 99, 2, 3, 4}));
  darray_remove_fast(&arr, 4);  // the last item
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{1, 99, 2, 3}));
  darray_remove(&arr, 3);
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{1, 99, 2}));
  darray_free(&arr);
}

TEST(DArray, InsertIntoFullArrayGrows) {
  DArray arr = counting(256);
  ASSERT_EQ(arr.reserved, 256u);
  uint32_t v = 1000;
  darray_insert(&arr, 0, &v);
  EXPECT_EQ(arr.reserved, 512u);
  std::vector<uint32_t> expected(257);
  std::iota(expected.begin() + 1, expected.end(), 0u);
  expected[0] = 1000;
  EXPECT_EQ(items(arr), expected);
  darray_free(&arr);
}

TEST(DArray, ReserveShrinkAndFree) {
  DArray arr = counting(3);
  darray_reserve(&arr, 10);
  EXPECT_EQ(arr.reserved, 256u) << "reserve never lowers the capacity";
  darray_reserve(&arr, 1000);
  EXPECT_EQ(arr.reserved, 1000u);
  darray_shrink(&arr);
  // Shrink lowers capacity to the size, 3. An empty array keeps one slot instead of zero.
  EXPECT_EQ(arr.reserved, 3u);
  EXPECT_EQ(items(arr), (std::vector<uint32_t>{0, 1, 2}));

  DArray empty = DARRAY_CREATE(4, 0);
  darray_shrink(&empty);
  EXPECT_EQ(empty.reserved, 1u);

  darray_free(&arr);
  darray_free(&arr);  // harmless
  // After free the struct is zeroed, and the second free above left it that way.
  EXPECT_EQ(arr.data, nullptr);
  EXPECT_EQ(arr.reserved, 0u);
  EXPECT_EQ(arr.item_size, 0u);
  darray_free(&empty);
}

TEST(DArray, AppendNullsZeroFills) {
  DArray arr = counting(2);
  // 300 more items also push past capacity 256, and every new slot reads as zero.
  darray_append_nulls(&arr, 300);
  auto v = items(arr);
  EXPECT_EQ(v.size(), 302u);
  EXPECT_EQ(v[1], 1u);
  for (size_t i = 2; i < v.size(); i++) ASSERT_EQ(v[i], 0u);
  darray_free(&arr);
}
