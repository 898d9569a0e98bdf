// libFuzzer target for the BTM tilemap reader: any file is read or refused
// with a fatal error, never a crash; a map that reads is well-formed enough
// for every query and the renderer, and frees every tracked block it held;
// a refused read's blocks are all released by _tilemap_read_abandon.
#include <cmath>
#include <cstring>

#include "content/tilemap.hpp"
#include "core/log.hpp"
#include "fuzz_util.hpp"

using namespace tarnix;

namespace {

// Tilesets without a window: a power-of-two size chosen by the name's
// length, so inputs reach every tiles-across and tiles-down check.
TexHandle fake_texture(const char* name, uint32_t* width, uint32_t* height) {
  size_t n = std::strlen(name);
  *width = 1u << (n % 11);
  *height = 1u << ((n / 3) % 11);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (log_set_level(0), true);
  (void)quiet;
  const char* path = fuzz::write_input(data, size);
  uint32_t live = fuzz::live_blocks();
  Tilemap* map = nullptr;
  if (!fuzz::guarded([&] { map = _tilemap_read(path, fake_texture); })) {
    // A refused file: what the reader held is released, all of it.
    _tilemap_read_abandon();
    if (fuzz::live_blocks() != live) fuzz::fail("tilemap_fuzz", "a refused file left blocks alive");
    return 0;
  }

  // The renderer (which queues nothing without a window) and the queries,
  // over the whole map and past its edges, from several camera set-ups.
  float w = static_cast<float>(map->width) * static_cast<float>(map->tile_width);
  float h = static_cast<float>(map->height) * static_cast<float>(map->tile_height);
  RectF viewport = {0, 0, 640, 480};
  const float cameras[][3] = {{0.5f, 1.0f, 0.0f}, {0.25f, 0.3f, 0.7f}, {0.9f, 4.0f, -2.0f}};
  for (const auto& c : cameras) {
    map->camera_centre = {w * c[0], h * c[0]};
    map->camera_zoom = c[1];
    map->camera_rotation = c[2];
    tilemap_render(map, viewport, 3.0f);
    tilemap_render(map, viewport, 1e9f);
    Vec2 p = tilemap_screen2world_point(map, &viewport, {100, 100});
    tilemap_world2screen_point(map, &viewport, p);
  }
  tilemap_collide(map, {-3, -3, w * 0.5f, h * 0.5f});
  tilemap_collide_point(map, {w * 0.5f, h * 0.5f});
  const Vec2 rays[][2] = {{{1, 1}, {w - 1, h - 1}},
                          {{w * 0.5f, 0}, {w * 0.5f, h}},
                          {{0, h * 0.5f}, {w, h * 0.5f}},
                          {{w - 1, h - 1}, {-5, 3}}};
  for (const auto& r : rays) {
    Vec2 hit = tilemap_raycast(map, r[0], r[1]);
    if (std::isnan(hit.x) || std::isnan(hit.y)) fuzz::fail("tilemap_fuzz", "a ray gave NaN");
  }
  tilemap_collide_swept_rectf(map, {2, 2, 30, 20}, {w, h * 0.5f});
  // One-way cells where the map's first layer holds a tile (or every cell of
  // the top row when it has none): boxes falling from above, and across.
  for (uint32_t row = 0; row < map->height && row < 64; row++)
    for (uint32_t col = 0; col < map->width && col < 64; col++)
      if (map->layer_count ? tilemap_get(map, 0, col, row) != 0 : row == 0)
        tilemap_set_oneway(map, col, row, true);
  tilemap_collide_swept_rectf(map, {1, 1, w * 0.5f, 9}, {0, h});
  tilemap_collide_swept_rectf(map, {w * 0.25f, 0.5f, w * 0.25f + 3, 2}, {w * 0.5f, h});
  tilemap_free(map);
  if (fuzz::live_blocks() != live) fuzz::fail("tilemap_fuzz", "tracked blocks left alive");
  return 0;
}
