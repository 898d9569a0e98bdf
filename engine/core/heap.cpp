// Min-heap: children of position i are 2i + 1 and 2i + 2. Equal keys never
// swap, and on the way down the right child is taken only when strictly
// smaller than the left one.
#include "core/heap.hpp"

namespace tarnix {

namespace {

constexpr uint32_t heap_initial_capacity = 128;

HeapItem* items_of(const Heap* heap) { return darray_get<HeapItem>(&heap->items, 0); }

}  // namespace

void heap_init(Heap* heap) { heap->items = DARRAY_CREATE(sizeof(HeapItem), heap_initial_capacity); }

void heap_free(Heap* heap) { darray_free(&heap->items); }

uint32_t heap_size(const Heap* heap) { return heap->items.size; }

void heap_push(Heap* heap, int32_t key, uint32_t value) {
  HeapItem item = {key, value};
  darray_append(&heap->items, &item);
  HeapItem* a = items_of(heap);
  uint32_t i = heap->items.size - 1;
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (a[parent].key <= key) break;
    a[i] = a[parent];
    i = parent;
  }
  a[i] = item;
}

int32_t heap_peek(const Heap* heap, uint32_t* value) {
  const HeapItem& top = items_of(heap)[0];
  if (value) *value = top.value;
  return top.key;
}

int32_t heap_pop(Heap* heap, uint32_t* value) {
  HeapItem* a = items_of(heap);
  HeapItem top = a[0];
  uint32_t n = --heap->items.size;
  if (n > 0) {
    HeapItem item = a[n];
    uint32_t i = 0;
    for (;;) {
      uint32_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && a[child + 1].key < a[child].key) child++;
      if (a[child].key >= item.key) break;
      a[i] = a[child];
      i = child;
    }
    a[i] = item;
  }
  if (value) *value = top.value;
  return top.key;
}

}  // namespace tarnix
