// Fixed-size item pool: items come from tracked chunks (32 KB by default),
// each with its own free chain (last freed, first reused). Chunks are only
// released by mempool_drain. Freeing a foreign pointer is a caller error.
#pragma once

#include <cstdint>

#include "core/list.hpp"

namespace tarnix {

struct MemPool {
  uint32_t item_size;   // bytes, at least 4
  uint32_t chunk_size;  // bytes of items per chunk, a multiple of item_size
  ListHead chunks;      // oldest first
};

inline constexpr uint32_t mempool_default_chunk_bytes = 32768;

// The pool holds its own list head: do not copy a MemPool once initialised.
void mempool_init_ex(MemPool* pool, uint32_t item_size, uint32_t chunk_bytes);
void mempool_init(MemPool* pool, uint32_t item_size);
void* mempool_alloc(MemPool* pool);
void mempool_free(MemPool* pool, void* item);
// Releases every chunk; the pool stays usable and empty.
void mempool_drain(MemPool* pool);

}  // namespace tarnix
