// The script table tex: loading, measuring and freeing textures.
#include "binding.hpp"
#include "modules.hpp"
#include "platform/video.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

int l_load(lua_State* L) {
  check_arg_count(L, "tex.load", 1);
  const char* path = luaL_checkstring(L, 1);
  if (!video_is_open()) return luaL_error(L, "video not initialized");
  _new_texhandle(L, tex_load(path));
  return 1;
}

int l_size(lua_State* L) {
  check_arg_count(L, "tex.size", 1);
  TexHandle t = check_handle<TexHandleKind>(L, 1);
  uint32_t w, h;
  tex_size(t, &w, &h);
  _new_vec2(L, w, h);
  return 1;
}

int l_free(lua_State* L) {
  check_arg_count(L, "tex.free", 1);
  tex_free(check_handle<TexHandleKind>(L, 1));
  return 0;
}

const luaL_Reg tex_fun[] = {
    {"load", l_load}, {"size", l_size}, {"free", l_free}, {nullptr, nullptr}};

}  // namespace

void _open_tex(lua_State* L) {
  luaL_register(L, "tex", tex_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
