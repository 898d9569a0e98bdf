// Helpers shared by the drawing benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "core/mem.hpp"

namespace bench {

// Runs `frame` once to warm up (the draw queues reach their size), then once
// per iteration; reports the tracked allocations per frame ("allocs_per_frame")
// and the time per item under the counter name `per_item`.
template <typename F>
void run_frames(benchmark::State& state, const char* per_item, double items, F frame) {
  frame();
  tarnix::MemStats before, after;
  tarnix::mem_stats(&before);
  for (auto _ : state) frame();
  tarnix::mem_stats(&after);
  state.counters["allocs_per_frame"] =
      static_cast<double>(after.n_allocations - before.n_allocations) /
      static_cast<double>(state.iterations());
  state.counters[per_item] =
      benchmark::Counter(static_cast<double>(state.iterations()) * items,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench
