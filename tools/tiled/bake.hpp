// Baking a read map into what the BTM holds: the tileset images loaded and
// checked, every placed tile look (Tiled tile, flip flags, layer opacity and
// tint) made its own output tile, an animated tile a run of consecutive
// output tiles whose frames all last the greatest common duration, the runs
// laid out into power-of-two textures of at most 32 x 32 tiles, the cells,
// the collision mask and the objects' tiles.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tiled/map.hpp"

namespace tarnix::tiled {

inline constexpr int max_texture = 2048;  // largest texture side written

// One output tile: a Tiled gid with its flip flags, its pixels multiplied by
// a tint (the layer's tint colour with its opacity in the alpha channel).
struct Look {
  uint32_t gid;   // with flip flags
  uint32_t tint;  // RGBA multiplier
  bool operator<(const Look& o) const { return gid != o.gid ? gid < o.gid : tint < o.tint; }
};

// A run of output tiles: one for a still tile, the frames of an animation.
struct Run {
  Look placed;  // the tile as placed in the map (an animation's first tile)
  std::vector<Look> tiles;
  uint32_t duration = 0;        // ms per frame for animations, 0 for a still tile
  uint32_t set = 0, first = 0;  // where it lies in the output
};

struct OutSet {
  uint32_t count = 0;  // tiles used, tile 0 of set 0 (the blank) included
  uint32_t across = 0, down = 0;
  std::string file, name;  // written path, name stored in the BTM
};

struct Output {
  int width = 0, height = 0, origin_x = 0, origin_y = 0;  // the box of cells, in tiles
  std::vector<Run> runs;
  std::map<std::pair<Look, bool>, uint32_t> run_of;  // (look, animated) -> run index
  std::vector<OutSet> sets;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> layers;
  std::vector<uint8_t> solid;                             // one byte per cell
  std::vector<uint8_t> oneway;                            // one byte per cell
  std::vector<std::pair<uint32_t, uint32_t>> object_tiles;  // per object, inside the map
};

// The map's tile size (power-of-two sides up to max_texture) and every
// tileset's image, cut as its fields say.
void load_tilesets(Map* map);
// The cells, runs, textures' layout, masks and the objects' tiles. An object
// partly or wholly outside the map is kept with its tile clamped into the
// map, and a warning names it.
//
// The collision mask comes from the first of: the cells of a layer named
// collision; the cells holding a tile whose property solid is true, when
// some tile has that property; the cells holding a tile with shapes drawn in
// Tiled's collision editor (any shape makes the whole cell solid; a tile
// whose shapes are not all rectangles covering it gets a warning). A tile
// whose property oneway is true, on any layer, makes its cell one-way
// instead of solid.
void bake(const Map& map, Output* out);
// The Tiled tile of a gid (flip flags allowed), or null.
const TileInfo* tile_info(const Map& map, uint32_t gid);
// The pixels of output texture index.
Image texture(const Map& map, const Output& out, uint32_t index);
// A position in the output's pixels (an infinite map's box moves the origin).
double shift_x(const Output& out, const Map& map, double x);
double shift_y(const Output& out, const Map& map, double y);

}  // namespace tarnix::tiled
