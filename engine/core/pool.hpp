// The slot pool behind the handles of textures, fonts, sounds and tilemaps
// (sprite-sheet entries, sound sources and collision objects check their own
// generations the same way): things live in slots, a handle is a slot and the generation it was filled with
// (core/handle.hpp), and every lookup goes through pool_get, which gives
// nothing for a stale handle. Code that keeps a handle therefore never
// reaches a thing that was released, nor the next one put in its slot.
//
// Items are plain bytes (copied in, never constructed). The slots' storage
// exists only while the pool holds something, so an emptied pool leaves no
// tracked block behind.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/darray.hpp"
#include "core/handle.hpp"

namespace tarnix {

template <typename T>
struct PoolSlot {
  T item;
  uint32_t generation;  // handle_no_generation while the slot is empty
};

template <typename T>
struct Pool {
  static_assert(std::is_trivially_copyable_v<T>, "pool items are copied as bytes");
  DArray slots;    // of PoolSlot<T>; none while count is 0
  uint32_t limit;  // most things held at once; 0 for no limit but memory
  uint32_t count;  // things held
};

// The handle of no thing: never current.
inline constexpr Handle pool_no_handle = {0, handle_no_generation};

template <typename T>
bool pool_is_full(const Pool<T>* pool) {
  return pool->limit != 0 && pool->count >= pool->limit;
}

// Slots to look at when walking the pool (empty ones included).
template <typename T>
uint32_t pool_slot_count(const Pool<T>* pool) {
  return pool->slots.size;
}

// The thing in a slot, or null for an empty slot or one out of range.
template <typename T>
T* pool_at(const Pool<T>* pool, uint32_t slot) {
  if (slot >= pool->slots.size) return nullptr;
  auto* s = darray_get<PoolSlot<T>>(&pool->slots, slot);
  return s->generation == handle_no_generation ? nullptr : &s->item;
}

// The handle of what a slot holds; pool_no_handle for an empty slot.
template <typename T>
Handle pool_handle_at(const Pool<T>* pool, uint32_t slot) {
  if (!pool_at(pool, slot)) return pool_no_handle;
  return {slot, darray_get<PoolSlot<T>>(&pool->slots, slot)->generation};
}

// The thing h names, or null when h is stale: released, its slot filled
// again, its pool cleared, or never made by this pool.
template <typename T>
T* pool_get(const Pool<T>* pool, Handle h) {
  if (h.slot >= pool->slots.size) return nullptr;
  auto* s = darray_get<PoolSlot<T>>(&pool->slots, h.slot);
  return handle_is_current(h, s->generation) ? &s->item : nullptr;
}

// Puts item into the first empty slot, with a generation never used before.
// A full pool takes nothing and gives pool_no_handle. Pointers into the pool
// are invalid afterwards (the storage may move).
template <typename T>
Handle pool_add(Pool<T>* pool, const T& item) {
  if (pool_is_full(pool)) return pool_no_handle;
  PoolSlot<T> filled = {item, handle_new_generation()};
  if (pool->slots.reserved == 0) pool->slots = DARRAY_CREATE(sizeof(PoolSlot<T>), 8);
  pool->count++;
  for (uint32_t i = 0; i < pool->slots.size; i++) {
    auto* s = darray_get<PoolSlot<T>>(&pool->slots, i);
    if (s->generation == handle_no_generation) {
      *s = filled;
      return {i, filled.generation};
    }
  }
  darray_append(&pool->slots, &filled);
  return {pool->slots.size - 1, filled.generation};
}

// Empties h's slot (a stale h is ignored); the last removal frees the
// storage.
template <typename T>
void pool_remove(Pool<T>* pool, Handle h) {
  if (!pool_get(pool, h)) return;
  darray_get<PoolSlot<T>>(&pool->slots, h.slot)->generation = handle_no_generation;
  if (--pool->count == 0) darray_free(&pool->slots);
}

// Empties every slot at once: every handle of the pool goes stale.
template <typename T>
void pool_clear(Pool<T>* pool) {
  darray_free(&pool->slots);
  pool->count = 0;
}

}  // namespace tarnix
