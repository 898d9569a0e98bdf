// The script table sound: samples and streams, their sources, volumes and
// positions.
#include "binding.hpp"
#include "core/handle.hpp"
#include "modules.hpp"
#include "platform/sound.hpp"

namespace tarnix {

namespace {

// The generation of the running service, taken by sound.init (0 while
// closed): source handles are made with it, so a restart makes every source
// handle of the previous run stale.
uint32_t session = handle_no_generation;

void require_sound(lua_State* L) {
  if (session == handle_no_generation) luaL_error(L, "sound not initialized");
}

struct SoundHandleKind {
  static constexpr const char* metatable = "_SoundHandle.mt";
  static constexpr const char* what = "sound";
  static inline int metatable_ref = LUA_NOREF;
  static uint32_t generation(uint32_t slot) { return _sound_generation(slot); }
};

// A source that has played out is not stale: the engine ignores it, as it
// ignores sources stopped or released with their sound.
struct SourceHandleKind {
  static constexpr const char* metatable = "_SourceHandle.mt";
  static constexpr const char* what = "source";
  static inline int metatable_ref = LUA_NOREF;
  static uint32_t generation(uint32_t) { return session; }
};

// Handles of the running service; "sound not initialized" without one.
template <typename Kind>
struct ServiceHandle : HandleArg<Kind> {
  static ServiceHandle read(lua_State* L, int arg) {
    require_sound(L);
    return {HandleArg<Kind>::read(L, arg)};
  }
};
using Sound = ServiceHandle<SoundHandleKind>;
using Source = ServiceHandle<SourceHandleKind>;

int l_play(lua_State* L) {
  check_arg_count(L, 1, 2, CountMessage::name);
  SoundHandle sound = Sound::read(L, 1);
  SourceHandle source = sound_play_ex(sound, lua_gettop(L) == 2 && lua_toboolean(L, 2));
  if (source == 0)
    lua_pushnil(L);
  else
    push_handle<SourceHandleKind>(L, source);
  return 1;
}

const luaL_Reg sound_fun[] = {
    {"init", bind<[](lua_State* L) {
       if (session != handle_no_generation) luaL_error(L, "sound already initialized");
       sound_init();
       session = handle_new_generation();
     }>},
    {"close", bind<[](lua_State* L) {
       require_sound(L);
       sound_close();
       session = handle_no_generation;
     }>},
    {"update", bind<[](lua_State* L) {
       require_sound(L);
       sound_update();
     }>},
    {"load_sample", bind<[](lua_State* L, const char* path) {
       require_sound(L);
       return HandleArg<SoundHandleKind>{sound_load_sample(path)};
     }>},
    {"load_stream", bind<[](lua_State* L, const char* path) {
       require_sound(L);
       return HandleArg<SoundHandleKind>{sound_load_stream(path)};
     }>},
    {"free", bind<[](Sound s) { sound_free(s); }>},
    {"set_volume", bind<[](Sound s, float volume) { sound_set_volume(s, volume); }>},
    {"volume", bind<[](Sound s) { return sound_get_volume(s); }>},
    {"length", bind<[](Sound s) { return sound_get_length(s); }>},
    {"play", l_play},
    {"pause", bind<[](Source s) { sound_pause_ex(s); }>},
    {"resume", bind<[](Source s) { sound_resume_ex(s); }>},
    {"stop", bind<[](Source s) { sound_stop_ex(s); }>},
    {"set_src_volume", bind<[](Source s, float volume) { sound_set_volume_ex(s, volume); }>},
    {"src_volume", bind<[](Source s) { return sound_get_volume_ex(s); }>},
    {"set_pos", bind<[](Source s, float seconds) { sound_set_pos_ex(s, seconds); }>},
    {"pos", bind<[](Source s) { return sound_get_pos_ex(s); }>},
    {nullptr, nullptr},
};

}  // namespace

void _open_sound(lua_State* L) {
  register_handle_kind<SoundHandleKind>(L);
  register_handle_kind<SourceHandleKind>(L);
  register_module(L, "sound", sound_fun);
}

}  // namespace tarnix
