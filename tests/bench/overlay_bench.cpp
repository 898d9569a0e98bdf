// The debug overlay's cost: whole frames of the state loop (a state whose
// render queues N fills, the present on Mesa's software renderer, the pump
// on the fixed-step clock, so no pacing) with the panel off and on, and the
// per-frame bookkeeping of the loop alone while it is off. Run under Xvfb
// (scripts/bench does).
#include <benchmark/benchmark.h>

#include "content/overlay.hpp"
#include "platform/input.hpp"
#include "states.hpp"
#include "zelto.hpp"

using namespace tarnix;

namespace {

constexpr const char* scene = R"(
  local N = ...
  video.init(800, 600, "overlay bench")
  local colour = rgba(0.3, 0.6, 0.9, 0.8)
  local rects = {}
  for i = 1, N do
    local x, y = (i * 37) % 780, (i * 91) % 580
    rects[i] = rect(x, y, x + 16, y + 16)
  end
  states.register("scene", {
    update = function() return true end,
    render = function()
      for i = 1, N do video.draw_fill_rect(0, rects[i], colour) end
      return true
    end,
  })
  states.push("scene")
)";

}  // namespace

// The loop's own work for the overlay in a frame while it is off: the F1
// check and the branch.
static void BM_overlay_end_frame_off(benchmark::State& state) {
  overlay_set(false);
  for (auto _ : state) overlay_end_frame({});
}
BENCHMARK(BM_overlay_end_frame_off);

// One frame of the state loop; range(1): the panel on.
static void BM_overlay_state_frame(benchmark::State& state) {
  time_set_fixed_step(true);
  zelto_init();
  lua_State* L = zelto_lua_state();
  if (luaL_loadstring(L, scene) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    zelto_close();
    return;
  }
  lua_pushinteger(L, state.range(0));
  zelto_call(L, 1, 0);
  overlay_set(state.range(1) != 0);
  zelto_states_start();
  for (auto _ : state) zelto_states_step();
  zelto_states_end();
  overlay_set(false);
  luaL_dostring(L, "states.pop() video.close()");
  zelto_close();
}
BENCHMARK(BM_overlay_state_frame)
    ->ArgsProduct({{100, 2000}, {0, 1}})
    ->ArgNames({"n", "overlay"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
