// DArray: a growable array of fixed-size plain items in one tracked block.
// Items are bytes: copied in, moved by memmove, never constructed.
#pragma once

#include <cstdint>

namespace tarnix {

struct DArray {
  void* data;
  uint32_t item_size;
  uint32_t size;
  uint32_t reserved;
};

DArray darray_create_tracked(uint32_t item_size, uint32_t reserve, const char* file, int line);
void darray_free(DArray* arr);
void darray_reserve(DArray* arr, uint32_t n);
void darray_shrink(DArray* arr);
void darray_append(DArray* arr, const void* item);
void darray_append_multi(DArray* arr, const void* items, uint32_t count);
void darray_append_nulls(DArray* arr, uint32_t count);
void darray_insert(DArray* arr, uint32_t index, const void* item);
void darray_remove(DArray* arr, uint32_t index);
void darray_remove_fast(DArray* arr, uint32_t index);

// Typed access to item i.
template <typename T>
T* darray_get(const DArray* arr, uint32_t i) {
  return static_cast<T*>(arr->data) + i;
}

}  // namespace tarnix

#define DARRAY_CREATE(item_size, reserve) \
  ::tarnix::darray_create_tracked((item_size), (reserve), __FILE__, __LINE__)
