// Tracked allocator: a dense table of live blocks, each block carrying its
// record index in a header so that free and realloc find it in constant time.
#include "core/mem.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/vfs.hpp"

namespace tarnix {

namespace {

struct Allocation {
  void* ptr;  // start of the underlying block (the header)
  uint32_t size;
  const char* file;
  int32_t line;
};

// The header is as large as malloc's alignment so that the caller's pointer
// keeps that alignment. Blocks handed out while the table was full are marked
// unrecorded and carry their size here instead of in a record.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  uint32_t index;
  uint32_t check;  // ~index
  uint32_t unrecorded_size;
};
static_assert(sizeof(BlockHeader) == alignof(std::max_align_t));

constexpr uint32_t unrecorded = 0xFFFFFFFFu;

std::array<Allocation, mem_max_allocations> allocations;
uint32_t allocations_count = 0;
MemStats stats = {0, 0, 0, 0};
bool table_full_reported = false;
// Worker threads allocate too (their tasks, and the task and schedule pools
// that grow when they submit work), so the table and counters take a lock.
pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;

struct TableLock {
  TableLock() { pthread_mutex_lock(&table_mutex); }
  ~TableLock() { pthread_mutex_unlock(&table_mutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

BlockHeader* header_of(void* ptr) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(ptr) - sizeof(BlockHeader));
}

void* user_ptr(void* block) { return static_cast<char*>(block) + sizeof(BlockHeader); }

void write_header(void* block, uint32_t index, uint32_t size) {
  auto* h = static_cast<BlockHeader*>(block);
  h->index = index;
  h->check = ~index;
  h->unrecorded_size = index == unrecorded ? size : 0;
}

void dump_locked(const char* path);

void add_bytes(uint32_t size) {
  stats.bytes_allocated += size;
  if (stats.bytes_allocated > stats.peak_bytes_allocated)
    stats.peak_bytes_allocated = stats.bytes_allocated;
}

// Records hold 32-bit sizes: a larger block cannot be tracked.
constexpr size_t max_block = 0xFFFFFFFFu;

[[noreturn]] void out_of_memory(size_t size, const char* file, int line) {
  LOG_ERROR("Out of memory: %zu bytes requested at %s:%d%s", size, file, line,
            size > max_block ? " (more than the 4 GiB a block may hold)" : "");
}

}  // namespace

void* mem_alloc(size_t size, const char* file, int line) {
  if (size > max_block) out_of_memory(size, file, line);
  void* block = std::malloc(size + sizeof(BlockHeader));
  if (!block) out_of_memory(size, file, line);
  TableLock lock;
  uint32_t index = allocations_count;
  if (allocations_count == mem_max_allocations) {
    // The table has no room: report it once, then hand out the block without
    // a record rather than writing past the table.
    if (!table_full_reported) {
      table_full_reported = true;
      dump_locked("mem.txt");
      LOG_WARNING("Allocation table full (%u blocks); further blocks are not recorded",
                  mem_max_allocations);
    }
    index = unrecorded;
  } else {
    allocations[index] = {block, static_cast<uint32_t>(size), file, line};
    allocations_count++;
  }
  add_bytes(static_cast<uint32_t>(size));
  stats.n_allocations++;
  write_header(block, index, static_cast<uint32_t>(size));
  return user_ptr(block);
}

void* mem_calloc(size_t count, size_t item_size, const char* file, int line) {
  size_t size;
  if (__builtin_mul_overflow(count, item_size, &size)) {
    LOG_ERROR("Out of memory: %zu items of %zu bytes requested at %s:%d (the size overflows)",
              count, item_size, file, line);
  }
  void* ptr = mem_alloc(size, file, line);
  std::memset(ptr, 0, size);
  return ptr;
}

void* mem_realloc(void* ptr, size_t size, const char* file, int line) {
  if (size > max_block) out_of_memory(size, file, line);
  void* block;
  {
    TableLock lock;
    BlockHeader* h = header_of(ptr);
    uint32_t index = h->index;
    uint32_t old_size = index == unrecorded ? h->unrecorded_size : allocations[index].size;
    // On failure the old block and its record stay as they were.
    block = std::realloc(h, size + sizeof(BlockHeader));
    if (block) {
      if (index == unrecorded)
        write_header(block, unrecorded, static_cast<uint32_t>(size));
      else
        allocations[index] = {block, static_cast<uint32_t>(size), file, line};
      stats.bytes_allocated -= old_size;
      add_bytes(static_cast<uint32_t>(size));
    }
  }
  // Reported outside the lock: the fatal path ends the process, and nothing
  // on it may wait for the table.
  if (!block) out_of_memory(size, file, line);
  return user_ptr(block);
}

void mem_free(void* ptr) {
  if (!ptr) return;
  TableLock lock;
  BlockHeader* h = header_of(ptr);
  uint32_t index = h->index;
  uint32_t size;
  if (index == unrecorded) {
    size = h->unrecorded_size;
  } else {
    size = allocations[index].size;
    // Keep the table dense: the last record fills the hole.
    allocations_count--;
    allocations[index] = allocations[allocations_count];
    write_header(allocations[index].ptr, index, 0);
  }
  std::free(h);
  stats.bytes_allocated -= size;
  stats.n_deallocations++;
}

MemStats* mem_stats(MemStats* dst) {
  TableLock lock;
  *dst = stats;
  return dst;
}

uint32_t mem_allocations_count() {
  TableLock lock;
  return allocations_count;
}

void mem_dump(const char* path) {
  TableLock lock;
  dump_locked(path);
}

namespace {

// Into the save folder of a game that has one (core/vfs).
void dump_locked(const char* path) {
  FILE* f = std::fopen(vfs_write_path(path).c_str(), "w");
  if (!f) return;
  std::fprintf(f, "Memory allocations dump:\n");
  for (uint32_t i = 0; i < allocations_count; i++) {
    const Allocation& a = allocations[i];
    std::fprintf(f, " %u: %s:%u:\t%zu\t%p08\n", i + 1, a.file, static_cast<unsigned>(a.line),
                 static_cast<size_t>(a.size), a.ptr);
  }
  std::fprintf(f, "Total memory allocated: %zu bytes\n", static_cast<size_t>(stats.bytes_allocated));
  std::fclose(f);
}

}  // namespace

char* strclone_tracked(const char* str, const char* file, int line) {
  size_t len = std::strlen(str);
  auto* copy = static_cast<char*>(mem_alloc(len + 1, file, line));
  std::memcpy(copy, str, len + 1);
  return copy;
}

char* strclone_untracked(const char* str) { return strclone_tracked(str, __FILE__, __LINE__); }

}  // namespace tarnix
