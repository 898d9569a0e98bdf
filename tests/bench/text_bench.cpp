// Text drawing with DejaVu Sans 16 px as bftbake bakes it (build/fixtures):
// the engine's queueing alone, and whole frames of the tarnix-textlines scene
// through the script layer (video.draw_text calls, then the present) without
// the event pump's 16 ms pacing. Run under Xvfb (scripts/bench does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "content/font.hpp"
#include "platform/video.hpp"
#include "zelto.hpp"

using namespace tarnix;

namespace {

// build/fixtures, found from this program's place (build/tests/bench).
std::string fixtures() {
  auto exe = std::filesystem::canonical("/proc/self/exe");
  return (exe.parent_path().parent_path().parent_path() / "fixtures").string() + "/";
}

// The scene of tests/bench/tarnix-textlines: M strings of 20 characters at
// the same positions, every other one tinted; draw_frame() queues them.
constexpr const char* scene = R"(
  local fixtures, M = ...
  video.init(800, 600, "text bench")
  F = font.load(fixtures .. "dejavu16.bft", fixtures)
  local seed = 12345
  local function rnd() seed = (seed * 16807) % 2147483647; return seed / 2147483647 end
  local strs = {}
  for k = 0, 15 do strs[k + 1] = string.format("Score %05d HP %05d", k * 4321 % 100000, 10 + k * 7) end
  local S, P, C = {}, {}, {}
  local white = rgba(1, 1, 1, 1)
  for j = 0, M - 1 do
    local i = j + 1
    S[i] = strs[(j % 16) + 1]
    P[i] = vec2(math.floor(rnd() * 640), math.floor(rnd() * 580))
    local r, g, b = 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd()
    C[i] = i % 2 == 0 and rgba(r, g, b, 1) or white
  end
  function draw_frame()
    local draw = video.draw_text
    for i = 1, M do draw(F, 0, S[i], P[i], C[i]) end
  end
)";

}  // namespace

// M strings of 20 characters queued with font_draw, then sorted and dropped:
// the CPU side of text without Lua and without drawing.
static void BM_font_queue(benchmark::State& state) {
  const auto m = static_cast<uint32_t>(state.range(0));
  video_init(800, 600, "font bench");
  std::string dir = fixtures();
  FontHandle f = font_load_exp((dir + "dejavu16.bft").c_str(), 1.0f, dir.c_str());
  for (auto _ : state) {
    for (uint32_t i = 0; i < m; i++) {
      Vec2 pos = {static_cast<float>(i * 37 % 640), static_cast<float>(i * 91 % 580)};
      font_draw(f, "Score 04321 HP 00017", 0, &pos, 0xFFFFFFFFu);
    }
    _video_sort_queues();
    _video_clear_queues();
  }
  font_free(f);
  video_close();
  state.counters["ns_per_glyph"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * m * 20,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_font_queue)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One frame of the scene: the script's M video.draw_text calls, then
// video_present (sort, GL drawing on Mesa's software renderer, swap).
static void BM_text_frame(benchmark::State& state) {
  zelto_init();
  lua_State* L = zelto_lua_state();
  if (luaL_loadstring(L, scene) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    zelto_close();
    return;
  }
  std::string dir = fixtures();
  lua_pushstring(L, dir.c_str());
  lua_pushinteger(L, state.range(0));
  zelto_call(L, 2, 0);
  for (auto _ : state) {
    lua_getglobal(L, "draw_frame");
    zelto_call(L, 0, 0);
    video_present();
  }
  luaL_dostring(L, "font.free(F) video.close()");
  zelto_close();
}
BENCHMARK(BM_text_frame)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
