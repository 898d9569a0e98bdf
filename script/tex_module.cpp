// The script table tex: loading, measuring and freeing textures.
#include "binding.hpp"
#include "modules.hpp"
#include "system.hpp"

namespace tarnix {

namespace {

const luaL_Reg tex_fun[] = {
    {"load", bind<[](lua_State* L, const char* path) {
       _require_video(L);
       return TexArg{tex_load(path)};
     }>},
    {"size", bind<[](TexArg t) {
       uint32_t w, h;
       tex_size(t, &w, &h);
       return Vec2{static_cast<float>(w), static_cast<float>(h)};
     }>},
    {"free", bind<[](lua_State* L, TexArg t) {
       // The sheet draws with its textures and frees them itself.
       if (const char* owner = tex_owner(t))
         luaL_error(L, "texture handle passed to tex.free belongs to the %s", owner);
       tex_free(t);
     }>},
    {nullptr, nullptr}};

}  // namespace

void _open_tex(lua_State* L) { register_module(L, "tex", tex_fun); }

}  // namespace tarnix
