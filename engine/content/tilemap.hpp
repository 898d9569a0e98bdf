// Tilemaps: grids of equally sized tiles read from BTM files, with tile
// layers drawn through a camera, a one-bit-per-tile collision mask and a
// second mask of one-way cells (which stop only boxes falling onto them),
// map objects, tilesets with tile animations, the collision queries (points,
// rectangles, rays, swept rectangles) over the masks, and cell reads and
// writes at run time.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

// The format's limits, for the reader and for the tools that write BTM
// files: longer tileset names, larger tilesets and more tilesets or layers
// than these are damaged files.
inline constexpr uint32_t tilemap_max_name = 63;
inline constexpr uint32_t tilemap_max_tiles_across = 32;
inline constexpr uint32_t tilemap_max_layers = 16;  // one per draw layer
// A tile value is tileset << tilemap_tile_bits | tile index: 6 bits name the
// tileset, 10 the tile inside it.
inline constexpr uint32_t tilemap_tile_bits = 10;
inline constexpr uint32_t tilemap_tile_mask = (1u << tilemap_tile_bits) - 1;
inline constexpr uint32_t tilemap_max_tilesets = 1u << (16 - tilemap_tile_bits);

// The BTM has no room for one-way cells: tiled2btm writes them into the
// objects file beside the map (an MML document), as the value of the root's
// child "oneway": runs "COL,ROW,COUNT" (COUNT cells from (COL,ROW) to the
// right) separated by spaces. tilemap_load_ex reads them.
inline constexpr const char* tilemap_oneway_node = "oneway";

struct TileAnim {
  uint32_t first, last;  // tile indices inside the tileset, inclusive
  float frame_duration;  // in the time unit tilemap_render is given
};

struct Tileset {
  TexHandle texture;
  uint32_t tiles_across, tiles_down;
  uint32_t anim_count;
  TileAnim* anims;  // null when anim_count is 0
};

struct MapObject {
  uint32_t id;
  Vec2 pos;  // pixels
};

struct TileLayer {
  char* name;
  uint16_t* tiles;  // width x height values, row-major; 0 is empty
  uint32_t draw_layer;
};

struct Tilemap {
  uint32_t tile_width, tile_height;
  uint32_t width, height;  // in tiles
  uint32_t tileset_count;
  Tileset* tilesets;
  uint32_t object_count;
  MapObject* objects;
  uint32_t layer_count;
  TileLayer* layers;
  uint8_t* collision;  // bit row * width + col, most significant bit first
  uint8_t* oneway;     // the one-way cells, laid out alike; null while there are none
  Vec2 camera_centre;
  float camera_zoom;
  float camera_rotation;
  bool owns_textures;  // false for maps read with another tileset loader
};

// Loads a BTM file and its tileset textures (needs an open window). Every
// load failure, a damaged file included, is fatal.
Tilemap* tilemap_load(const char* path);
// The same, then the one-way cells of the objects file at objects_path
// (written by tiled2btm); a file that cannot be read, or whose runs are
// damaged or leave the map, is fatal too.
Tilemap* tilemap_load_ex(const char* path, const char* objects_path);
// Releases the map, its arrays and its tileset textures.
void tilemap_free(Tilemap* map);

// --- cells ---
// Cells are (col, row) from (0, 0) at the top-left. The readers take any
// cell: outside the map a layer holds 0, the mask is solid and no cell is
// one-way. The writers take cells inside the map only.
bool tilemap_has_cell(const Tilemap* map, int64_t col, int64_t row);
uint16_t tilemap_get(const Tilemap* map, uint32_t layer, int64_t col, int64_t row);
// value must be 0 or name a tile of the map's tilesets (tilemap_valid_value):
// the renderer trusts the layers.
void tilemap_set(Tilemap* map, uint32_t layer, uint32_t col, uint32_t row, uint16_t value);
bool tilemap_valid_value(const Tilemap* map, uint32_t value);
bool tilemap_solid(const Tilemap* map, int64_t col, int64_t row);
void tilemap_set_solid(Tilemap* map, uint32_t col, uint32_t row, bool solid);
bool tilemap_oneway(const Tilemap* map, int64_t col, int64_t row);
void tilemap_set_oneway(Tilemap* map, uint32_t col, uint32_t row, bool oneway);

// --- queries ---
// The point, rectangle and ray queries read the collision mask only; the
// swept rectangle also lands on one-way cells when it moves down.
bool tilemap_collide_point(const Tilemap* map, Vec2 point);
bool tilemap_collide(const Tilemap* map, RectF rect);
Vec2 tilemap_raycast(const Tilemap* map, Vec2 start, Vec2 end);
Vec2 tilemap_collide_swept_rectf(const Tilemap* map, RectF rect, Vec2 offset);

Vec2 tilemap_world2screen_point(const Tilemap* map, const RectF* viewport, Vec2 point);
RectF tilemap_world2screen(const Tilemap* map, const RectF* viewport, RectF rect);
Vec2 tilemap_screen2world_point(const Tilemap* map, const RectF* viewport, Vec2 point);
RectF tilemap_screen2world(const Tilemap* map, const RectF* viewport, RectF rect);

// Queues the visible tiles of every layer on the layer's draw layer.
void tilemap_render(const Tilemap* map, RectF viewport, float time);

// The reader with its tileset loader replaced: loader gives a texture and
// its size for a tileset's file name. The fuzz target reads maps without a
// window this way; the map's textures are then not freed by tilemap_free.
using TilesetLoader = TexHandle (*)(const char* name, uint32_t* width, uint32_t* height);
Tilemap* _tilemap_read(const char* path, TilesetLoader loader);
// Frees what a read ended by a fatal error held (the fuzz target's fatal hook
// returns control instead of exiting).
void _tilemap_read_abandon();

}  // namespace tarnix
