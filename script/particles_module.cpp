// The script table particles: reading the descriptions, spawning systems by
// name, and the per-frame update and draw.
#include "binding.hpp"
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

const luaL_Reg particles_fun[] = {
    {"init", l_init},
    {"close", bind<particles_close>},
    {"spawn", l_spawn},
    {"update", l_update},
    {"draw", bind<particles_draw>},
    {nullptr, nullptr},
};

}  // namespace

void _open_particles(lua_State* L) { register_module(L, "particles", particles_fun); }

}  // namespace tarnix
