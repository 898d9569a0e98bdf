// The script table font: loading, measuring and freeing bitmap fonts.
#include "binding.hpp"
#include "content/font.hpp"
#include "modules.hpp"
#include "platform/video.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

float to_float(lua_Number n) { return static_cast<float>(n); }

// font.load(path [, scale] [, prefix]): a second argument is the scale when
// it is a number, else the texture prefix.
int l_load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  float scale = 1.0f;
  const char* prefix = nullptr;
  switch (lua_gettop(L)) {
    case 1: break;
    case 2:
      if (lua_type(L, 2) == LUA_TNUMBER) scale = to_float(lua_tonumber(L, 2));
      else prefix = luaL_checkstring(L, 2);
      break;
    case 3:
      scale = to_float(luaL_checknumber(L, 2));
      prefix = luaL_checkstring(L, 3);
      break;
    default: return luaL_error(L, "wrong number of arguments provided to font.load");
  }
  // The atlas is a texture, which needs the window.
  if (!video_is_open()) return luaL_error(L, "video not initialized");
  _new_fonthandle(L, font_load_exp(path, scale, prefix));
  return 1;
}

int l_size(lua_State* L) {
  check_arg_count(L, "font.size", 2);
  FontHandle f = check_handle<FontHandleKind>(L, 1);
  const char* text = luaL_checkstring(L, 2);
  lua_pushnumber(L, font_width(f, text));
  lua_pushnumber(L, font_height(f));
  return 2;
}

// font.rect(f, text, centre [, scale]): where draw_text_centered puts text.
int l_rect(lua_State* L) {
  int n = lua_gettop(L);
  if (n != 3 && n != 4) return luaL_error(L, "wrong number of arguments provided to font.rect");
  FontHandle f = check_handle<FontHandleKind>(L, 1);
  const char* text = luaL_checkstring(L, 2);
  Vec2 centre = {to_float(check_number_field(L, 3, "x")), to_float(check_number_field(L, 3, "y"))};
  float scale = n == 4 ? to_float(luaL_checknumber(L, 4)) : 1.0f;
  _push_rect(L, font_rect_ex(f, text, &centre, scale));
  return 1;
}

int l_free(lua_State* L) {
  check_arg_count(L, "font.free", 1);
  font_free(check_handle<FontHandleKind>(L, 1));
  return 0;
}

const luaL_Reg font_fun[] = {
    {"load", l_load}, {"size", l_size}, {"rect", l_rect}, {"free", l_free}, {nullptr, nullptr}};

}  // namespace

void _open_font(lua_State* L) {
  luaL_register(L, "font", font_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
