// The script table mfx: the effect library. Effects are triggered by name at
// a position and direction; sounds are played and steered by name.
#include "binding.hpp"
#include "fx/mfx.hpp"
#include "fx/particles.hpp"
#include "modules.hpp"
#include "platform/sound.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

void require_mfx(lua_State* L) {
  if (!mfx_is_open()) luaL_error(L, "mfx not initialized");
}

void require_closed(lua_State* L) {
  if (mfx_is_open()) luaL_error(L, "mfx already initialized");
}

template <auto f>
constexpr lua_CFunction with_mfx = bind<f, require_mfx>;

int l_init(lua_State* L) {
  require_closed(L);
  check_arg_count(L, 1);
  const char* path = check_string(L, 1);
  // The samples are loaded at once.
  if (!sound_is_open()) return luaL_error(L, "sound not initialized");
  mfx_init(path);
  return 0;
}

int l_trigger(lua_State* L) {
  require_mfx(L);
  const char* name = check_string(L, 1);
  int n = lua_gettop(L);
  if (n == 1) {
    mfx_trigger(name);
  } else if (n <= 3) {
    Vec2 pos;
    if (!_check_vec2(L, 2, &pos)) return luaL_error(L, "bad arguments to mfx.trigger");
    float dir = n == 3 ? static_cast<float>(check_number(L, 3)) : 0.0f;
    mfx_trigger_ex(name, pos, dir);
  }
  // Four or more arguments: nothing to trigger.
  return 0;
}

// The camera of the particle systems that effects spawn (particles.md).
int l_set_camera(lua_State* L) {
  require_mfx(L);
  _set_particle_camera(L, 1, particles_camera_mfx);
  return 0;
}

const luaL_Reg mfx_fun[] = {
    {"init", l_init},
    {"close", with_mfx<mfx_close>},
    {"update", with_mfx<mfx_update>},
    {"trigger", l_trigger},
    {"snd_volume", with_mfx<mfx_snd_volume>},
    {"snd_set_volume", with_mfx<mfx_snd_set_volume>},
    {"snd_play", with_mfx<mfx_snd_play>},
    {"snd_ambient", with_mfx<mfx_snd_set_ambient>},
    {"set_camera", l_set_camera},
    {nullptr, nullptr},
};

}  // namespace

void zelto_open_mfx(lua_State* L) { register_module(L, "mfx", mfx_fun); }

}  // namespace tarnix
