// The script table sound: samples and streams, their sources, volumes and
// positions.
#include <array>

#include "binding.hpp"
#include "modules.hpp"
#include "platform/sound.hpp"

namespace tarnix {

namespace {

bool sound_initialized = false;

// Per slot, bumped whenever the script frees the sound or the service starts
// again, which invalidates every script handle to it.
std::array<uint32_t, sound_max_sounds> generation;

struct SoundHandleKind {
  static constexpr const char* metatable = "_SoundHandle.mt";
  static constexpr const char* what = "sound";
  static inline int metatable_ref = LUA_NOREF;
  static bool valid(uint32_t slot) { return slot < sound_max_sounds && sound_is_loaded(slot); }
  static uint32_t generation(uint32_t slot) {
    return slot < sound_max_sounds ? tarnix::generation[slot] : 0;
  }
};

// Source handles are never reused, and the engine ignores stale ones.
struct SourceHandleKind {
  static constexpr const char* metatable = "_SourceHandle.mt";
  static constexpr const char* what = "source";
  static inline int metatable_ref = LUA_NOREF;
  static bool valid(uint32_t) { return true; }
  static uint32_t generation(uint32_t) { return 0; }
};

void push_sound(lua_State* L, SoundHandle sound) { push_handle<SoundHandleKind>(L, sound); }

SoundHandle check_sound(lua_State* L, int arg) { return check_handle<SoundHandleKind>(L, arg); }

SourceHandle check_source(lua_State* L, int arg) {
  return check_handle<SourceHandleKind>(L, arg);
}

float check_float(lua_State* L, int arg) { return static_cast<float>(luaL_checknumber(L, arg)); }

int l_init(lua_State* L) {
  if (sound_initialized) return luaL_error(L, "sound already initialized");
  check_arg_count(L, "sound.init", 0);
  sound_init();
  sound_initialized = true;
  // The service forgets every loaded sound: old handles must not name the new ones.
  for (uint32_t& g : generation) g++;
  return 0;
}

int l_close(lua_State* L) {
  if (!sound_initialized) return luaL_error(L, "sound not initialized");
  check_arg_count(L, "sound.close", 0);
  sound_close();
  sound_initialized = false;
  return 0;
}

int l_update(lua_State* L) {
  check_arg_count(L, "sound.update", 0);
  sound_update();
  return 0;
}

int l_load_sample(lua_State* L) {
  check_arg_count(L, "sound.load_sample", 1);
  push_sound(L, sound_load_sample(luaL_checkstring(L, 1)));
  return 1;
}

int l_load_stream(lua_State* L) {
  check_arg_count(L, "sound.load_stream", 1);
  push_sound(L, sound_load_stream(luaL_checkstring(L, 1)));
  return 1;
}

int l_free(lua_State* L) {
  check_arg_count(L, "sound.free", 1);
  SoundHandle sound = check_sound(L, 1);
  sound_free(sound);
  generation[sound]++;
  return 0;
}

int l_set_volume(lua_State* L) {
  check_arg_count(L, "sound.set_volume", 2);
  SoundHandle sound = check_sound(L, 1);
  sound_set_volume(sound, check_float(L, 2));
  return 0;
}

int l_volume(lua_State* L) {
  check_arg_count(L, "sound.volume", 1);
  lua_pushnumber(L, sound_get_volume(check_sound(L, 1)));
  return 1;
}

int l_length(lua_State* L) {
  check_arg_count(L, "sound.length", 1);
  lua_pushnumber(L, sound_get_length(check_sound(L, 1)));
  return 1;
}

int l_play(lua_State* L) {
  int n = lua_gettop(L);
  if (n != 1 && n != 2) return luaL_error(L, "wrong number of arguments provided to sound.play");
  SoundHandle sound = check_sound(L, 1);
  bool loop = n == 2 && lua_toboolean(L, 2);
  SourceHandle source = sound_play_ex(sound, loop);
  if (source == 0)
    lua_pushnil(L);
  else
    push_handle<SourceHandleKind>(L, source);
  return 1;
}

int l_pause(lua_State* L) {
  check_arg_count(L, "sound.pause", 1);
  sound_pause_ex(check_source(L, 1));
  return 0;
}

int l_resume(lua_State* L) {
  check_arg_count(L, "sound.resume", 1);
  sound_resume_ex(check_source(L, 1));
  return 0;
}

int l_stop(lua_State* L) {
  check_arg_count(L, "sound.stop", 1);
  sound_stop_ex(check_source(L, 1));
  return 0;
}

int l_set_src_volume(lua_State* L) {
  check_arg_count(L, "sound.set_src_volume", 2);
  SourceHandle source = check_source(L, 1);
  sound_set_volume_ex(source, check_float(L, 2));
  return 0;
}

int l_src_volume(lua_State* L) {
  check_arg_count(L, "sound.src_volume", 1);
  lua_pushnumber(L, sound_get_volume_ex(check_source(L, 1)));
  return 1;
}

int l_set_pos(lua_State* L) {
  check_arg_count(L, "sound.set_pos", 2);
  SourceHandle source = check_source(L, 1);
  sound_set_pos_ex(source, check_float(L, 2));
  return 0;
}

int l_pos(lua_State* L) {
  check_arg_count(L, "sound.pos", 1);
  lua_pushnumber(L, sound_get_pos_ex(check_source(L, 1)));
  return 1;
}

const luaL_Reg sound_fun[] = {
    {"init", l_init},
    {"close", l_close},
    {"update", l_update},
    {"load_sample", l_load_sample},
    {"load_stream", l_load_stream},
    {"free", l_free},
    {"set_volume", l_set_volume},
    {"volume", l_volume},
    {"length", l_length},
    {"play", l_play},
    {"pause", l_pause},
    {"resume", l_resume},
    {"stop", l_stop},
    {"set_src_volume", l_set_src_volume},
    {"src_volume", l_src_volume},
    {"set_pos", l_set_pos},
    {"pos", l_pos},
    {nullptr, nullptr},
};

}  // namespace

void _open_sound(lua_State* L) {
  register_handle_kind<SoundHandleKind>(L);
  register_handle_kind<SourceHandleKind>(L);
  luaL_register(L, "sound", sound_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
