// DArray growth: doubling up to one megabyte of storage, then half-megabyte steps.
#include "core/darray.hpp"

#include <algorithm>
#include <cstring>

#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr uint64_t doubling_limit = 1048576;  // bytes of storage
constexpr uint32_t linear_step = 524288;      // bytes added per step beyond it

// New capacity for a full array. With 16-byte items, 65536 items (exactly 1 MiB) double to 131072,
// while 131072 items (2 MiB) grow by 524288 / 16 = 32768 to 163840. Items larger than linear_step
// still grow by one. The 64-bit product keeps large arrays from overflowing.
uint32_t grown_capacity(const DArray* arr) {
  uint32_t c = arr->reserved;
  if (uint64_t{arr->item_size} * c <= doubling_limit) return 2 * c;
  return c + std::max(linear_step / arr->item_size, 1u);
}

char* slot(const DArray* arr, uint32_t i) {
  return static_cast<char*>(arr->data) + size_t{i} * arr->item_size;
}

// Makes room for count more items.
void grow_for(DArray* arr, uint32_t count) {
  if (arr->size + count <= arr->reserved) return;
  // Takes the larger of normal growth and the exact need: size 60, reserved 64 and count 100 give
  // max(128, 160) = 160.
  uint32_t wanted = arr->size + count;
  darray_reserve(arr, std::max(grown_capacity(arr), wanted));
}

}  // namespace

DArray darray_create_tracked(uint32_t item_size, uint32_t reserve, const char* file, int line) {
  // The default capacity is 1 KiB worth of items, and at least one item. 16-byte items start with
  // 64 slots and 2000-byte items with 1. A larger reserve wins.
  uint32_t capacity = std::max(1024u / item_size, 1u);
  capacity = std::max(capacity, reserve);
  DArray arr;
  arr.data = mem_alloc(size_t{capacity} * item_size, file, line);
  arr.item_size = item_size;
  arr.size = 0;
  arr.reserved = capacity;
  return arr;
}

void darray_free(DArray* arr) {
  if (arr->reserved != 0) {
    mem_free(arr->data);
    arr->data = nullptr;
  }
  arr->item_size = 0;
  arr->size = 0;
  arr->reserved = 0;
}

void darray_reserve(DArray* arr, uint32_t n) {
  // Only grows: a smaller n leaves the array as it is.
  if (arr->reserved >= n) return;
  arr->data = MEM_REALLOC(arr->data, size_t{n} * arr->item_size);
  arr->reserved = n;
}

void darray_shrink(DArray* arr) {
  if (arr->size == arr->reserved) return;
  // Keeps at least one slot, so reserved stays non-zero and darray_free still frees the block.
  uint32_t n = std::max(arr->size, 1u);
  arr->data = MEM_REALLOC(arr->data, size_t{n} * arr->item_size);
  arr->reserved = n;
}

void darray_append(DArray* arr, const void* item) {
  if (arr->size == arr->reserved) darray_reserve(arr, grown_capacity(arr));
  std::memcpy(slot(arr, arr->size), item, arr->item_size);
  arr->size++;
}

void darray_append_multi(DArray* arr, const void* items, uint32_t count) {
  grow_for(arr, count);
  std::memcpy(slot(arr, arr->size), items, size_t{count} * arr->item_size);
  arr->size += count;
}

void darray_append_nulls(DArray* arr, uint32_t count) {
  grow_for(arr, count);
  std::memset(slot(arr, arr->size), 0, size_t{count} * arr->item_size);
  arr->size += count;
}

void darray_insert(DArray* arr, uint32_t index, const void* item) {
  if (index == arr->size) {
    darray_append(arr, item);
    return;
  }
  if (arr->size == arr->reserved) darray_reserve(arr, grown_capacity(arr));
  // Shifts the tail up one slot. The source and destination overlap, hence memmove.
  std::memmove(slot(arr, index + 1), slot(arr, index),
               size_t{arr->size - index} * arr->item_size);
  std::memcpy(slot(arr, index), item, arr->item_size);
  arr->size++;
}

void darray_remove(DArray* arr, uint32_t index) {
  // Shifts later items down one slot, keeping their order.
  std::memmove(slot(arr, index), slot(arr, index + 1),
               size_t{arr->size - index - 1} * arr->item_size);
  arr->size--;
}

void darray_remove_fast(DArray* arr, uint32_t index) {
  uint32_t last = arr->size - 1;
  // Fills the hole with the last item. This takes constant time but does not keep item order.
  if (index != last) std::memcpy(slot(arr, index), slot(arr, last), arr->item_size);
  arr->size--;
}

}  // namespace tarnix
