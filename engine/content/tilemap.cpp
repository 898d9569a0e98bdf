// Tilemaps: the BTM reader, the camera transforms, rendering of the visible
// cells and the collision queries over the mask.
#include "content/tilemap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "content/gfx.hpp"
#include "core/file.hpp"
#include "core/log.hpp"
#include "core/lz.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

// --- reading ---

// The file is read whole; every field is checked against the bytes left, so
// no count or size in the file can make the reader go past its buffer.
struct BtmReader {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
  const char* path;
};

void btm_need(const BtmReader* r, uint64_t n, const char* what) {
  if (n > r->size - r->pos)
    LOG_ERROR("File reading error. Unexpected EOF? (%s ends inside %s)", r->path, what);
}

const uint8_t* btm_take(BtmReader* r, uint32_t n, const char* what) {
  btm_need(r, n, what);
  const uint8_t* p = r->data + r->pos;
  r->pos += n;
  return p;
}

uint32_t btm_u32(BtmReader* r, const char* what) {
  const uint8_t* p = btm_take(r, 4, what);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t btm_u16(BtmReader* r, const char* what) {
  const uint8_t* p = btm_take(r, 2, what);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// "Damaged KIND file PATH: ..." (the map, or the objects file beside it).
[[noreturn]] __attribute__((format(printf, 3, 4))) void damaged(const char* kind, const char* path,
                                                                const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LOG_ERROR("Damaged %s file %s: %s", kind, path, text);
}

// Reads one compressed block and expands it into *out (stored before it is
// checked, so that a fatal error leaves it owned); it must expand to exactly
// `expected` bytes.
uint8_t* btm_block(BtmReader* r, uint32_t expected, const char* what, uint8_t** out) {
  char label[64];
  std::snprintf(label, sizeof label, "%s's size", what);
  uint32_t size = btm_u32(r, label);
  std::snprintf(label, sizeof label, "%s", what);
  const uint8_t* stream = btm_take(r, size, label);
  uint32_t length = 0;
  uint8_t* block = lz_decompress(stream, size, &length);
  *out = block;
  if (!block) damaged("btm", r->path, "%s is not a valid compressed block", what);
  if (length != expected)
    damaged("btm", r->path, "%s expands to %u bytes; the map needs %u", what, length, expected);
  return block;
}

// What the read in progress holds, for _tilemap_read_abandon.
struct Reading {
  uint8_t* data;
  Tilemap* map;
};
Reading reading;

TexHandle load_texture(const char* name, uint32_t* width, uint32_t* height) {
  TexHandle texture = tex_load(name);
  tex_size(texture, width, height);
  return texture;
}

// One bit of a mask laid out as the collision mask (row-major, most
// significant bit first), for a cell inside the map.
bool mask_bit(const Tilemap* map, const uint8_t* mask, uint32_t col, uint32_t row) {
  uint64_t i = static_cast<uint64_t>(row) * map->width + col;
  return (mask[i >> 3] >> (7 - (i & 7))) & 1;
}

void set_mask_bit(const Tilemap* map, uint8_t* mask, uint32_t col, uint32_t row, bool on) {
  uint64_t i = static_cast<uint64_t>(row) * map->width + col;
  auto bit = static_cast<uint8_t>(0x80u >> (i & 7));
  mask[i >> 3] = static_cast<uint8_t>(on ? mask[i >> 3] | bit : mask[i >> 3] & ~bit);
}

bool solid(const Tilemap* map, uint32_t col, uint32_t row) {
  return mask_bit(map, map->collision, col, row);
}

// Whether the truncated coordinate lies in [0, count): NaN and infinities
// do not.
bool in_range(float t, uint32_t count) { return t >= 0.0f && t < static_cast<float>(count); }

// The number of steps for an extent: ceil(extent / tile), at least 0; NaN
// gives 0.
int64_t steps(float extent, uint32_t tile) {
  float n = std::ceil(extent / static_cast<float>(tile));
  if (!(n > 0.0f)) return 0;
  if (n > 2147483647.0f) return 2147483647;
  return static_cast<int64_t>(n);
}

// The i-th of n + 1 points spread over extent (one point when n is 0).
float spread(int64_t i, float extent, int64_t n) {
  return n == 0 ? 0.0f : static_cast<float>(i) * extent / static_cast<float>(n);
}

}  // namespace

Tilemap* _tilemap_read(const char* path, TilesetLoader loader) {
  LOG_INFO("Loading tilemap from file %s", path);
  FILE* file = file_open(path);
  uint32_t size = file_size(file);
  auto* data = static_cast<uint8_t*>(MEM_ALLOC(size));
  reading.data = data;
  file_read(file, data, size);
  file_close(file);
  BtmReader r = {data, size, 0, path};

  if (btm_u32(&r, "the magic") != 0x304D5442u)
    LOG_ERROR("Invalid btm file %s (it does not start with \"BTM0\")", path);
  auto* map = static_cast<Tilemap*>(MEM_CALLOC(1, sizeof(Tilemap)));
  reading.map = map;
  map->owns_textures = loader == load_texture;
  map->tile_width = btm_u16(&r, "the tile width");
  map->tile_height = btm_u16(&r, "the tile height");
  map->width = btm_u32(&r, "the map width");
  map->height = btm_u32(&r, "the map height");
  if (map->tile_width == 0 || map->tile_height == 0)
    damaged("btm", path, "its tiles are %ux%u pixels", map->tile_width, map->tile_height);
  uint64_t cells = static_cast<uint64_t>(map->width) * map->height;
  if (cells * 2 > 0xFFFFFFFFu)
    damaged("btm", path, "a map of %ux%u tiles is too large", map->width, map->height);

  // Counts are stored only once their arrays exist, so that a read cut
  // short by a fatal error leaves a map that tilemap_free can release.
  uint32_t tileset_count = btm_u32(&r, "the tileset count");
  btm_need(&r, tileset_count * uint64_t{8}, "the tileset records");
  if (tileset_count > tilemap_max_tilesets)
    damaged("btm", path, "%u tilesets; tile values can name %u", tileset_count,
            tilemap_max_tilesets);
  if (tileset_count > 0)
    map->tilesets = static_cast<Tileset*>(MEM_CALLOC(tileset_count, sizeof(Tileset)));
  map->tileset_count = tileset_count;
  for (uint32_t i = 0; i < map->tileset_count; i++) {
    Tileset* set = &map->tilesets[i];
    uint32_t length = btm_u32(&r, "a tileset name's length");
    if (length > tilemap_max_name)
      damaged("btm", path, "tileset %u names its texture with %u bytes; at most %u are allowed", i,
              length, tilemap_max_name);
    char name[tilemap_max_name + 1];
    std::memcpy(name, btm_take(&r, length, "a tileset name"), length);
    name[length] = '\0';
    uint32_t tw = 0, th = 0;
    set->texture = loader(name, &tw, &th);
    if (tw % map->tile_width != 0 || th % map->tile_height != 0)
      LOG_ERROR("Tileset texture size should be divisable by tile size (%s: tileset %u, %s is "
                "%ux%u, tiles are %ux%u)", path, i, name, tw, th, map->tile_width,
                map->tile_height);
    set->tiles_across = tw / map->tile_width;
    set->tiles_down = th / map->tile_height;
    if (set->tiles_across > tilemap_max_tiles_across || set->tiles_down > tilemap_max_tiles_across)
      LOG_ERROR("Too many tiles in tileset %d (%s: %s holds %ux%u tiles, at most %ux%u)",
                static_cast<int>(i), path, name, set->tiles_across, set->tiles_down,
                tilemap_max_tiles_across, tilemap_max_tiles_across);
    uint32_t tiles = set->tiles_across * set->tiles_down;
    uint32_t anim_count = btm_u32(&r, "a tile animation count");
    btm_need(&r, anim_count * uint64_t{12}, "the tile animation records");
    if (anim_count > 0)
      set->anims = static_cast<TileAnim*>(MEM_CALLOC(anim_count, sizeof(TileAnim)));
    set->anim_count = anim_count;
    for (uint32_t a = 0; a < set->anim_count; a++) {
      TileAnim* anim = &set->anims[a];
      anim->frame_duration = static_cast<float>(btm_u32(&r, "a tile animation"));
      anim->first = btm_u32(&r, "a tile animation");
      anim->last = btm_u32(&r, "a tile animation");
      if (anim->first > anim->last || anim->last >= tiles)
        damaged("btm", path,
                "tile animation %u of tileset %u runs from tile %u to %u; the tileset has "
                "%u tiles",
                a, i, anim->first, anim->last, tiles);
    }
  }

  uint32_t object_count = btm_u32(&r, "the object count");
  btm_need(&r, object_count * uint64_t{12}, "the object records");
  if (object_count > 0)
    map->objects = static_cast<MapObject*>(MEM_CALLOC(object_count, sizeof(MapObject)));
  map->object_count = object_count;
  for (uint32_t i = 0; i < map->object_count; i++) {
    map->objects[i].id = btm_u32(&r, "an object record");
    float x = static_cast<float>(btm_u32(&r, "an object record"));
    float y = static_cast<float>(btm_u32(&r, "an object record"));
    map->objects[i].pos = {x * static_cast<float>(map->tile_width),
                           y * static_cast<float>(map->tile_height)};
  }

  uint32_t layer_count = btm_u32(&r, "the layer count");
  if (layer_count > tilemap_max_layers)
    damaged("btm", path, "%u layers; at most %u can be drawn", layer_count, tilemap_max_layers);
  if (layer_count > 0)
    map->layers = static_cast<TileLayer*>(MEM_CALLOC(layer_count, sizeof(TileLayer)));
  map->layer_count = layer_count;
  for (uint32_t i = 0; i < map->layer_count; i++) {
    TileLayer* layer = &map->layers[i];
    uint32_t length = btm_u32(&r, "a layer name's length");
    const uint8_t* name = btm_take(&r, length, "a layer name");
    layer->name = static_cast<char*>(MEM_ALLOC(length + uint64_t{1}));
    std::memcpy(layer->name, name, length);
    layer->name[length] = '\0';
    char what[32];
    std::snprintf(what, sizeof what, "layer %u's tiles", i);
    uint8_t* bytes = btm_block(&r, static_cast<uint32_t>(cells * 2), what,
                               reinterpret_cast<uint8_t**>(&layer->tiles));
    layer->draw_layer = i;
    for (uint64_t c = 0; c < cells; c++) {
      uint16_t v = static_cast<uint16_t>(bytes[2 * c] | bytes[2 * c + 1] << 8);
      layer->tiles[c] = v;
      if (v == 0) continue;
      uint32_t set = v >> tilemap_tile_bits, tile = v & tilemap_tile_mask;
      if (set >= map->tileset_count)
        damaged("btm", path,
                "layer %u holds the tile value %u at (%u,%u), of tileset %u; the map has %u", i, v,
                static_cast<uint32_t>(c % map->width), static_cast<uint32_t>(c / map->width), set,
                map->tileset_count);
      const Tileset* ts = &map->tilesets[set];
      if (tile >= ts->tiles_across * ts->tiles_down)
        damaged("btm", path,
                "layer %u holds the tile value %u at (%u,%u): tile %u of tileset %u, which "
                "has %u tiles",
                i, v, static_cast<uint32_t>(c % map->width), static_cast<uint32_t>(c / map->width),
                tile, set, ts->tiles_across * ts->tiles_down);
    }
  }

  btm_block(&r, static_cast<uint32_t>((cells + 7) / 8), "the collision mask", &map->collision);
  mem_free(data);
  reading = {};
  map->camera_centre = {static_cast<float>(map->tile_width) * static_cast<float>(map->width) * 0.5f,
                        static_cast<float>(map->tile_height) * static_cast<float>(map->height) *
                            0.5f};
  map->camera_zoom = 1.0f;
  map->camera_rotation = 0.0f;
  return map;
}

void _tilemap_read_abandon() {
  if (reading.map) tilemap_free(reading.map);
  mem_free(reading.data);
  reading = {};
}

Tilemap* tilemap_load(const char* path) { return _tilemap_read(path, load_texture); }

namespace {

// Marks the runs "COL,ROW,COUNT ..." of the objects file's oneway node.
void read_oneway_runs(Tilemap* map, const char* runs, const char* path) {
  const char* p = runs;
  while (*p) {
    if (*p == ' ') {
      p++;
      continue;
    }
    auto length = static_cast<int>(std::min<size_t>(std::strcspn(p, " "), 40));
    unsigned long long col, row, count;
    int used = 0;
    if (std::sscanf(p, "%llu,%llu,%llu%n", &col, &row, &count, &used) != 3 ||
        (p[used] != ' ' && p[used] != '\0'))
      damaged("objects", path, "the one-way run \"%.*s\" is not COL,ROW,COUNT", length, p);
    if (row >= map->height || col >= map->width || count > map->width - col)
      damaged("objects", path, "the one-way run %llu,%llu,%llu leaves the map of %ux%u tiles",
              col, row, count, map->width, map->height);
    for (unsigned long long c = col; c < col + count; c++)
      tilemap_set_oneway(map, static_cast<uint32_t>(c), static_cast<uint32_t>(row), true);
    p += used;
  }
}

}  // namespace

Tilemap* tilemap_load_ex(const char* path, const char* objects_path) {
  Tilemap* map = tilemap_load(path);
  char* text = txtfile_read(objects_path);
  MMLDocument doc;
  bool read = mml_deserialize(&doc, text);
  mem_free(text);
  if (!read) damaged("objects", objects_path, "%s", mml_last_error(&doc));
  for (NodeIdx n = mml_get_child(&doc, mml_root(&doc), tilemap_oneway_node); n != 0;
       n = mml_get_sibling(&doc, n, tilemap_oneway_node))
    read_oneway_runs(map, mml_getval_str(&doc, n), objects_path);
  mml_free(&doc);
  return map;
}

void tilemap_free(Tilemap* map) {
  for (uint32_t i = 0; i < map->tileset_count; i++) {
    if (map->owns_textures) tex_free(map->tilesets[i].texture);
    mem_free(map->tilesets[i].anims);
  }
  mem_free(map->tilesets);
  mem_free(map->objects);
  for (uint32_t i = 0; i < map->layer_count; i++) {
    mem_free(map->layers[i].name);
    mem_free(map->layers[i].tiles);
  }
  mem_free(map->layers);
  mem_free(map->collision);
  mem_free(map->oneway);
  mem_free(map);
}

// --- cells ---

bool tilemap_has_cell(const Tilemap* map, int64_t col, int64_t row) {
  return col >= 0 && row >= 0 && col < map->width && row < map->height;
}

uint16_t tilemap_get(const Tilemap* map, uint32_t layer, int64_t col, int64_t row) {
  if (!tilemap_has_cell(map, col, row)) return 0;
  return map->layers[layer].tiles[static_cast<uint64_t>(row) * map->width + col];
}

void tilemap_set(Tilemap* map, uint32_t layer, uint32_t col, uint32_t row, uint16_t value) {
  map->layers[layer].tiles[static_cast<uint64_t>(row) * map->width + col] = value;
}

bool tilemap_valid_value(const Tilemap* map, uint32_t value) {
  if (value == 0) return true;
  uint32_t set = value >> tilemap_tile_bits, tile = value & tilemap_tile_mask;
  if (value > 0xFFFFu || set >= map->tileset_count) return false;
  const Tileset* ts = &map->tilesets[set];
  return tile < ts->tiles_across * ts->tiles_down;
}

bool tilemap_solid(const Tilemap* map, int64_t col, int64_t row) {
  if (!tilemap_has_cell(map, col, row)) return true;
  return solid(map, static_cast<uint32_t>(col), static_cast<uint32_t>(row));
}

void tilemap_set_solid(Tilemap* map, uint32_t col, uint32_t row, bool on) {
  set_mask_bit(map, map->collision, col, row, on);
}

bool tilemap_oneway(const Tilemap* map, int64_t col, int64_t row) {
  if (!map->oneway || !tilemap_has_cell(map, col, row)) return false;
  return mask_bit(map, map->oneway, static_cast<uint32_t>(col), static_cast<uint32_t>(row));
}

void tilemap_set_oneway(Tilemap* map, uint32_t col, uint32_t row, bool on) {
  if (!map->oneway) {
    if (!on) return;
    uint64_t cells = static_cast<uint64_t>(map->width) * map->height;
    map->oneway = static_cast<uint8_t*>(MEM_CALLOC((cells + 7) / 8, 1));
  }
  set_mask_bit(map, map->oneway, col, row, on);
}

// --- queries ---

bool tilemap_collide_point(const Tilemap* map, Vec2 point) {
  float col = std::trunc(point.x / static_cast<float>(map->tile_width));
  float row = std::trunc(point.y / static_cast<float>(map->tile_height));
  if (!in_range(col, map->width) || !in_range(row, map->height)) return true;
  return solid(map, static_cast<uint32_t>(col), static_cast<uint32_t>(row));
}

bool tilemap_collide(const Tilemap* map, RectF rect) {
  float w = rectf_width(&rect) - 1.0f, h = rectf_height(&rect) - 1.0f;
  int64_t nx = steps(w, map->tile_width), ny = steps(h, map->tile_height);
  for (int64_t j = 0; j <= ny; j++) {
    float y = rect.top + spread(j, h, ny);
    for (int64_t i = 0; i <= nx; i++)
      if (tilemap_collide_point(map, {rect.left + spread(i, w, nx), y})) return true;
  }
  return false;
}

Vec2 tilemap_raycast(const Tilemap* map, Vec2 start, Vec2 end) {
  auto tw = static_cast<float>(map->tile_width), th = static_cast<float>(map->tile_height);
  float fcol = std::trunc(start.x / tw), frow = std::trunc(start.y / th);
  if (!in_range(fcol, map->width) || !in_range(frow, map->height)) return start;
  auto col = static_cast<int64_t>(fcol), row = static_cast<int64_t>(frow);
  // Normalised in double precision, so that long rays do not overflow.
  double ddx = static_cast<double>(end.x) - start.x, ddy = static_cast<double>(end.y) - start.y;
  double length = std::sqrt(ddx * ddx + ddy * ddy);
  Vec2 d = {static_cast<float>(ddx / length), static_cast<float>(ddy / length)};
  // A ray of no length (or whose direction is lost to rounding) stays where it is.
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || (d.x == 0.0f && d.y == 0.0f)) return start;
  float s = d.x / d.y;
  // Along an axis the other axis's edges are never reached: their distance
  // is infinite (not 0 x infinity when the start lies on such an edge).
  constexpr float never = INFINITY;
  float dx = tw * std::sqrt(1.0f + d.y * d.y / (d.x * d.x));
  float dy = th * std::sqrt(1.0f + d.x * d.x / (d.y * d.y));
  int step_x, step_y;
  float tx, ty;
  if (d.x > 0.0f) {
    step_x = 1;
    tx = ((static_cast<float>(col) + 1.0f) * tw - start.x) * dx / tw;
  } else {
    step_x = -1;
    tx = (start.x - static_cast<float>(col) * tw) * dx / tw;
  }
  if (d.y > 0.0f) {
    step_y = 1;
    ty = ((static_cast<float>(row) + 1.0f) * th - start.y) * dy / th;
  } else {
    step_y = -1;
    ty = (start.y - static_cast<float>(row) * th) * dy / th;
  }
  if (d.x == 0.0f) tx = never;
  if (d.y == 0.0f) ty = never;

  float x = start.x, y = start.y;
  while (!solid(map, static_cast<uint32_t>(col), static_cast<uint32_t>(row))) {
    if (tx < ty) {
      float edge = static_cast<float>(step_x > 0 ? col + 1 : col) * tw;
      float e = edge - x;
      x += e;
      y += e / s;
      tx += dx;
      col += step_x;
    } else {
      float edge = static_cast<float>(step_y > 0 ? row + 1 : row) * th;
      float e = edge - y;
      x += e * s;
      y += e;
      ty += dy;
      row += step_y;
    }
    if (step_x > 0 ? x > end.x : x < end.x) return end;
    if (step_y > 0 ? y > end.y : y < end.y) return end;
    if (col < 0 || col >= map->width || row < 0 || row >= map->height) return {x, y};
  }
  return {x, y};
}

namespace {

// The swept rectangle against the collision mask.
Vec2 swept_solid(const Tilemap* map, RectF rect, Vec2 offset) {
  float w = rectf_width(&rect) - 1.0f, h = rectf_height(&rect) - 1.0f;
  // A rectangle or a move that is not finite reaches outside the map, which
  // is solid.
  if (!std::isfinite(rect.left) || !std::isfinite(rect.top) || !std::isfinite(w) ||
      !std::isfinite(h) || !std::isfinite(offset.x) || !std::isfinite(offset.y))
    return {0.0f, 0.0f};
  int64_t nx = steps(w, map->tile_width), ny = steps(h, map->tile_height);
  Vec2 best = offset;
  float best_length = vec2_length_sq(offset);
  // Returns false once no later cast can be shorter. The probes are at most
  // a tile apart, so along an edge longer than the map one soon starts
  // outside it and stops the sweep at (0, 0): the work is bounded by the
  // map's size, not the rectangle's.
  auto cast = [&](Vec2 p) {
    Vec2 end = vec2_add(p, offset);
    Vec2 move = {0.0f, 0.0f};
    if (end.x == p.x && end.y == p.y) {
      // A move too small to change p: blocked only where p itself is.
      if (!tilemap_collide_point(map, p)) return true;
    } else {
      Vec2 hit = tilemap_raycast(map, p, end);
      // A ray that reaches its end moves by the whole offset, exactly (end -
      // p may differ from it in the last bits).
      if (hit.x == end.x && hit.y == end.y) return true;
      move = vec2_sub(hit, p);
    }
    float length = vec2_length_sq(move);
    if (length < best_length) {
      best = move;
      best_length = length;
    }
    return best_length > 0.0f;
  };
  if (offset.x != 0.0f) {
    float x = offset.x > 0.0f ? rect.right : rect.left;
    for (int64_t j = 0; j <= ny; j++)
      if (!cast({x, rect.top + spread(j, h, ny)})) return best;
  }
  if (offset.y != 0.0f) {
    float y = offset.y > 0.0f ? rect.bottom : rect.top;
    float start = rect.left;
    int64_t last = nx;
    if (offset.x != 0.0f) {
      // One corner is already cast along the horizontal movement's edge;
      // the one left out is on the side away from that movement.
      last = nx - 1;
      if (offset.x > 0.0f) start = rect.left + spread(1, w, nx);
    }
    for (int64_t i = 0; i <= last; i++)
      if (!cast({start + spread(i, w, nx), y})) return best;
  }
  return best;
}

// A rectangle moving down by `move` (the part of `offset` the mask allows,
// in the same direction) stops where its bottom edge would cross the top
// edge of a one-way cell under it. Only the top of a column of one-way
// cells counts (they are one platform), a rectangle whose bottom is already
// below that edge passes, and so does every move that does not go down. The
// rows crossed lie within the move and the columns within the map, so the
// work is bounded by the map.
Vec2 land_on_oneway(const Tilemap* map, RectF rect, Vec2 offset, Vec2 move) {
  if (!map->oneway || !(move.y > 0.0f)) return move;
  auto tw = static_cast<double>(map->tile_width), th = static_cast<double>(map->tile_height);
  float w = std::fmax(rectf_width(&rect) - 1.0f, 0.0f);
  float stop = rect.bottom + move.y;
  double first = std::fmax(std::ceil(static_cast<double>(rect.bottom) / th), 0.0);
  for (double r = first; r < map->height; r++) {
    auto row = static_cast<int64_t>(r);
    float top = static_cast<float>(r * th);
    if (!(top < stop)) break;
    // Where the rectangle is when its bottom reaches the edge.
    float t = (top - rect.bottom) / offset.y;
    float left = rect.left + offset.x * t;
    double c0 = std::fmax(std::floor(left / tw), 0.0);
    double c1 = std::fmin(std::floor((static_cast<double>(left) + w) / tw), map->width - 1.0);
    for (double c = c0; c <= c1; c++) {
      auto col = static_cast<int64_t>(c);
      if (tilemap_oneway(map, col, row) && !tilemap_oneway(map, col, row - 1))
        return {offset.x * t, top - rect.bottom};
    }
  }
  return move;
}

}  // namespace

Vec2 tilemap_collide_swept_rectf(const Tilemap* map, RectF rect, Vec2 offset) {
  return land_on_oneway(map, rect, offset, swept_solid(map, rect, offset));
}

// --- camera ---

namespace {

Vec2 half_size(const RectF* viewport) {
  return {rectf_width(viewport) * 0.5f, rectf_height(viewport) * 0.5f};
}

}  // namespace

Vec2 tilemap_world2screen_point(const Tilemap* map, const RectF* viewport, Vec2 point) {
  Vec2 p = vec2_rotate(vec2_sub(point, map->camera_centre), map->camera_rotation);
  return vec2_add(vec2_scale(p, map->camera_zoom), half_size(viewport));
}

Vec2 tilemap_screen2world_point(const Tilemap* map, const RectF* viewport, Vec2 point) {
  Vec2 p = vec2_sub(point, half_size(viewport));
  p = {p.x / map->camera_zoom, p.y / map->camera_zoom};
  return vec2_add(vec2_rotate(p, -map->camera_rotation), map->camera_centre);
}

RectF tilemap_world2screen(const Tilemap* map, const RectF* viewport, RectF rect) {
  Vec2 c = tilemap_world2screen_point(map, viewport, rectf_center(&rect));
  float hw = rectf_width(&rect) * 0.5f * map->camera_zoom;
  float hh = rectf_height(&rect) * 0.5f * map->camera_zoom;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

RectF tilemap_screen2world(const Tilemap* map, const RectF* viewport, RectF rect) {
  Vec2 c = tilemap_screen2world_point(map, viewport, rectf_center(&rect));
  float hw = rectf_width(&rect) * 0.5f / map->camera_zoom;
  float hh = rectf_height(&rect) * 0.5f / map->camera_zoom;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

// --- rendering ---

namespace {

// A clamped bound as a whole pixel (NaN counts as 0).
uint64_t whole_pixel(float v) { return v > 0.0f ? static_cast<uint64_t>(v) : 0; }

// The animation frame of tile t at `time`, or t when no animation holds it.
uint32_t animated_tile(const Tileset* set, uint32_t t, float time) {
  for (uint32_t a = 0; a < set->anim_count; a++) {
    const TileAnim* anim = &set->anims[a];
    if (t < anim->first || t > anim->last) continue;
    uint32_t n = anim->last + 1 - anim->first;
    // trunc(time / duration) mod n, defined for every float (a duration of
    // 0 or a negative time stays on the first frame).
    double f = std::trunc(static_cast<double>(time) / static_cast<double>(anim->frame_duration));
    uint32_t k = 0;
    if (std::isfinite(f) && f > 0.0) k = static_cast<uint32_t>(std::fmod(f, static_cast<double>(n)));
    return (t - anim->first + k) % n + anim->first;
  }
  return t;
}

}  // namespace

void tilemap_render(const Tilemap* map, RectF viewport, float time) {
  float z = map->camera_zoom;
  float ex = rectf_width(&viewport) / (2.0f * z), ey = rectf_height(&viewport) / (2.0f * z);
  Vec2 corners[4] = {{-ex, -ey}, {ex, -ey}, {-ex, ey}, {ex, ey}};
  gfx_transform(corners, 4, &map->camera_centre, map->camera_rotation, 1.0f);
  float min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
  for (const Vec2& c : corners) {
    min_x = std::fmin(min_x, c.x);
    max_x = std::fmax(max_x, c.x);
    min_y = std::fmin(min_y, c.y);
    max_y = std::fmax(max_y, c.y);
  }
  auto tw = static_cast<float>(map->tile_width), th = static_cast<float>(map->tile_height);
  float map_w = tw * static_cast<float>(map->width), map_h = th * static_cast<float>(map->height);
  uint64_t col0 = whole_pixel(clamp(0.0f, map_w, min_x)) / map->tile_width;
  uint64_t col1 = whole_pixel(clamp(0.0f, map_w, max_x)) / map->tile_width;
  uint64_t row0 = whole_pixel(clamp(0.0f, map_h, min_y)) / map->tile_height;
  uint64_t row1 = whole_pixel(clamp(0.0f, map_h, max_y)) / map->tile_height;
  if (map->layer_count == 0) return;
  if (col1 >= map->width) col1 = map->width - uint64_t{1};
  if (row1 >= map->height) row1 = map->height - uint64_t{1};
  if (map->width == 0 || map->height == 0) return;

  float hw = tw * z * 0.5f, hh = th * z * 0.5f;
  float cos_a = std::cos(map->camera_rotation), sin_a = std::sin(map->camera_rotation);
  Vec2 half = half_size(&viewport);
  // One queued rect is filled in place: its source (in texture fractions)
  // changes only when the tile value does, its dest at each cell.
  QueuedRect quad = {{}, {}, {}, 0xFFFFFFFFu, map->camera_rotation};
  uint16_t last_value = 0;
  for (uint64_t row = row0; row <= row1; row++) {
    float py = (static_cast<float>(row) + 0.5f) * th - map->camera_centre.y;
    float py_sin = py * sin_a, py_cos = py * cos_a;
    const uint64_t row_start = row * map->width;
    for (uint64_t col = col0; col <= col1; col++) {
      uint64_t cell = row_start + col;
      // The destination is tilemap_world2screen_point of the tile's centre
      // (sine and cosine taken once per call), made at the first layer that
      // holds a tile here: cells empty in every layer cost no transform.
      bool placed = false;
      for (uint32_t l = 0; l < map->layer_count; l++) {
        uint16_t v = map->layers[l].tiles[cell];
        if (v == 0) continue;
        if (!placed) {
          float px = (static_cast<float>(col) + 0.5f) * tw - map->camera_centre.x;
          float qx = (px * cos_a - py_sin) * z + half.x, qy = (px * sin_a + py_cos) * z + half.y;
          quad.dest = {qx - hw, qy - hh, qx + hw, qy + hh};
          placed = true;
        }
        if (v != last_value) {
          const Tileset* set = &map->tilesets[v >> tilemap_tile_bits];
          uint32_t t = animated_tile(set, v & tilemap_tile_mask, time);
          auto across = static_cast<float>(set->tiles_across);
          auto down = static_cast<float>(set->tiles_down);
          auto col_in_set = static_cast<float>(t % set->tiles_across);
          auto row_in_set = static_cast<float>(t / set->tiles_across);
          quad.tex = set->texture;
          quad.src[0] = col_in_set / across;
          quad.src[1] = row_in_set / down;
          quad.src[2] = (col_in_set + 1.0f) / across;
          quad.src[3] = (row_in_set + 1.0f) / down;
          last_value = v;
        }
        video_queue_rect(map->layers[l].draw_layer, &quad);
      }
    }
  }
}

}  // namespace tarnix
