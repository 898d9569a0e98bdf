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
  static inline Metatable mt;
  static bool valid(Handle h) { return sound_is_loaded(h); }
};

// A source handle holds the source's id (unique in the run) and the session
// it was played in. A source that has played out is not stale: the engine
// ignores it, as it ignores sources stopped or released with their sound.
struct SourceHandleKind {
  static constexpr const char* metatable = "_SourceHandle.mt";
  static constexpr const char* what = "source";
  static inline Metatable mt;
  static bool valid(Handle h) { return h.generation == session; }
};

using Sound = HandleArg<SoundHandleKind>;

struct Source {
  SourceHandle id;
  operator SourceHandle() const { return id; }
  static Source read(lua_State* L, int arg) {
    return {check_handle<SourceHandleKind>(L, arg).slot};
  }
};

void require_closed(lua_State* L) {
  if (session != handle_no_generation) luaL_error(L, "sound already initialized");
}

// The binding of f for the running service.
template <auto f>
constexpr lua_CFunction with_sound = bind<f, require_sound>;

int l_play(lua_State* L) {
  require_sound(L);
  check_arg_count(L, 1, 2, CountMessage::name);
  SoundHandle sound = Sound::read(L, 1);
  SourceHandle source = sound_play_ex(sound, lua_gettop(L) == 2 && lua_toboolean(L, 2));
  if (source == 0)
    lua_pushnil(L);
  else
    push_handle<SourceHandleKind>(L, {source, session});
  return 1;
}

const luaL_Reg sound_fun[] = {
    {"init", bind<[] {
                    sound_init();
                    session = handle_new_generation();
                  },
                  require_closed>},
    {"close", with_sound<[] {
       sound_close();
       session = handle_no_generation;
     }>},
    {"update", with_sound<sound_update>},
    {"load_sample", with_sound<[](const char* path) { return Sound{sound_load_sample(path)}; }>},
    {"load_stream", with_sound<[](const char* path) { return Sound{sound_load_stream(path)}; }>},
    {"free", with_sound<[](Sound s) { sound_free(s); }>},
    {"set_volume", with_sound<[](Sound s, float volume) { sound_set_volume(s, volume); }>},
    {"volume", with_sound<[](Sound s) { return sound_get_volume(s); }>},
    {"length", with_sound<[](Sound s) { return sound_get_length(s); }>},
    {"play", l_play},
    {"pause", with_sound<[](Source s) { sound_pause_ex(s); }>},
    {"resume", with_sound<[](Source s) { sound_resume_ex(s); }>},
    {"stop", with_sound<[](Source s) { sound_stop_ex(s); }>},
    {"set_src_volume", with_sound<[](Source s, float v) { sound_set_volume_ex(s, v); }>},
    {"src_volume", with_sound<[](Source s) { return sound_get_volume_ex(s); }>},
    {"set_pos", with_sound<[](Source s, float seconds) { sound_set_pos_ex(s, seconds); }>},
    {"pos", with_sound<[](Source s) { return sound_get_pos_ex(s); }>},
    {nullptr, nullptr},
};

}  // namespace

void _open_sound(lua_State* L) {
  session = handle_no_generation;  // a new Lua state has not called sound.init
  register_handle_kind<SoundHandleKind>(L);
  register_handle_kind<SourceHandleKind>(L);
  register_module(L, "sound", sound_fun);
}

}  // namespace tarnix
