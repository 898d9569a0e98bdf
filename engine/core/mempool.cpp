// Memory pool chunks: one tracked block of a header and the items. A free
// item holds, in its first 4 bytes, the index of the next free item of its
// chunk (-1 ends the chain).
#include "core/mempool.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr int32_t no_item = -1;
constexpr uint32_t min_item_size = 4;

// Sized to keep the items that follow it at malloc's alignment.
struct alignas(alignof(std::max_align_t)) Chunk {
  ListHead node;
  int32_t first_free;
};

char* items_of(Chunk* chunk) { return reinterpret_cast<char*>(chunk + 1); }

Chunk* chunk_of(ListHead* node) { return LIST_RECORD(node, Chunk, node); }

// Items may be of any size, so the free index is copied rather than loaded
// through an int32_t pointer.
int32_t next_free(const char* item) {
  int32_t next;
  std::memcpy(&next, item, sizeof next);
  return next;
}

void set_next_free(char* item, int32_t next) { std::memcpy(item, &next, sizeof next); }

Chunk* new_chunk(MemPool* pool) {
  auto* chunk = static_cast<Chunk*>(MEM_ALLOC(sizeof(Chunk) + pool->chunk_size));
  uint32_t count = pool->chunk_size / pool->item_size;
  char* items = items_of(chunk);
  for (uint32_t i = 0; i < count; i++) {
    int32_t next = i + 1 < count ? static_cast<int32_t>(i + 1) : no_item;
    set_next_free(items + size_t{i} * pool->item_size, next);
  }
  chunk->first_free = 0;
  list_push_back(&pool->chunks, &chunk->node);
  return chunk;
}

}  // namespace

void mempool_init_ex(MemPool* pool, uint32_t item_size, uint32_t chunk_bytes) {
  pool->item_size = std::max(item_size, min_item_size);
  // A chunk holds at least one item, whatever chunk_bytes says.
  pool->chunk_size = std::max(chunk_bytes / pool->item_size, 1u) * pool->item_size;
  list_init(&pool->chunks);
}

void mempool_init(MemPool* pool, uint32_t item_size) {
  mempool_init_ex(pool, item_size, mempool_default_chunk_bytes);
}

void* mempool_alloc(MemPool* pool) {
  Chunk* chunk = nullptr;
  for (ListHead* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
    if (chunk_of(n)->first_free != no_item) {
      chunk = chunk_of(n);
      break;
    }
  }
  if (chunk == nullptr) chunk = new_chunk(pool);
  char* item = items_of(chunk) + size_t(chunk->first_free) * pool->item_size;
  chunk->first_free = next_free(item);
  return item;
}

void mempool_free(MemPool* pool, void* item) {
  auto address = reinterpret_cast<uintptr_t>(item);
  for (ListHead* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
    Chunk* chunk = chunk_of(n);
    auto items = reinterpret_cast<uintptr_t>(items_of(chunk));
    if (address < items || address >= items + pool->chunk_size) continue;
    auto index = static_cast<int32_t>((address - items) / pool->item_size);
    set_next_free(static_cast<char*>(item), chunk->first_free);
    chunk->first_free = index;
    return;
  }
}

void mempool_drain(MemPool* pool) {
  while (!list_empty(&pool->chunks)) mem_free(chunk_of(list_pop_back(&pool->chunks)));
}

}  // namespace tarnix
