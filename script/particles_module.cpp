// The script table particles: reading the descriptions, spawning systems by
// name, and the per-frame update and draw.
#include "binding.hpp"
#include "content/tilemap.hpp"
#include "fx/particles.hpp"
#include "modules.hpp"
#include "platform/input.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

int l_init(lua_State* L) {
  check_arg_count(L, 2);
  const char* prefix = check_string(L, 1);
  check_number(L, 2);
  uint32_t layer;
  if (!_get_layer(L, 2, &layer)) return luaL_error(L, "bad layer");
  // The descriptions' textures need the window.
  _require_video(L);
  particles_init(prefix, layer);
  return 0;
}

int l_spawn(lua_State* L) {
  check_arg_count(L, 2, 3, CountMessage::name);
  float direction = lua_gettop(L) == 3 ? static_cast<float>(check_number(L, 3)) : 0.0f;
  const char* name = check_string(L, 1);
  Vec2 pos;
  if (!_check_vec2(L, 2, &pos)) return luaL_error(L, "bad pos");
  // No descriptions yet, or they went with a closed window.
  if (!particles_is_open()) return luaL_error(L, "particles not initialized");
  particles_spawn(name, &pos, direction);
  return 0;
}

int l_update(lua_State* L) {
  check_arg_count(L, 0, 1, CountMessage::name);
  float t = lua_gettop(L) == 1 ? static_cast<float>(check_number(L, 1)) : time_ms() / 1000.0f;
  particles_update(t);
  return 0;
}

int l_set_camera(lua_State* L) {
  _set_particle_camera(L, 1, particles_camera_script);
  return 0;
}

const luaL_Reg particles_fun[] = {
    {"init", l_init},
    {"close", bind<particles_close>},
    {"spawn", l_spawn},
    {"update", l_update},
    {"draw", bind<particles_draw>},
    {"set_camera", l_set_camera},
    {nullptr, nullptr},
};

}  // namespace

// () or (nil): screen space; (viewport, map): the map's camera as
// tilemap.render(map, viewport) shows it; (viewport, centre [, zoom [,
// rotation]]): centre shown at the middle of the viewport. Everything is
// read before the camera changes.
void _set_particle_camera(lua_State* L, int arg, uint32_t camera) {
  int args = lua_gettop(L) - arg + 1;
  if (args <= 0 || (args == 1 && lua_isnil(L, arg))) {
    particles_set_camera(camera, nullptr);
    return;
  }
  check_arg_count(L, arg + 1, arg + 3, CountMessage::name);
  RectF viewport;
  if (!_check_rect(L, arg, &viewport)) bad_value_error(L, "viewport");
  ParticleCamera cam = {true, {}, 1.0f, 0.0f,
                        {rectf_width(&viewport) * 0.5f, rectf_height(&viewport) * 0.5f}};
  if (const Tilemap* map = _test_tilemap(L, arg + 1)) {
    if (args != 2) arg_count_error(L, arg + 1, arg + 1, CountMessage::name);
    cam.centre = map->camera_centre;
    cam.zoom = map->camera_zoom;
    cam.rotation = map->camera_rotation;
  } else {
    if (!_check_vec2(L, arg + 1, &cam.centre)) bad_value_error(L, "centre");
    if (args >= 3) cam.zoom = static_cast<float>(check_number(L, arg + 2));
    if (args >= 4) cam.rotation = static_cast<float>(check_number(L, arg + 3));
  }
  particles_set_camera(camera, &cam);
}

void _open_particles(lua_State* L) { register_module(L, "particles", particles_fun); }

}  // namespace tarnix
