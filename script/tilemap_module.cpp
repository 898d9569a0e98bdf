// The script table tilemap: loading and freeing BTM maps, the camera, map
// objects, rendering, collision queries and coordinate transforms.
#include <cmath>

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
  check_arg_count(L, 1);
  const char* path = check_string(L, 1);
  _require_video(L);
  if (pool_is_full(&maps)) luaL_error(L, "too many tilemaps loaded (at most %d)", max_maps);
  video_on_close(release_all);
  push_handle<TilemapHandleKind>(L, pool_add(&maps, tilemap_load(path)));
  return 1;
}

int free_map(lua_State* L) {
  check_arg_count(L, 1);
  Handle h = check_handle<TilemapHandleKind>(L, 1);
  tilemap_free(*pool_get(&maps, h));
  pool_remove(&maps, h);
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
