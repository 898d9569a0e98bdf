// The script table font: loading, measuring and freeing bitmap fonts.
#include <cmath>

#include "binding.hpp"
#include "content/font.hpp"
#include "modules.hpp"
#include "system.hpp"

namespace tarnix {

namespace {

// A scale factor: above 0 and finite in single precision.
float check_scale(lua_State* L, int arg) {
  lua_Number value = check_number(L, arg);
  auto scale = static_cast<float>(value);
  if (!(scale > 0.0f && std::isfinite(scale)))
    arg_error(L, arg, lua_pushfstring(L, "finite scale above 0 expected, got %f", value));
  return scale;
}

// font.load(path [, scale] [, prefix]): a second argument is the scale when
// it is a number, else the texture prefix.
int l_load(lua_State* L) {
  check_arg_count(L, 1, 3, CountMessage::name);
  const char* path = check_string(L, 1);
  float scale = 1.0f;
  const char* prefix = nullptr;
  if (lua_gettop(L) == 3) {
    scale = check_scale(L, 2);
    prefix = check_string(L, 3);
  } else if (lua_gettop(L) == 2) {
    if (lua_type(L, 2) == LUA_TNUMBER) scale = check_scale(L, 2);
    else prefix = check_string(L, 2);
  }
  // The atlas is a texture, which needs the window.
  _require_video(L);
  _new_fonthandle(L, font_load_exp(path, scale, prefix));
  return 1;
}

// font.rect(f, text, centre [, scale]): where draw_text_centered puts text.
int l_rect(lua_State* L) {
  check_arg_count(L, 3, 4, CountMessage::name);
  FontHandle f = check_handle<FontHandleKind>(L, 1);
  const char* text = check_string(L, 2);
  Vec2 centre = check_vec2_arg(L, 3);
  float scale = lua_gettop(L) == 4 ? check_scale(L, 4) : 1.0f;
  _push_rect(L, font_rect_ex(f, text, &centre, scale));
  return 1;
}

// font.wrap(f, text, width): the lines of text wrapped at width pixels.
int l_wrap(lua_State* L) {
  check_arg_count(L, 3);
  FontHandle f = check_handle<FontHandleKind>(L, 1);
  size_t length;
  const char* text = check_string(L, 2, &length);
  lua_Number width = check_number(L, 3);
  if (!(width >= 0)) arg_error(L, 3, "width of 0 or more expected");
  lua_newtable(L);
  FontSpan rest = font_span(text, length);
  bool more = length > 0;  // the empty text has no lines
  for (int n = 1; more; n++) {
    FontSpan line = font_wrap_line(f, rest, static_cast<float>(width), &rest, &more);
    lua_pushlstring(L, line.text, line.length);
    lua_rawseti(L, -2, n);
  }
  return 1;
}

// The two results of font.size.
struct Size {
  float width, height;
  int push(lua_State* L) const {
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 2;
  }
};

const luaL_Reg font_fun[] = {
    {"load", l_load},
    {"size", bind<[](FontArg f, const char* text) {
       return Size{font_width(f, text), font_height(f)};
     }>},
    {"rect", l_rect},
    {"wrap", l_wrap},
    {"free", bind<[](FontArg f) { font_free(f); }>},
    {nullptr, nullptr}};

}  // namespace

void _open_font(lua_State* L) { register_module(L, "font", font_fun); }

}  // namespace tarnix
