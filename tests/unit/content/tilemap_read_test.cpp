// The BTM reader on good and damaged files (read without a window: the
// tileset loader is replaced), and the queries' degenerate cases.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/tilemap.hpp"
#include "core/log.hpp"
#include "core/lz.hpp"
#include "core/mem.hpp"
#include "../test_util.hpp"

using namespace tarnix;

namespace {

// Every tileset is a 64 x 32 texture: 4 x 2 tiles of 16 pixels.
TexHandle fake_texture(const char*, uint32_t* width, uint32_t* height) {
  *width = 64;
  *height = 32;
  return {};
}

struct Writer {
  std::vector<uint8_t> bytes;
  void u16(uint16_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void text(const char* s) {
    u32(uint32_t(std::strlen(s)));
    bytes.insert(bytes.end(), s, s + std::strlen(s));
  }
  void block(const std::vector<uint8_t>& data) {
    uint32_t size = 0;
    uint8_t* stream = lz_compress(data.data(), uint32_t(data.size()), &size);
    u32(size);
    bytes.insert(bytes.end(), stream, stream + size);
    mem_free(stream);
  }
};

// 4 x 3 tiles of 16 pixels: two tilesets (the first with an animation of
// tiles 4-7), two objects, two layers, solid tiles (2,0) and (1,2).
std::vector<uint8_t> small_map() {
  Writer w;
  w.bytes = {'B', 'T', 'M', '0'};
  w.u16(16);
  w.u16(16);
  w.u32(4);
  w.u32(3);
  w.u32(2);
  w.text("a.png");
  w.u32(1);
  w.u32(2);
  w.u32(4);
  w.u32(7);
  w.text("b.png");
  w.u32(0);
  w.u32(2);
  for (uint32_t v : {7u, 1u, 2u, 300u, 3u, 0u}) w.u32(v);
  w.u32(2);
  std::vector<uint8_t> ground(4 * 3 * 2), top(4 * 3 * 2);
  for (int i = 0; i < 12; i++) ground[2 * i] = 1;
  ground[2 * 5] = 4;
  ground[2 * 11 + 1] = 1 << 2;  // tileset 1, tile 1
  top[2 * 1] = 3;
  w.text("ground");
  w.block(ground);
  w.text("top");
  w.block(top);
  w.block({0x20, 0x40});  // bits 2 and 9: (2,0) and (1,2)
  return w.bytes;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::jmp_buf fatal_jump;
void jump_back() { std::longjmp(fatal_jump, 1); }

// Reads the file; a fatal error jumps back, releases what the reader held
// and gives nullptr.
Tilemap* read_guarded(const char* path) {
  if (setjmp(fatal_jump) != 0) {
    _tilemap_read_abandon();
    return nullptr;
  }
  return _tilemap_read(path, fake_texture);
}

// What a well-formed map must survive: every query and the renderer (which
// queues nothing while no window is open).
void exercise(Tilemap* map) {
  RectF viewport = {0, 0, 320, 240};
  for (float time : {0.0f, 3.0f, 1e9f}) tilemap_render(map, viewport, time);
  tilemap_collide(map, {-8, -8, 100, 100});
  tilemap_raycast(map, {1, 1}, {90, 60});
  tilemap_collide_swept_rectf(map, {2, 2, 20, 20}, {40, 30});
}

}  // namespace

TEST(TilemapReadTest, ReadsEveryPart) {
  test_util::TempDir dir;
  std::vector<uint8_t> data = small_map();
  write_file(dir.file("m.btm"), data.data(), data.size());
  Tilemap* map = _tilemap_read(dir.file("m.btm").c_str(), fake_texture);
  EXPECT_EQ(map->width, 4u);
  EXPECT_EQ(map->height, 3u);
  ASSERT_EQ(map->tileset_count, 2u);
  EXPECT_EQ(map->tilesets[0].tiles_across, 4u);
  EXPECT_EQ(map->tilesets[0].tiles_down, 2u);
  ASSERT_EQ(map->tilesets[0].anim_count, 1u);
  EXPECT_EQ(map->tilesets[0].anims[0].first, 4u);
  EXPECT_EQ(map->tilesets[0].anims[0].last, 7u);
  EXPECT_EQ(map->tilesets[0].anims[0].frame_duration, 2.0f);
  EXPECT_EQ(map->tilesets[1].anims, nullptr);
  ASSERT_EQ(map->object_count, 2u);
  EXPECT_EQ(map->objects[1].id, 300u);
  EXPECT_EQ(map->objects[1].pos.x, 48.0f);
  ASSERT_EQ(map->layer_count, 2u);
  EXPECT_STREQ(map->layers[1].name, "top");
  EXPECT_EQ(map->layers[1].draw_layer, 1u);
  EXPECT_EQ(map->layers[0].tiles[11], 1 << 10 | 1);
  EXPECT_TRUE(tilemap_collide_point(map, {40, 8}));
  EXPECT_TRUE(tilemap_collide_point(map, {20, 40}));
  EXPECT_FALSE(tilemap_collide_point(map, {8, 40}));
  EXPECT_EQ(map->camera_centre.x, 32.0f);
  EXPECT_EQ(map->camera_centre.y, 24.0f);
  exercise(map);
  tilemap_free(map);
}

// Degenerate queries give defined, finite answers at once.
TEST(TilemapReadTest, DegenerateQueries) {
  test_util::TempDir dir;
  std::vector<uint8_t> data = small_map();
  write_file(dir.file("m.btm"), data.data(), data.size());
  Tilemap* map = _tilemap_read(dir.file("m.btm").c_str(), fake_texture);
  struct Ray {
    Vec2 start, end, expect;
  } rays[] = {
      {{8, 16}, {60, 16}, {60, 16}},   // horizontal on a row edge: row 1, free
      {{32, 40}, {32, 0}, {32, 16}},   // vertical on a column edge, into (2,0)
      {{5, 5}, {5, 5}, {5, 5}},        // no length
      {{40, 8}, {40, 8}, {40, 8}},     // no length, in a solid tile
      {{0, 0}, {0, -10}, {0, 0}},      // on the map's corner, leaving it
      {{8, 8}, {1e30f, 8}, {32, 8}},
  };
  for (const Ray& r : rays) {
    Vec2 hit = tilemap_raycast(map, r.start, r.end);
    EXPECT_EQ(hit.x, r.expect.x) << r.start.x << "," << r.start.y;
    EXPECT_EQ(hit.y, r.expect.y) << r.start.x << "," << r.start.y;
  }
  Vec2 nan_end = tilemap_raycast(map, {8, 8}, {NAN, 8});
  EXPECT_EQ(nan_end.x, 8.0f);
  // One pixel wide or tall, none, inverted, not a number.
  EXPECT_FALSE(tilemap_collide(map, {8, 8, 9, 40}));
  EXPECT_TRUE(tilemap_collide(map, {20, 8, 21, 40}));
  EXPECT_FALSE(tilemap_collide(map, {8, 8, 8, 8}));
  EXPECT_FALSE(tilemap_collide(map, {60, 40, 8, 8}));
  EXPECT_TRUE(tilemap_collide(map, {NAN, 8, 20, 20}));
  Vec2 move = tilemap_collide_swept_rectf(map, {8, 8, 9, 9}, {0, 50});
  EXPECT_EQ(move.x, 0.0f);
  EXPECT_EQ(move.y, 39.0f);  // from the bottom edge (y = 9) to the map's border
  move = tilemap_collide_swept_rectf(map, {8, 8, 9, 9}, {50, 0});
  EXPECT_EQ(move.x, 23.0f);  // from the right edge (x = 9) to (2,0)'s left edge
  move = tilemap_collide_swept_rectf(map, {8, 8, 9, 9}, {10, 10});
  EXPECT_TRUE(std::isfinite(move.x) && std::isfinite(move.y));
  tilemap_free(map);
}

// Truncated at every offset and with every byte flipped, the reader either
// reads a well-formed map or ends in a clean fatal error; under
// AddressSanitizer any read or write outside its buffers stops the child.
TEST(TilemapReadDeathTest, DamagedFilesNeverCrash) {
  test_util::TempDir dir("tilemap-damaged");
  std::string path = dir.file("d.btm");
  EXPECT_EXIT(
      {
        log_set_level(0);
        log_set_fatal_hook(jump_back);
        std::vector<uint8_t> good = small_map();
        for (size_t n = 0; n < good.size(); n++) {
          write_file(path, good.data(), n);
          if (read_guarded(path.c_str())) {
            std::fprintf(stderr, "a file cut to %zu bytes was accepted\n", n);
            std::_Exit(2);
          }
        }
        for (size_t i = 0; i < good.size(); i++) {
          for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= flip;
            write_file(path, bad.data(), bad.size());
            if (Tilemap* map = read_guarded(path.c_str())) {
              exercise(map);
              tilemap_free(map);
            }
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
