// Sprite-sheet drawing (sprites and animation frames) against plain textured
// rects: 20,000 a frame, the same texture and rectangles, through the library
// calls and through the script modules, and whole frames presented. Opens a
// window: run under Xvfb (scripts/bench does). The allocs_per_frame counter
// is the tracked allocations made by one iteration (0 expected).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>

#include "bench_util.hpp"
#include "content/sprsheet.hpp"
#include "core/mem.hpp"
#include "platform/video.hpp"
#include "zelto.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

constexpr uint32_t sprites = 20000;
constexpr uint32_t kinds = 16;  // sprites of the sheet: 16 x 16 cells of one 64 x 64 texture
const char* names[kinds] = {"s0", "s1", "s2",  "s3",  "s4",  "s5",  "s6",  "s7",
                            "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15"};
SprHandle handles[kinds];
SprHandle walk;  // an animation of the 16 cells, 4 to a row
RectF sources[kinds];
TexHandle texture;
lua_State* L = nullptr;

RectF dest_of(uint32_t i) {
  auto x = static_cast<float>(i % 300), y = static_cast<float>((i / 300) % 220);
  return {x, y, x + 16.0f, y + 16.0f};
}

void setup() {
  if (L) return;
  uint32_t pixels[64 * 64];
  for (uint32_t i = 0; i < 64 * 64; i++) pixels[i] = 0xFF000000u | (i * 40503u);
  stbi_write_png("/tmp/tarnix-sprbench.png", 64, 64, 4, pixels, 64 * 4);
  FILE* f = std::fopen("/tmp/tarnix-sprbench.mml", "w");
  std::fprintf(f, "( sprsheet _\n");
  for (uint32_t k = 0; k < kinds; k++)
    std::fprintf(f, "( img %s ( tex /tmp/tarnix-sprbench.png ) ( src %u,%u,%u,%u ) )\n", names[k],
                 k % 4 * 16, k / 4 * 16, k % 4 * 16 + 16, k / 4 * 16 + 16);
  std::fprintf(f, "( anim walk ( tex /tmp/tarnix-sprbench.png ) ( src 0,0,16,16 ) ( frames 16 ) "
                  "( offset 16,16 ) )\n");
  std::fprintf(f, ")\n");
  std::fclose(f);

  zelto_init();
  L = zelto_lua_state();
  // Everything the loops use is made up front: dest rects, names, handles,
  // sources and the texture.
  const char* script = R"(
    video.init(320, 240, "sprsheet bench")
    sprsheet.init("/tmp/tarnix-sprbench.mml")
    N, K = 20000, 16
    NAMES, H, SRC, DEST = {}, {}, {}, {}
    for k = 1, K do
      NAMES[k] = "s" .. (k - 1)
      H[k] = sprsheet.get_handle(NAMES[k])
      T, SRC[k] = sprsheet.get(NAMES[k])
    end
    for i = 0, N - 1 do
      local x, y = i % 300, math.floor(i / 300) % 220
      DEST[i + 1] = rect(x, y, x + 16, y + 16)
    end
    function by_rect() for i = 1, N do video.draw_rect(T, 0, SRC[(i - 1) % K + 1], DEST[i]) end end
    function by_name() for i = 1, N do sprsheet.draw(NAMES[(i - 1) % K + 1], 0, DEST[i]) end end
    function by_handle() for i = 1, N do sprsheet.draw(H[(i - 1) % K + 1], 0, DEST[i]) end end
    WALK = sprsheet.get_handle("walk")
    function anim_by_name()
      for i = 1, N do sprsheet.draw_anim("walk", (i - 1) % K, 0, DEST[i]) end
    end
    function anim_by_handle()
      for i = 1, N do sprsheet.draw_anim(WALK, (i - 1) % K, 0, DEST[i]) end
    end
  )";
  if (luaL_dostring(L, script) != 0) {
    std::fprintf(stderr, "bench script: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  for (uint32_t k = 0; k < kinds; k++) {
    handles[k] = sprsheet_get_handle(names[k]);
    sprsheet_get_h(handles[k], &texture, &sources[k]);
  }
  walk = sprsheet_get_handle("walk");
}

// Runs one iteration's work, counting tracked allocations.
template <typename F>
void run(benchmark::State& state, F frame) {
  setup();
  bench::run_frames(state, "ns_per_sprite", sprites, frame);
}

void lua_call_global(const char* name) {
  lua_getglobal(L, name);
  lua_call(L, 0, 0);
}

}  // namespace

// --- the library calls, queues cleared after each frame ---

static void BM_lib_video_draw_rect(benchmark::State& state) {
  run(state, [] {
    for (uint32_t i = 0; i < sprites; i++) {
      RectF dest = dest_of(i);
      video_draw_rect(texture, 0, &sources[i % kinds], &dest, 0xFFFFFFFFu);
    }
    _video_clear_queues();
  });
}
BENCHMARK(BM_lib_video_draw_rect)->Unit(benchmark::kMicrosecond);

static void BM_lib_spr_draw_h(benchmark::State& state) {
  run(state, [] {
    for (uint32_t i = 0; i < sprites; i++) spr_draw_h(handles[i % kinds], 0, dest_of(i), 0xFFFFFFFFu);
    _video_clear_queues();
  });
}
BENCHMARK(BM_lib_spr_draw_h)->Unit(benchmark::kMicrosecond);

static void BM_lib_spr_draw_name(benchmark::State& state) {
  run(state, [] {
    for (uint32_t i = 0; i < sprites; i++) spr_draw(names[i % kinds], 0, dest_of(i), 0xFFFFFFFFu);
    _video_clear_queues();
  });
}
BENCHMARK(BM_lib_spr_draw_name)->Unit(benchmark::kMicrosecond);

static void BM_lib_spr_draw_anim_h(benchmark::State& state) {
  run(state, [] {
    for (uint32_t i = 0; i < sprites; i++)
      spr_draw_anim_h(walk, i % kinds, 0, dest_of(i), 0xFFFFFFFFu);
    _video_clear_queues();
  });
}
BENCHMARK(BM_lib_spr_draw_anim_h)->Unit(benchmark::kMicrosecond);

// --- the same through the script modules ---

static void BM_lua_video_draw_rect(benchmark::State& state) {
  run(state, [] {
    lua_call_global("by_rect");
    _video_clear_queues();
  });
}
BENCHMARK(BM_lua_video_draw_rect)->Unit(benchmark::kMicrosecond);

static void BM_lua_sprsheet_draw_handle(benchmark::State& state) {
  run(state, [] {
    lua_call_global("by_handle");
    _video_clear_queues();
  });
}
BENCHMARK(BM_lua_sprsheet_draw_handle)->Unit(benchmark::kMicrosecond);

static void BM_lua_sprsheet_draw_name(benchmark::State& state) {
  run(state, [] {
    lua_call_global("by_name");
    _video_clear_queues();
  });
}
BENCHMARK(BM_lua_sprsheet_draw_name)->Unit(benchmark::kMicrosecond);

static void BM_lua_sprsheet_draw_anim_handle(benchmark::State& state) {
  run(state, [] {
    lua_call_global("anim_by_handle");
    _video_clear_queues();
  });
}
BENCHMARK(BM_lua_sprsheet_draw_anim_handle)->Unit(benchmark::kMicrosecond);

static void BM_lua_sprsheet_draw_anim_name(benchmark::State& state) {
  run(state, [] {
    lua_call_global("anim_by_name");
    _video_clear_queues();
  });
}
BENCHMARK(BM_lua_sprsheet_draw_anim_name)->Unit(benchmark::kMicrosecond);

// --- whole frames: the script's draws, then sorting, drawing and the swap ---

static void BM_frame(benchmark::State& state) {
  static const char* const loops[] = {"by_rect", "by_handle", "by_name"};
  const char* loop = loops[state.range(0)];
  state.SetLabel(loop);
  run(state, [loop] {
    lua_call_global(loop);
    video_present();
  });
}
BENCHMARK(BM_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
