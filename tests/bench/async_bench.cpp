// The scheduler's round trip: async_schedule with delay 0, then the
// async_process_schedule call that runs it.
#include <benchmark/benchmark.h>

#include "async/async.hpp"

using namespace tarnix;

static void BM_schedule_round_trip(benchmark::State& state) {
  _async_init();
  const auto batch = static_cast<int>(state.range(0));
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; i++)
      async_schedule([](void* counter) { ++*static_cast<int*>(counter); }, 0, &ran);
    async_process_schedule();
  }
  _async_close();
  if (ran != state.iterations() * batch) state.SkipWithError("tasks went missing");
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_schedule_round_trip)->Arg(1)->Arg(64);
