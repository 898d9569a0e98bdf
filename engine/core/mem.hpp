// Tracked memory: every engine block records the file and line that asked for
// it, so the exit report can list leaks. Call through the MEM_* macros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

struct MemStats {
  uint32_t n_allocations;
  uint32_t n_deallocations;
  uint32_t bytes_allocated;
  uint32_t peak_bytes_allocated;
};

// Number of records in the allocation table.
inline constexpr uint32_t mem_max_allocations = 8192;

void* mem_alloc(size_t size, const char* file, int line);
void* mem_calloc(size_t count, size_t item_size, const char* file, int line);
void* mem_realloc(void* ptr, size_t size, const char* file, int line);
void mem_free(void* ptr);
MemStats* mem_stats(MemStats* dst);
void mem_dump(const char* path);

// Number of live recorded blocks (the table's fill).
uint32_t mem_allocations_count();

char* strclone_tracked(const char* str, const char* file, int line);
char* strclone_untracked(const char* str);

}  // namespace tarnix

#define MEM_ALLOC(size) ::tarnix::mem_alloc((size), __FILE__, __LINE__)
#define MEM_CALLOC(count, item_size) \
  ::tarnix::mem_calloc((count), (item_size), __FILE__, __LINE__)
#define MEM_REALLOC(ptr, size) ::tarnix::mem_realloc((ptr), (size), __FILE__, __LINE__)
#define STRCLONE(str) ::tarnix::strclone_tracked((str), __FILE__, __LINE__)
