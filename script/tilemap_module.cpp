// The script table tilemap: loading and freeing BTM maps, the camera, map
// objects, rendering, collision queries, coordinate transforms, and reading
// and changing cells (tiles, the collision mask, one-way cells).
#include <cmath>
#include <cstring>

#include "binding.hpp"
#include "content/tilemap.hpp"
#include "core/log.hpp"
#include "core/pool.hpp"
#include "platform/video.hpp"
#include "modules.hpp"
#include "platform/input.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// Loaded maps live in a pool (core/pool.hpp), so a freed map (or a forged
// handle) is refused by name instead of being used.
constexpr uint32_t max_maps = 256;

Pool<Tilemap*> maps = {{}, max_maps, 0};

struct TilemapHandleKind {
  static constexpr const char* metatable = "_TilemapHandle.mt";
  static constexpr const char* what = "tilemap";
  static inline Metatable mt;
  static bool valid(Handle h) { return pool_get(&maps, h) != nullptr; }
};

Tilemap* check_map(lua_State* L, int arg) {
  return *pool_get(&maps, check_handle<TilemapHandleKind>(L, arg));
}

RectF read_viewport(lua_State* L, int arg) {
  RectF viewport;
  if (!_check_rect(L, arg, &viewport)) bad_value_error(L, "viewport");
  return viewport;
}

Vec2 read_vec2(lua_State* L, int arg, const char* what) {
  Vec2 v;
  if (!_check_vec2(L, arg, &v)) bad_value_error(L, what);
  return v;
}

// Closing the window takes the textures with it: maps still loaded are
// freed then (their handles become invalid), as fonts are.
void release_all() {
  // The last removal releases the pool's storage, which ends the walk.
  for (uint32_t i = 0; i < pool_slot_count(&maps); i++) {
    Tilemap** map = pool_at(&maps, i);
    if (!map) continue;
    LOG_WARNING("Tilemap still unfreed at video close; freeing it");
    tilemap_free(*map);
    pool_remove(&maps, pool_handle_at(&maps, i));
  }
}

int load(lua_State* L) {
  check_arg_count(L, 1, 2);
  const char* path = check_string(L, 1);
  const char* objects_path = lua_gettop(L) == 2 ? check_string(L, 2) : nullptr;
  _require_video(L);
  if (pool_is_full(&maps)) luaL_error(L, "too many tilemaps loaded (at most %d)", max_maps);
  video_on_close(release_all);
  Tilemap* map = objects_path ? tilemap_load_ex(path, objects_path) : tilemap_load(path);
  push_handle<TilemapHandleKind>(L, pool_add(&maps, map));
  return 1;
}

int free_map(lua_State* L) {
  check_arg_count(L, 1);
  Handle h = check_handle<TilemapHandleKind>(L, 1);
  tilemap_free(*pool_get(&maps, h));
  pool_remove(&maps, h);
  return 0;
}

int size(lua_State* L) {
  check_arg_count(L, 1);
  const Tilemap* map = check_map(L, 1);
  lua_pushnumber(L, map->width);
  lua_pushnumber(L, map->height);
  lua_pushnumber(L, map->tile_width);
  lua_pushnumber(L, map->tile_height);
  return 4;
}

// --- cells ---

// A cell given as two numbers, col and row, fractions floored (so that
// -0.5 is left of the map). NaN and the infinities lie outside the map.
struct Cell {
  lua_Number col, row;
  bool inside;
};

Cell read_cell(lua_State* L, int arg, const Tilemap* map) {
  Cell cell = {std::floor(check_number(L, arg)), std::floor(check_number(L, arg + 1)), false};
  cell.inside = cell.col >= 0 && cell.row >= 0 && cell.col < map->width && cell.row < map->height;
  return cell;
}

int64_t col_of(const Cell& cell) { return cell.inside ? static_cast<int64_t>(cell.col) : -1; }
int64_t row_of(const Cell& cell) { return cell.inside ? static_cast<int64_t>(cell.row) : -1; }

// A cell the function writes: inside the map, or an error naming it.
Cell check_inside(lua_State* L, int arg, const Tilemap* map) {
  Cell cell = read_cell(L, arg, map);
  if (!cell.inside)
    luaL_error(L, "cell (%f,%f) outside the map (%dx%d tiles) passed to %s", cell.col, cell.row,
               static_cast<int>(map->width), static_cast<int>(map->height), function_name(L));
  return cell;
}

// A layer: its name, or its index from 0 (the draw layer it is drawn on).
uint32_t check_map_layer(lua_State* L, int arg, const Tilemap* map) {
  if (lua_type(L, arg) == LUA_TSTRING) {
    const char* name = lua_tostring(L, arg);
    for (uint32_t i = 0; i < map->layer_count; i++)
      if (std::strcmp(map->layers[i].name, name) == 0) return i;
    luaL_error(L, "no layer \"%s\" in the map passed to %s", name, function_name(L));
  }
  if (lua_type(L, arg) != LUA_TNUMBER) bad_value_error(L, "layer");
  lua_Number n = lua_tonumber(L, arg);
  if (!(n >= 0 && n < map->layer_count && n == std::floor(n)))
    luaL_error(L, "no layer %f in the map passed to %s (it has %d)", n, function_name(L),
               static_cast<int>(map->layer_count));
  return static_cast<uint32_t>(n);
}

bool check_boolean(lua_State* L, int arg) {
  if (!lua_isboolean(L, arg)) type_error(L, arg, "boolean");
  return lua_toboolean(L, arg) != 0;
}

int get(lua_State* L) {
  check_arg_count(L, 4);
  const Tilemap* map = check_map(L, 1);
  uint32_t layer = check_map_layer(L, 2, map);
  Cell cell = read_cell(L, 3, map);
  lua_pushnumber(L, tilemap_get(map, layer, col_of(cell), row_of(cell)));
  return 1;
}

int set(lua_State* L) {
  check_arg_count(L, 5);
  Tilemap* map = check_map(L, 1);
  uint32_t layer = check_map_layer(L, 2, map);
  Cell cell = check_inside(L, 3, map);
  auto value = static_cast<uint32_t>(check_int(L, 5, 0, 65535));
  if (!tilemap_valid_value(map, value))
    luaL_error(L, "tile value %d (tileset %d, tile %d) is not a tile of the map passed to %s",
               static_cast<int>(value), static_cast<int>(value >> tilemap_tile_bits),
               static_cast<int>(value & tilemap_tile_mask), function_name(L));
  tilemap_set(map, layer, static_cast<uint32_t>(cell.col), static_cast<uint32_t>(cell.row),
              static_cast<uint16_t>(value));
  return 0;
}

// solid and oneway read a mask, set_solid and set_oneway write it.
template <bool (*read)(const Tilemap*, int64_t, int64_t)>
int mask_read(lua_State* L) {
  check_arg_count(L, 3);
  const Tilemap* map = check_map(L, 1);
  Cell cell = read_cell(L, 2, map);
  lua_pushboolean(L, read(map, col_of(cell), row_of(cell)));
  return 1;
}

template <void (*write)(Tilemap*, uint32_t, uint32_t, bool)>
int mask_write(lua_State* L) {
  check_arg_count(L, 4);
  Tilemap* map = check_map(L, 1);
  Cell cell = check_inside(L, 2, map);
  bool on = check_boolean(L, 4);
  write(map, static_cast<uint32_t>(cell.col), static_cast<uint32_t>(cell.row), on);
  return 0;
}

int camera(lua_State* L) {
  check_arg_count(L, 1);
  const Tilemap* map = check_map(L, 1);
  _new_vec2(L, map->camera_centre.x, map->camera_centre.y);
  lua_pushnumber(L, map->camera_zoom);
  lua_pushnumber(L, map->camera_rotation);
  return 3;
}

int set_camera(lua_State* L) {
  check_arg_count(L, 2, 4, CountMessage::name);
  Tilemap* map = check_map(L, 1);
  Vec2 centre = read_vec2(L, 2, "pos");
  // Everything is read before anything is stored: a failed call changes nothing.
  int args = lua_gettop(L);
  float zoom = args >= 3 ? static_cast<float>(check_number(L, 3)) : map->camera_zoom;
  float rotation = args >= 4 ? static_cast<float>(check_number(L, 4)) : map->camera_rotation;
  map->camera_centre = centre;
  map->camera_zoom = zoom;
  map->camera_rotation = rotation;
  return 0;
}

int objects(lua_State* L) {
  check_arg_count(L, 1);
  const Tilemap* map = check_map(L, 1);
  lua_createtable(L, static_cast<int>(map->object_count), 0);
  for (uint32_t i = 0; i < map->object_count; i++) {
    lua_createtable(L, 0, 2);
    _new_vec2(L, map->objects[i].pos.x, map->objects[i].pos.y);
    lua_setfield(L, -2, "pos");
    lua_pushnumber(L, map->objects[i].id);
    lua_setfield(L, -2, "id");
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
  return 1;
}

int render(lua_State* L) {
  check_arg_count(L, 2, 3, CountMessage::name);
  const Tilemap* map = check_map(L, 1);
  RectF viewport = read_viewport(L, 2);
  float time = lua_gettop(L) == 3 ? static_cast<float>(check_number(L, 3)) : time_ms() / 1000.0f;
  tilemap_render(map, viewport, time);
  return 0;
}

int collide(lua_State* L) {
  check_arg_count(L, 2);
  const Tilemap* map = check_map(L, 1);
  Vec2 point;
  RectF rect;
  if (_check_vec2(L, 2, &point)) lua_pushboolean(L, tilemap_collide_point(map, point));
  else if (_check_rect(L, 2, &rect)) lua_pushboolean(L, tilemap_collide(map, rect));
  else bad_value_error(L, "point/rect");
  return 1;
}

int raycast(lua_State* L) {
  check_arg_count(L, 3);
  const Tilemap* map = check_map(L, 1);
  Vec2 start, end;
  if (!_check_vec2(L, 2, &start) || !_check_vec2(L, 3, &end)) bad_value_error(L, "start/end");
  Vec2 hit = tilemap_raycast(map, start, end);
  _new_vec2(L, hit.x, hit.y);
  return 1;
}

int collide_swept(lua_State* L) {
  check_arg_count(L, 3);
  const Tilemap* map = check_map(L, 1);
  RectF rect;
  Vec2 offset;
  if (!_check_rect(L, 2, &rect) || !_check_vec2(L, 3, &offset) || !std::isfinite(rect.left) ||
      !std::isfinite(rect.top) || !std::isfinite(rect.right) || !std::isfinite(rect.bottom) ||
      !std::isfinite(offset.x) || !std::isfinite(offset.y))
    bad_value_error(L, "rect/offset");
  Vec2 move = tilemap_collide_swept_rectf(map, rect, offset);
  if (move.x != offset.x || move.y != offset.y) {
    _new_vec2(L, move.x, move.y);
    return 1;
  }
  // A free move gives back the offset as the script wrote it, not rounded to
  // a float, so that `moved ~= wanted` means blocked.
  lua_Number x = offset.x, y = offset.y;
  get_number_field(L, 3, "x", &x);
  get_number_field(L, 3, "y", &y);
  _new_vec2(L, x, y);
  return 1;
}

// world2screen and screen2world: a vec2 goes through the point transform, a
// rect through the rectangle transform.
template <Vec2 (*point_f)(const Tilemap*, const RectF*, Vec2),
          RectF (*rect_f)(const Tilemap*, const RectF*, RectF)>
int transform(lua_State* L) {
  check_arg_count(L, 3);
  const Tilemap* map = check_map(L, 1);
  RectF viewport = read_viewport(L, 2);
  Vec2 point;
  RectF rect;
  if (_check_vec2(L, 3, &point)) {
    Vec2 q = point_f(map, &viewport, point);
    _new_vec2(L, q.x, q.y);
  } else if (_check_rect(L, 3, &rect)) {
    _push_rect(L, rect_f(map, &viewport, rect));
  } else {
    bad_value_error(L, "rect/point");
  }
  return 1;
}

const luaL_Reg functions[] = {
    {"load", load},
    {"free", free_map},
    {"size", size},
    {"get", get},
    {"set", set},
    {"solid", mask_read<tilemap_solid>},
    {"set_solid", mask_write<tilemap_set_solid>},
    {"oneway", mask_read<tilemap_oneway>},
    {"set_oneway", mask_write<tilemap_set_oneway>},
    {"camera", camera},
    {"set_camera", set_camera},
    {"objects", objects},
    {"render", render},
    {"collide", collide},
    {"raycast", raycast},
    {"collide_swept", collide_swept},
    {"world2screen", transform<tilemap_world2screen_point, tilemap_world2screen>},
    {"screen2world", transform<tilemap_screen2world_point, tilemap_screen2world>},
    {nullptr, nullptr},
};

}  // namespace

const Tilemap* _test_tilemap(lua_State* L, int arg) {
  return to_handle<TilemapHandleKind>(L, arg) ? check_map(L, arg) : nullptr;
}

void _open_tilemap(lua_State* L) {
  register_handle_kind<TilemapHandleKind>(L);
  register_module(L, "tilemap", functions);
}

}  // namespace tarnix
