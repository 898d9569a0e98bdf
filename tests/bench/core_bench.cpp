// Baseline figures for the foundation library's hot paths.
#include <benchmark/benchmark.h>

#include "core/darray.hpp"
#include "core/geometry.hpp"
#include "core/mem.hpp"

using namespace tarnix;

static void BM_mem_alloc_free(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // Each block is allocated and released back to back, so this loop never holds more than one
    // block at a time.
    void* p = MEM_ALLOC(size);
    benchmark::DoNotOptimize(p);
    mem_free(p);
  }
}
BENCHMARK(BM_mem_alloc_free)->Arg(16)->Arg(4096);

// Freeing out of allocation order exercises the move of the last record.
static void BM_mem_alloc_free_interleaved(benchmark::State& state) {
  void* live[64];
  // Sixty-four 32-byte blocks stay live throughout; each iteration frees one and allocates its
  // replacement into the same slot.
  for (auto& p : live) p = MEM_ALLOC(32);
  size_t i = 0;
  for (auto _ : state) {
    mem_free(live[i]);
    live[i] = MEM_ALLOC(32);
    // 17 and 64 share no factor, so i visits all 64 slots before repeating: 0, 17, 34, 51, 4, 21
    // and so on.
    i = (i + 17) % 64;
  }
  for (auto& p : live) mem_free(p);
}
BENCHMARK(BM_mem_alloc_free_interleaved);

static void BM_darray_append(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // A new array is made each iteration, so every growth step up to n elements is timed.
    DArray arr = DARRAY_CREATE(sizeof(uint32_t), 0);
    for (uint32_t i = 0; i < n; i++) darray_append(&arr, &i);
    benchmark::DoNotOptimize(arr.data);
    darray_free(&arr);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_darray_append)->Arg(1000)->Arg(1000000);

static void BM_rectf_raycast(benchmark::State& state) {
  RectF r = rectf(10, 10, 50, 30);
  Vec2 starts[4] = {{0, 0}, {60, 5}, {30, 40}, {-5, 20}};
  Vec2 ends[4] = {{40, 25}, {5, 25}, {30, 0}, {100, 21}};
  size_t i = 0;
  for (auto _ : state) {
    // i & 3 cycles through the four start and end pairs, so consecutive calls get different input.
    benchmark::DoNotOptimize(rectf_raycast(&r, &starts[i & 3], &ends[i & 3]));
    i++;
  }
}
BENCHMARK(BM_rectf_raycast);

static void BM_segment_intersect(benchmark::State& state) {
  Segment a[4] = {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, {{-5, 3}, {8, 3}}, {{2, -4}, {2, 9}}};
  size_t i = 0;
  Vec2 out;
  for (auto _ : state) {
    // Pairs neighbours (0,1), (1,2), (2,3) and (3,0); each pair crosses geometrically, for example
    // segments 0 and 1 at (5, 5).
    benchmark::DoNotOptimize(segment_intersect(a[i & 3], a[(i + 1) & 3], &out));
    i++;
  }
}
BENCHMARK(BM_segment_intersect);
