/*
 * Tests the tracked allocator: counters for allocations, frees, live bytes and peak; malloc
 * alignment; zero-filled calloc; a dense record table that survives frees in any order; and
 * realloc that moves a record to its new call site. It also tests dumps, string cloning, and the
 * fatal and degraded paths. StatsDelta subtracts a snapshot taken at construction, so each test
 * checks only its own effect. The death tests run in child processes, which lets them fill the
 * table, cap the address space or exit without affecting other tests.
 */
#include "core/mem.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "test_util.hpp"

using namespace tarnix;

namespace {

MemStats stats_now() {
  MemStats s;
  mem_stats(&s);
  return s;
}

// The statistics relative to a starting point.
struct StatsDelta {
  // The snapshot is taken when the StatsDelta is constructed, so it should be declared before the
  // allocations it measures.
  MemStats start = stats_now();
  MemStats now() const {
    MemStats s = stats_now();
    // The three counters are made relative, but the peak is passed through unchanged because a
    // peak cannot be subtracted.
    return {s.n_allocations - start.n_allocations, s.n_deallocations - start.n_deallocations,
            s.bytes_allocated - start.bytes_allocated, s.peak_bytes_allocated};
  }
};

}  // namespace

TEST(Mem, CountersFollowAllocationsAndFrees) {
  StatsDelta d;
  void* a = mem_alloc(100, "a.cpp", 1);
  void* b = mem_alloc(50, "b.cpp", 2);
  mem_free(a);
  MemStats s = d.now();
  EXPECT_EQ(s.n_allocations, 2u);
  EXPECT_EQ(s.n_deallocations, 1u);
  EXPECT_EQ(s.bytes_allocated, 50u);
  // Both blocks were live together, so the absolute peak reached at least the starting live bytes
  // plus 100 + 50.
  EXPECT_GE(s.peak_bytes_allocated, d.start.bytes_allocated + 150u);

  mem_free(nullptr);
  MemStats after_null = d.now();
  // The whole struct is compared, so a change to any field fails the check.
  EXPECT_EQ(std::memcmp(&after_null, &s, sizeof s), 0) << "mem_free(nullptr) changed a counter";
  mem_free(b);
}

TEST(Mem, BlocksKeepMallocAlignment) {
  std::vector<void*> blocks;
  for (size_t size : {1, 3, 8, 17, 100, 4096}) blocks.push_back(MEM_ALLOC(size));
  for (void* p : blocks) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    mem_free(p);
  }
  void* grown = MEM_ALLOC(3);
  grown = MEM_REALLOC(grown, 10000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % alignof(std::max_align_t), 0u);
  mem_free(grown);
}

TEST(Mem, CallocZeroFills) {
  auto* p = static_cast<unsigned char*>(MEM_CALLOC(33, 7));
  // 33 × 7 = 231 bytes, all of which must read zero.
  for (size_t i = 0; i < 33 * 7; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
  mem_free(p);
}

// Freeing a middle block moves the last record into its slot; every block
// must still free correctly afterwards, in any order.
TEST(Mem, FreeInAnyOrderKeepsTableDense) {
  uint32_t base = mem_allocations_count();
  std::vector<char*> blocks;
  for (int i = 0; i < 10; i++) {
    blocks.push_back(static_cast<char*>(MEM_ALLOC(16)));
    std::memset(blocks.back(), i, 16);
  }
  // This order frees a middle block, the last block, the first block and another middle block, so
  // that records move both into and out of the last slot.
  for (int i : {3, 9, 0, 5}) {
    mem_free(blocks[i]);
    blocks[i] = nullptr;
  }
  EXPECT_EQ(mem_allocations_count(), base + 6);
  for (int i = 0; i < 10; i++) {
    if (blocks[i]) {
      // Block i was filled with byte value i. A wrong record moved into a freed slot would show up
      // here or in the frees below.
      EXPECT_EQ(blocks[i][15], i) << "contents of block " << i << " moved";
    }
  }
  for (char* p : blocks) mem_free(p);
  EXPECT_EQ(mem_allocations_count(), base);
}

TEST(Mem, ReallocKeepsCountsAndRecordsNewCallSite) {
  test_util::TempDir dir;
  StatsDelta d;
  auto* p = static_cast<char*>(mem_alloc(8, "first.cpp", 10));
  std::memcpy(p, "abcdefg", 8);
  p = static_cast<char*>(mem_realloc(p, 1 << 20, "second.cpp", 20));
  EXPECT_STREQ(p, "abcdefg");
  MemStats s = d.now();
  // A realloc replaces the block's record, so it adds no allocation and no deallocation. The live
  // bytes become the new size.
  EXPECT_EQ(s.n_allocations, 1u);
  EXPECT_EQ(s.n_deallocations, 0u);
  EXPECT_EQ(s.bytes_allocated, uint32_t{1 << 20});
  EXPECT_GE(s.peak_bytes_allocated, uint32_t{1 << 20});

  std::string path = dir.file("dump.txt");
  mem_dump(path.c_str());
  std::string dump = test_util::read_file(path);
  EXPECT_EQ(dump.rfind("Memory allocations dump:\n", 0), 0u) << dump;
  // 1048576 is 1 << 20. The line gives file, line, size and an address from the realloc call site.
  EXPECT_NE(dump.find("second.cpp:20:\t1048576\t0x"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("first.cpp"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Total memory allocated: "), std::string::npos) << dump;
  mem_free(p);
}

TEST(Mem, StrcloneCopiesExactly) {
  StatsDelta d;
  char* s = STRCLONE("hello");
  char* u = strclone_untracked("");
  EXPECT_STREQ(s, "hello");
  EXPECT_STREQ(u, "");
  // Seven bytes: six for "hello" with its terminator and one for the empty string's terminator.
  EXPECT_EQ(d.now().bytes_allocated, 7u);
  mem_free(s);
  mem_free(u);
}

// With all 8192 records in use, a further block is dumped once to "mem.txt",
// warned about once, and handed out unrecorded; it still frees cleanly.
TEST(MemDeathTest, FullTableHandsOutUnrecordedBlocks) {
  test_util::TempDir dir("mem-full-death-test");
  std::string mem_txt = dir.file("mem.txt");
  // The child changes into the temporary directory so that mem.txt is written there. Exit 3 means
  // chdir failed and exit 2 means a check failed. The unrecorded blocks add 1000 + 3000 bytes, the
  // 24-byte block having been replaced by realloc.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) std::exit(3);
        std::vector<void*> blocks;
        while (mem_allocations_count() < mem_max_allocations) blocks.push_back(MEM_ALLOC(4));
        MemStats before = stats_now();
        void* extra1 = MEM_ALLOC(1000);
        void* extra2 = MEM_ALLOC(24);
        extra2 = MEM_REALLOC(extra2, 3000);
        MemStats during = stats_now();
        bool ok = mem_allocations_count() == mem_max_allocations &&
                  during.bytes_allocated == before.bytes_allocated + 4000 &&
                  during.n_allocations == before.n_allocations + 2;
        mem_free(extra1);
        mem_free(blocks[5]);  // frees a recorded block while unrecorded ones live
        mem_free(extra2);
        blocks.erase(blocks.begin() + 5);
        for (void* p : blocks) mem_free(p);
        ok = ok && stats_now().bytes_allocated == 0 && mem_allocations_count() == 0;
        std::exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "WARNING: Allocation table full");
  std::string dump = test_util::read_file(mem_txt);
  EXPECT_EQ(dump.rfind("Memory allocations dump:\n", 0), 0u);
  // " 8192: " is looked for as a record line in the dump.
  EXPECT_NE(dump.find(" 8192: "), std::string::npos);
}

// Requests no block can hold, sizes that overflow, and a system allocator
// that has nothing left all end in the fatal "Out of memory" naming the size
// and the call site, never in a write through a null pointer.
TEST(MemDeathTest, ImpossibleSizesAreFatal) {
  struct Case {
    const char* name;
    void (*fn)();
    const char* message;
  } cases[] = {
      {"alloc of SIZE_MAX", [] { MEM_ALLOC(SIZE_MAX); },
       "ERROR: Out of memory: 18446744073709551615 bytes requested at .*mem_test.cpp:[0-9]+ "
       "\\(more than the 4 GiB a block may hold\\)"},
      {"alloc over 4 GiB", [] { MEM_ALLOC(size_t{1} << 32); },
       "ERROR: Out of memory: 4294967296 bytes requested"},
      {"calloc whose size overflows", [] { MEM_CALLOC(SIZE_MAX / 2, 3); },
       "ERROR: Out of memory: 9223372036854775807 items of 3 bytes requested at "
       ".*mem_test.cpp:[0-9]+ \\(the size overflows\\)"},
      {"realloc over 4 GiB", [] { MEM_REALLOC(MEM_ALLOC(16), size_t{5} << 30); },
       "ERROR: Out of memory: 5368709120 bytes requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must exit with code 1 and print the message, which is matched as a regular
    // expression.
    EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(1), c.message);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers' allocators report exhaustion themselves, so this runs in the
// plain build only: the address space is capped so that malloc and realloc
// return null.
TEST(MemDeathTest, ExhaustedSystemAllocatorIsFatal) {
  auto cap = [] {
    // A 256 MiB cap on the address space, set inside the child only, so the 1 GiB requests below
    // cannot be met.
    struct rlimit limit = {size_t{256} << 20, size_t{256} << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
  };
  EXPECT_EXIT(
      {
        cap();
        MEM_ALLOC(size_t{1} << 30);
      },
      ::testing::ExitedWithCode(1), "ERROR: Out of memory: 1073741824 bytes requested at ");
  // The block is obtained before the cap, so only the realloc meets the exhausted allocator.
  EXPECT_EXIT(
      {
        void* p = MEM_ALLOC(64);
        std::memset(p, 7, 64);
        cap();
        MEM_REALLOC(p, size_t{1} << 30);
      },
      ::testing::ExitedWithCode(1), "ERROR: Out of memory: 1073741824 bytes requested at ");
}
#endif
