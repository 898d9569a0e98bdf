// Tilemap rendering and queries. tilemap_render of a 512 x 512 map with three
// layers (the first full, the second a quarter full, the third a sixteenth)
// through a 1280 x 720 viewport at zoom 1, 0.5 and 0.25, against queueing
// the same rects with video_draw_rect directly; a ray and a swept rectangle
// across 64 tiles, also over a map with one-way cells. Opens a window: run under Xvfb (scripts/bench does).
// ns_per_tile is per queued quad; allocs_per_frame counts tracked
// allocations per iteration (0 expected).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "content/tilemap.hpp"
#include "core/lz.hpp"
#include "core/mem.hpp"
#include "platform/video.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

constexpr uint32_t side = 512, tile = 16;
const char* const map_path = "/tmp/tarnix-tilebench.btm";
const char* const tiles_path = "/tmp/tarnix-tilebench.png";
Tilemap* map = nullptr;
Tilemap* open_map = nullptr;  // no solid tile: rays run their whole length
Tilemap* ledge_map = nullptr;  // the same with one-way cells, none under the sweeps
const RectF viewport = {0, 0, 1280, 720};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_block(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  uint32_t size = 0;
  uint8_t* stream = lz_compress(data.data(), static_cast<uint32_t>(data.size()), &size);
  put_u32(out, size);
  out.insert(out.end(), stream, stream + size);
  mem_free(stream);
}

void write_map(const char* path, bool solid) {
  std::vector<uint8_t> out = {'B', 'T', 'M', '0', tile, 0, tile, 0};
  put_u32(out, side);
  put_u32(out, side);
  put_u32(out, 1);
  put_u32(out, static_cast<uint32_t>(std::char_traits<char>::length(tiles_path)));
  out.insert(out.end(), tiles_path, tiles_path + std::char_traits<char>::length(tiles_path));
  put_u32(out, 0);
  put_u32(out, 0);  // objects
  put_u32(out, 3);
  for (uint32_t l = 0; l < 3; l++) {
    put_u32(out, 1);
    out.push_back(static_cast<uint8_t>('a' + l));
    std::vector<uint8_t> cells(side * side * 2);
    uint32_t every = 1u << (2 * l);  // 1, 4, 16
    for (uint32_t i = 0; i < side * side; i++) {
      uint32_t col = i % side, row = i / side;
      if ((col * 7 + row * 3) % every != 0) continue;
      uint32_t v = 1 + (col * 7 + row * 13 + l * 5) % 255;
      cells[2 * i] = static_cast<uint8_t>(v);
      cells[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    put_block(out, cells);
  }
  std::vector<uint8_t> mask(side * side / 8, 0);
  if (solid)
    for (uint32_t i = 0; i < side * side; i += 97) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  put_block(out, mask);
  FILE* f = std::fopen(path, "wb");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

void setup() {
  if (map) return;
  static uint32_t pixels[256 * 256];
  for (uint32_t i = 0; i < 256 * 256; i++) pixels[i] = 0xFF000000u | (i * 40503u);
  stbi_write_png(tiles_path, 256, 256, 4, pixels, 256 * 4);
  video_init(1280, 720, "tilemap bench");
  write_map(map_path, true);
  map = tilemap_load(map_path);
  write_map("/tmp/tarnix-tilebench-open.btm", false);
  open_map = tilemap_load("/tmp/tarnix-tilebench-open.btm");
  ledge_map = tilemap_load("/tmp/tarnix-tilebench-open.btm");
  for (uint32_t col = 0; col < side; col += 2) tilemap_set_oneway(ledge_map, col, side - 1, true);
}

// The rects tilemap_render queues for the current camera (rotation 0), made
// up front for the direct comparison.
struct Quad {
  TexHandle texture;
  uint32_t layer;
  RectF source, dest;
};

std::vector<Quad> visible_quads() {
  std::vector<Quad> quads;
  float z = map->camera_zoom, hw = tile * z * 0.5f;
  Vec2 c = map->camera_centre;
  float ex = 640.0f / z, ey = 360.0f / z;
  auto cell = [](float v) { return v < 0 ? 0u : std::min(side - 1, static_cast<uint32_t>(v) / tile); };
  for (uint32_t row = cell(c.y - ey); row <= cell(c.y + ey); row++)
    for (uint32_t col = cell(c.x - ex); col <= cell(c.x + ex); col++)
      for (uint32_t l = 0; l < map->layer_count; l++) {
        uint16_t v = map->layers[l].tiles[row * side + col];
        if (!v) continue;
        const Tileset& set = map->tilesets[v >> 10];
        uint32_t t = v & 1023;
        float sx = static_cast<float>(t % set.tiles_across * tile);
        float sy = static_cast<float>(t / set.tiles_across * tile);
        Vec2 p = tilemap_world2screen_point(map, &viewport,
                                            {(static_cast<float>(col) + 0.5f) * tile,
                                             (static_cast<float>(row) + 0.5f) * tile});
        quads.push_back({set.texture, l, {sx, sy, sx + tile, sy + tile},
                         {p.x - hw, p.y - hw, p.x + hw, p.y + hw}});
      }
  return quads;
}


float zoom_of(benchmark::State& state) { return 1.0f / static_cast<float>(state.range(0)); }

void place_camera(float zoom) {
  map->camera_centre = {side * tile * 0.5f, side * tile * 0.5f};
  map->camera_zoom = zoom;
  map->camera_rotation = 0;
}

}  // namespace

static void BM_tilemap_render(benchmark::State& state) {
  setup();
  place_camera(zoom_of(state));
  auto quads = visible_quads();
  state.counters["tiles"] = static_cast<double>(quads.size());
  bench::run_frames(state, "ns_per_tile", static_cast<double>(quads.size()), [] {
    tilemap_render(map, viewport, 0.0f);
    _video_clear_queues();
  });
}
BENCHMARK(BM_tilemap_render)->Arg(1)->Arg(2)->Arg(4)->ArgName("1/zoom")->Unit(benchmark::kMicrosecond);

static void BM_video_draw_rect_same_quads(benchmark::State& state) {
  setup();
  place_camera(zoom_of(state));
  auto quads = visible_quads();
  state.counters["tiles"] = static_cast<double>(quads.size());
  bench::run_frames(state, "ns_per_tile", static_cast<double>(quads.size()), [&quads] {
    for (const Quad& q : quads) video_draw_rect(q.texture, q.layer, &q.source, &q.dest, 0xFFFFFFFFu);
    _video_clear_queues();
  });
}
BENCHMARK(BM_video_draw_rect_same_quads)->Arg(1)->Arg(2)->Arg(4)->ArgName("1/zoom")->Unit(benchmark::kMicrosecond);

// 64 tiles along x, 24 along y, on a map without solid tiles.
static void BM_tilemap_raycast_64(benchmark::State& state) {
  setup();
  Vec2 start = {40.5f, 40.5f}, end = {40.5f + 64 * tile, 40.5f + 24 * tile};
  for (auto _ : state) benchmark::DoNotOptimize(tilemap_raycast(open_map, start, end));
}
BENCHMARK(BM_tilemap_raycast_64);

// A 32 x 32 rectangle swept 64 tiles right and 24 down: 3 + 2 rays.
static void sweep_64(benchmark::State& state, Tilemap* const* over) {
  setup();
  RectF r = {40.5f, 40.5f, 72.5f, 72.5f};
  Vec2 offset = {64 * tile, 24 * tile};
  for (auto _ : state) benchmark::DoNotOptimize(tilemap_collide_swept_rectf(*over, r, offset));
}

static void BM_tilemap_collide_swept_64(benchmark::State& state) { sweep_64(state, &open_map); }
BENCHMARK(BM_tilemap_collide_swept_64);

// The same sweep over one-way cells that lie elsewhere: every row edge the
// bottom crosses (24) is looked at, in the 3 columns under the rectangle.
static void BM_tilemap_collide_swept_64_oneway(benchmark::State& state) {
  sweep_64(state, &ledge_map);
}
BENCHMARK(BM_tilemap_collide_swept_64_oneway);
