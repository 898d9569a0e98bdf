// Binary min-heap of (signed key, unsigned value) pairs in one DArray, the
// smallest key at position 0: a priority queue, or a free list of indices
// (smallest first). Peeking or popping an empty heap is a caller error.
#pragma once

#include <cstdint>

#include "core/darray.hpp"

namespace tarnix {

struct HeapItem {
  int32_t key;
  uint32_t value;
};

struct Heap {
  DArray items;  // of HeapItem
};

void heap_init(Heap* heap);
void heap_free(Heap* heap);
uint32_t heap_size(const Heap* heap);
void heap_push(Heap* heap, int32_t key, uint32_t value);
// The smallest key; its value goes to *value unless value is null.
int32_t heap_peek(const Heap* heap, uint32_t* value);
int32_t heap_pop(Heap* heap, uint32_t* value);

}  // namespace tarnix
